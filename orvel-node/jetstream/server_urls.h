// The servers a libnats connection may use, from the comma-separated URLs
// the runtime's options take ("nats://a:4222,nats://b:4222"). libnats 3.4
// takes one URL per entry of a list: handed the whole text as one URL, it
// finds no server at all. The connection then moves to another server of
// the list when its own goes.
//
// A plain function of its arguments: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nats/nats.h>

namespace orvel::node::jetstream {

// The URLs of the text, blanks around each taken away, empty ones dropped.
std::vector<std::string> SplitServerUrls(std::string_view urls);

// natsOptions_SetURL for one URL, natsOptions_SetServers for several.
natsStatus SetServerUrls(natsOptions* options, std::string_view urls);

}  // namespace orvel::node::jetstream
