// Placement records: what runs on one node, as the delivery assigner keeps
// it in its state "placement": the earlier form, one whole Placement under
// "placement.<node>", and the split form, a PlacementNode under
// "<node>.node" naming each module with the digest of its placement, and a
// PlacementModule under "<node>.<module>" per placed module. Also the key
// reader, the decoders with their checks, the writers of the records' JSON
// form and the digest of a placed module.
//
// Records are plain data: one thread at a time may change one; many may
// read it. The functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"

namespace orvel::delivery {

// A map from text to any JSON value, held as decoded JSON: numbers are
// doubles, as a reader into an any-valued map holds them.
using AnyMap = json::AnyMap;

// Where a provision comes from.
struct Provider {
  std::string Node;    // "node"
  std::string Module;  // "module"
  friend bool operator==(const Provider&, const Provider&) = default;
};

// A seat held on the node: Claim names the seat, Module the placed module
// holding it.
struct Holding {
  std::string Claim;   // "claim"
  std::string Scope;   // "scope"
  std::string Module;  // "module"
  std::string Site;    // "site"
  std::string Kind;    // "kind"
  friend bool operator==(const Holding&, const Holding&) = default;
};

struct RecordTunnelPeer {
  std::string PublicKey;  // "public-key"
  std::string Address;    // "address"
  friend bool operator==(const RecordTunnelPeer&, const RecordTunnelPeer&) = default;
};

struct RecordTunnel {
  std::string Interface;                // "interface"
  std::string Unit;                     // "unit"
  std::string Config;                   // "config"
  std::int64_t Port = 0;                // "port"
  std::int64_t MTU = 0;                 // "mtu"
  std::string Address;                  // "address"
  std::string Range;                    // "range"
  std::string PublicKey;                // "public-key"
  std::vector<RecordTunnelPeer> Peers;  // "peers"
  friend bool operator==(const RecordTunnel&, const RecordTunnel&) = default;
};

// What was decided for the node itself.
struct NodeDecided {
  std::string Endpoint;                          // "endpoint"
  std::string Site;                              // "site"
  bool Hub = false;                              // "hub"
  std::string Address;                           // "address"
  std::string PublicDomain;                      // "public-domain"
  std::string Account;                           // "account"
  std::string AccountHome;                       // "account-home"
  std::string AgentAccount;                      // "agent-account"
  std::string AgentHome;                         // "agent-account-home"
  bool Adopted = false;                          // "adopted"
  std::vector<std::string> Taken;                // "taken"
  std::optional<RecordTunnel> Tunnel;            // "tunnel"
  std::map<std::string, std::string> PeerNames;  // "peer-names"
  friend bool operator==(const NodeDecided&, const NodeDecided&) = default;
};

// A module as placed on a node.
struct PlacedModule {
  std::string Module;                         // "module"
  std::map<std::string, std::int64_t> Ports;  // "ports": port name to published port
  std::map<std::string, Provider> Bindings;   // "bindings": provision name to provider
  AnyMap OrvelWide;                           // "orvel-wide"
  bool HasOrvel = false;                      // "has-orvel-wide"
  AnyMap Layer;                               // "layer"
  bool HasLayer = false;                      // "has-layer"
  AnyMap OrvelValues;                         // "orvel-wide-values"
  AnyMap Values;                              // "values"

  // The first 16 lowercase hex digits of the SHA-256 of the module's JSON
  // form (Encode); the node key names each module's placement by it.
  std::string Digest() const;

  friend bool operator==(const PlacedModule&, const PlacedModule&) = default;
};

// The length of a placed module's digest.
inline constexpr size_t kPlacementDigestLen = 16;

// A module named by a node key, with the digest of its placement.
struct PlacementRef {
  std::string Module;  // "module"
  std::string Digest;  // "digest"
  friend bool operator==(const PlacementRef&, const PlacementRef&) = default;
};

// A whole placement: an earlier-form key's value, and what assembling the
// split form gives.
struct Placement {
  std::int64_t V = 0;                    // "v"
  std::string Node;                      // "node"
  std::string Revision;                  // "revision"
  NodeDecided Decided;                   // "decided"
  std::vector<PlacedModule> Modules;     // "modules"
  std::map<std::string, Provider> Pins;  // "pins": provision name to provider
  std::vector<Holding> Holds;            // "holds"
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The value of a node key "<node>.node".
struct PlacementNode {
  std::int64_t V = 0;                    // "v"
  std::string Node;                      // "node"
  NodeDecided Decided;                   // "decided"
  std::vector<PlacementRef> Modules;     // "modules"
  std::map<std::string, Provider> Pins;  // "pins"
  std::vector<Holding> Holds;            // "holds"
  friend bool operator==(const PlacementNode&, const PlacementNode&) = default;
};

// The value of a module key "<node>.<module>": the module as placed now and
// the placement it had before, so that a module key may run one step ahead
// of its node key.
struct PlacementModule {
  std::int64_t V = 0;                     // "v"
  std::string Node;                       // "node"
  PlacedModule Placed;                    // "placed"
  std::optional<PlacedModule> Previous;   // "previous"
  friend bool operator==(const PlacementModule&, const PlacementModule&) = default;
};

enum PlacementKeyKind : int {
  PlacementNodeKind = 1,    // "<node>.node"
  PlacementModuleKind = 2,  // "<node>.<module>"
  PlacementLegacyKind = 3,  // "placement.<node>", the earlier form
};

struct PlacementKey {
  std::string node;
  std::string module;  // for a module key only
  PlacementKeyKind kind = PlacementNodeKind;
};

// Reads a key of the placement state. "placement.node" is the earlier-form
// key of a node named "node"; a module name stands in a module key
// unescaped, so "alpha.app.web" is no key. Every refusal is
// "delivery: \"k\" is not a placement key, <node>.node or <node>.<module>".
Result<PlacementKey> ParsePlacementKey(std::string_view key);

// The version rule, the reading and the record's checks; on failure no
// part of the record is handed out.
Result<Placement> DecodePlacement(std::string_view bytes);
Result<PlacementNode> DecodePlacementNode(std::string_view bytes);
Result<PlacementModule> DecodePlacementModule(std::string_view bytes);

// The records' JSON form: compact, members in field order with empty ones
// left out where the writer leaves them out, map keys sorted, the system's
// escapes, and the numbers of the any-valued maps as doubles.
std::string Encode(const PlacedModule& module);
std::string Encode(const Placement& placement);
std::string Encode(const PlacementNode& node);
std::string Encode(const PlacementModule& module);

// The rules a whole placement must pass, in order. For this package's
// decoder.
Error Check(const Placement& placement);

}  // namespace orvel::delivery
