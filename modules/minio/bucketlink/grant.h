// The grant file: which module each bucket is granted to (its consumer, on
// one node or on any) and whom the consumer shares it with, for which
// methods. Read anew on every link call.
//
// Records are plain data; GrantOf only reads the file and may run on any
// number of threads at once.
#pragma once

#include <string>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::bucketlink {

// One share of a bucket: `To` is a module's name or "seat:" and a seat's
// name; `Methods` are the method words it gives ("get", "put"), compared
// exactly.
struct Share {
  std::string To;
  std::vector<std::string> Methods;
};

// The part of one grant entry that the decision reads.
struct Grant {
  std::string consumerModule;  // "from"
  std::string consumerNode;    // "node": empty means any node
  std::vector<Share> shares;   // "values"."shares", in file order
};

// The grant of `bucket` in the grant file at `path`: the first entry of
// "given" whose "derived"."bucket" is exactly `bucket`. Keys other than
// those read are ignored and keys match without regard to letter case.
// Fails with
//   "link: the grant file is unreadable (<path>): <cause>",
//   "link: the grant file <path> is not JSON: <cause>" (also for a member of
//    the wrong type anywhere in the file), or
//   "link: no grant names bucket <bucket>: nobody is given it".
Result<Grant> GrantOf(const std::string& path, const std::string& bucket);

}  // namespace orvel::bucketlink
