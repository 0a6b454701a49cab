// Call addresses: the one text by which a module names the tool or seat verb
// it asks, and optionally the node the ask must go to. Every part becomes a
// token of a bus subject, so malformed addresses are refused here, in the
// asking module, before anything travels to the runtime.
//
// All functions are pure and safe to call from any thread; an Address is
// plain data.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::calladdress {

// A parsed call address. Fields a form does not have stay empty.
struct Address {
  std::string Seat;    // seat form: the seat ...
  std::string Verb;    // ... and its verb
  std::string Module;  // module form: the module ...
  std::string Tool;    // ... and its tool (may hold inner dots)
  std::string Node;    // the node after "@"; empty when none

  friend bool operator==(const Address&, const Address&) = default;
};

// Parses a full address: "<module>.<tool>" or "seat:<seat>.<verb>", either
// optionally followed by "@<node>". The address is cut at its first "@"; a
// seat form at the first "." after "seat:" (so a verb never holds a dot); a
// module form at its first "." (so "bucketlink.bucketlink.link" names the
// tool "bucketlink.link"). On an error the Address is empty.
//
//   Parse("bucketlink.bucketlink.link@node-a")
//     -> {Module "bucketlink", Tool "bucketlink.link", Node "node-a"}
Result<Address> Parse(std::string_view key);

// Checks a key a module may ask: a full address as Parse takes it, or a bare
// name of one subject token (no "." and not starting "seat:"), optionally
// followed by "@<node>". Success when the key is acceptable.
Error CheckOwn(std::string_view key);

// Checks a node name alone: one subject token, none of ".", "*", ">", "@"
// or a blank (space, tab, carriage return, line feed), and not empty.
Error CheckNode(std::string_view node);

}  // namespace orvel::calladdress
