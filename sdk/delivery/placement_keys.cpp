// The placement assembler: the per-node records of the placement state's
// keys and the assembly of each node's placement from them.
#include "sdk/delivery/placement_keys.h"

#include <fmt/format.h>

#include "sdk/delivery/version.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::delivery {

namespace {
// The assembler's own failures.
Error failure(std::string text) { return Error::New("delivery: " + text); }
// Keeps the cause inside the new error, so a caller can still test for it through the wrapping;
// the tests find ErrUnknownVersion this way.
Error failure(std::string text, const Error& cause) { return Error::Wrap("delivery: " + text, cause); }
}  // namespace

std::unique_ptr<PlacementKeys> NewPlacementKeys() { return std::make_unique<PlacementKeys>(); }

// Every placement the store holds was read from JSON, so writing it and
// reading it back would give the same record: a copy is that round trip.
Placement ClonePlacement(const Placement& placement) { return placement; }

// Clears what the record held before it looks at the value. A deleted, unreadable or misnamed node
// key therefore leaves no node record, and assemble falls back to the earlier form. The revision
// is stored without being compared with the old one, so the order of calls decides which value
// stands.
Error PlacementKeys::putNodeKey(PlacementKeysOf& rec, const PlacementKey& key, std::string_view fullKey,
                                std::string_view value, std::uint64_t revision, bool deleted) {
  rec.node.reset();
  rec.nodeRev = 0;
  if (deleted) return Error();
  auto node = DecodePlacementNode(value);
  if (!node) {
    return failure(fmt::format("the node key {} does not read, so it places nothing there", fullKey), node.error());
  }
  // The value repeats the node named in the key; a mismatch is refused so that one node's
  // placement cannot be filed under another.
  if (node->Node != key.node) {
    return failure(fmt::format("the node key {} names the node {}, so it places nothing there", fullKey,
                               gofmt::Quote(node->Node)));
  }
  rec.node = std::move(*node);
  rec.nodeRev = revision;
  return Error();
}

Error PlacementKeys::putModuleKey(PlacementKeysOf& rec, const PlacementKey& key, std::string_view fullKey,
                                  std::string_view value, std::uint64_t revision, bool deleted) {
  // Removed before decoding, so a value that does not read leaves the module without a placement
  // instead of with its old one.
  if (auto it = rec.modules.find(key.module); it != rec.modules.end()) rec.modules.erase(it);
  if (auto it = rec.moduleRevs.find(key.module); it != rec.moduleRevs.end()) rec.moduleRevs.erase(it);
  if (deleted) return Error();
  rec.moduleRevs[key.module] = revision;
  auto module = DecodePlacementModule(value);
  if (!module) return failure(fmt::format("the module key {} does not read", fullKey), module.error());
  // Both halves of the key must agree with the value: alpha.web has to hold module web on node
  // alpha.
  if (module->Node != key.node || module->Placed.Module != key.module) {
    return failure(fmt::format("the module key {} holds {} on {}", fullKey, module->Placed.Module, module->Node));
  }
  rec.modules[key.module] = std::move(*module);
  return Error();
}

Error PlacementKeys::putLegacyKey(PlacementKeysOf& rec, const PlacementKey& key, std::string_view fullKey,
                                  std::string_view value, std::uint64_t revision, bool deleted) {
  rec.legacy.reset();
  rec.legacyRev = 0;
  if (deleted) return Error();
  auto placement = DecodePlacement(value);
  if (!placement) {
    return failure(fmt::format("the placement of {} does not read, so it places nothing there", key.node),
                   placement.error());
  }
  if (placement->Node != key.node) {
    return failure(fmt::format("the placement under {} names the node {}, so it places nothing there", fullKey,
                               gofmt::Quote(placement->Node)));
  }
  rec.legacy = std::move(*placement);
  rec.legacyRev = revision;
  return Error();
}

// Builds a placement from the record alone and changes nothing in it; put decides whether the
// result replaces the last one.
PlacementKeys::Assembly PlacementKeys::assemble(const PlacementKeysOf& rec) {
  Assembly out;
  if (rec.node) {
    const PlacementNode& n = *rec.node;
    Placement p;
    p.V = kVersion;
    p.Node = n.Node;
    p.Decided = n.Decided;
    p.Pins = n.Pins;
    p.Holds = n.Holds;
    std::string astray;
    // Follows the node key's list, not the map, so the modules come out in the node key's order
    // and module keys it does not name are ignored.
    for (const PlacementRef& ref : n.Modules) {
      auto held = rec.modules.find(ref.Module);
      if (held == rec.modules.end()) {
        astray += astray.empty() ? ref.Module : ", " + ref.Module;
        continue;
      }
      const PlacementModule& m = held->second;
      if (m.Placed.Digest() == ref.Digest) {
        p.Modules.push_back(m.Placed);
      } else if (m.Previous && m.Previous->Digest() == ref.Digest) {
        // The module key is one step ahead: it holds the new placement, while the node key still
        // names the digest of the one before.
        p.Modules.push_back(*m.Previous);
      } else {
        astray += astray.empty() ? ref.Module : ", " + ref.Module;
        // Placed although its digest is not the one named. The result is marked as not whole, so
        // it is used just when the node has no earlier placement to keep.
        p.Modules.push_back(m.Placed);
      }
    }
    out.placement = std::move(p);
    if (!astray.empty()) {
      out.whole = false;
      out.err = failure(
          fmt::format("the node key of {} names {} at a value no module key holds: {} keeps the "
                      "placement it had",
                      n.Node, astray, n.Node));
    }
    return out;
  }
  if (rec.legacy) out.placement = ClonePlacement(*rec.legacy);
  return out;
}

PlacementKeys::PutOutcome PlacementKeys::put(std::string_view key, std::string_view value, std::uint64_t revision,
                                             bool deleted) {
  auto parsed = ParsePlacementKey(key);
  // Returns before a record is made, so a foreign key leaves no trace in nodes_.
  if (!parsed) return PutOutcome{std::string(), parsed.error(), Error()};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = nodes_.find(parsed->node);
  if (it == nodes_.end()) it = nodes_.emplace(parsed->node, PlacementKeysOf()).first;
  PlacementKeysOf& rec = it->second;
  Error readErr;
  switch (parsed->kind) {
    case PlacementNodeKind: readErr = putNodeKey(rec, *parsed, key, value, revision, deleted); break;
    case PlacementModuleKind: readErr = putModuleKey(rec, *parsed, key, value, revision, deleted); break;
    case PlacementLegacyKind: readErr = putLegacyKey(rec, *parsed, key, value, revision, deleted); break;
  }
  // Runs after a read failure too, because the failed key has already been cleared from the
  // record.
  Assembly assembly = assemble(rec);
  if (!assembly.placement) {
    // Neither a node key nor an earlier-form key is left. Remaining module keys place nothing by
    // themselves.
    rec.last.reset();
  } else if (assembly.whole || !rec.last) {
    // A partial assembly gets in only when nothing was kept before; otherwise the older placement
    // stays.
    rec.last = std::move(assembly.placement);
  }
  return PutOutcome{parsed->node, readErr, assembly.err};
}

PlacementKeys::PutAnswer PlacementKeys::Put(std::string_view key, std::string_view value, std::uint64_t revision,
                                            bool deleted) {
  PutOutcome answer = put(key, value, revision, deleted);
  return PutAnswer{std::move(answer.node), answer.readErr ? answer.readErr : answer.assembleErr};
}

PlacementKeys::Found PlacementKeys::Of(std::string_view node) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = nodes_.find(node);
  if (it == nodes_.end() || !it->second.last) return Found();
  const PlacementKeysOf& rec = it->second;
  // The revision can be newer than the placement: with a placement assembled at node key revision
  // 3 and an incomplete node key at 5, this answers the old placement with revision 5.
  return Found{ClonePlacement(*rec.last), rec.node ? rec.nodeRev : rec.legacyRev, true};
}

}  // namespace orvel::delivery
