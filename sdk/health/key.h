// The condition key: the one text under which a finding is written and its
// condition kept. It is built from a subject's scope, its id and the
// finding's token, each part cleaned so that the key is a safe bus subject
// and kept-state key on every side.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvel::health {

// The condition key of scope, id and token: the scope, the id cut at each
// ".", and the token, each trimmed of white space, cleaned by UnsafeKey,
// an empty part written "_", joined by ".".
//
//   Key("machine", "node 7", "disk full")   -> "machine.node_7.disk_full"
//   Key("seat", "bus.node-3", "stalled")    -> "seat.bus.node-3.stalled"
//   Key("module", "", "x")                  -> "module._.x"
std::string Key(std::string_view scope, std::string_view id, std::string_view token);

// What observers call to key their findings; the same as Key.
std::string FindingKey(std::string_view scope, std::string_view id, std::string_view token);

// One part cleaned: every character other than A-Z, a-z, 0-9, "_", "=",
// "/" and "-" becomes one "_", a character of several bytes (or a byte that
// is not valid UTF-8) counting as one. Used by Key; nothing is trimmed here.
std::string UnsafeKey(std::string_view part);

}  // namespace orvel::health
