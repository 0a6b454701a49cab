// PlacementKeys: per node, the newest placement that can be assembled whole
// from the keys of the assigner's placement state, fed one change at a time.
//
// A node key names each module with the digest of its placement; a module
// key holds the module as placed now and as placed before, so it may run
// one step ahead of the node key. While a node key names a digest no module
// key holds, the node keeps the placement last assembled whole. The node
// key takes precedence over an earlier-form key of the same node.
//
// Thread-safe: Put and Of take one lock for their whole work and may be
// called from any number of threads. Of hands out copies that the caller
// may keep and change freely; Put keeps no reference to its bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/delivery/placement.h"

namespace orvel::delivery {

class PlacementKeys {
 public:
  // What a Put tells: the key's node (empty when the key is not a placement
  // key, and set also when an error is told) and the first of the failure
  // to read the value and the failure to assemble the node's placement.
  struct PutAnswer {
    std::string node;
    Error err;
  };

  // A node's placement; all zero and not found when it has none.
  struct Found {
    Placement placement;
    // The revision of the node key, or of the earlier-form key when there
    // is no node key, as it stands now (also when the placement was kept
    // from an earlier assembly).
    std::uint64_t revision = 0;
    bool found = false;
  };

  PlacementKeys() = default;
  PlacementKeys(const PlacementKeys&) = delete;
  PlacementKeys& operator=(const PlacementKeys&) = delete;

  // Takes one change of the placement state, in the order changes arrive.
  // A key that is not a placement key changes nothing.
  PutAnswer Put(std::string_view key, std::string_view value, std::uint64_t revision, bool deleted);

  // A copy of the node's placement as last assembled whole.
  Found Of(std::string_view node) const;

 private:
  // What the keys of one node hold.
  struct PlacementKeysOf {
    std::optional<PlacementNode> node;
    std::uint64_t nodeRev = 0;
    std::map<std::string, PlacementModule, std::less<>> modules;
    // The revision at which each module key was last put, also when its
    // value did not read.
    std::map<std::string, std::uint64_t, std::less<>> moduleRevs;
    std::optional<Placement> legacy;
    std::uint64_t legacyRev = 0;
    std::optional<Placement> last;
  };

  struct Assembly {
    std::optional<Placement> placement;
    bool whole = true;
    Error err;
  };

  // The failure to read the value, then the assembly's failure.
  struct PutOutcome {
    std::string node;
    Error readErr;
    Error assembleErr;
  };
  PutOutcome put(std::string_view key, std::string_view value, std::uint64_t revision, bool deleted);

  static Error putNodeKey(PlacementKeysOf& rec, const PlacementKey& key, std::string_view fullKey,
                          std::string_view value, std::uint64_t revision, bool deleted);
  static Error putModuleKey(PlacementKeysOf& rec, const PlacementKey& key, std::string_view fullKey,
                            std::string_view value, std::uint64_t revision, bool deleted);
  static Error putLegacyKey(PlacementKeysOf& rec, const PlacementKey& key, std::string_view fullKey,
                            std::string_view value, std::uint64_t revision, bool deleted);
  static Assembly assemble(const PlacementKeysOf& rec);

  mutable std::mutex mu_;
  std::map<std::string, PlacementKeysOf, std::less<>> nodes_;
};

// A new, empty PlacementKeys.
std::unique_ptr<PlacementKeys> NewPlacementKeys();

// A deep copy of a placement; its module list is always a list, so it
// writes "modules": [] when empty.
Placement ClonePlacement(const Placement& placement);

}  // namespace orvel::delivery
