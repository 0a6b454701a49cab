// Placement records: keys, reading, checks, JSON form and digests.
#include "sdk/delivery/placement.h"

#include <set>

#include <fmt/format.h>

#include "sdk/delivery/names.h"
#include "sdk/delivery/version.h"
#include "sdk/digest/digest.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/writer.h"

namespace orvel::delivery {

using json::Omit;

// The fields of the small records, for writing and reading both.
template <class V, json::RecordOf<Provider> R>
void Fields(V& v, R& r) {
  // V is a writer or a reader, so one list of keys drives both directions and they cannot drift
  // apart. The order of calls is the order of members in the JSON. Providers sit in a module's
  // bindings, so this list also feeds PlacedModule::Digest.
  v.Text("node", r.Node);
  v.Text("module", r.Module);
}

template <class V, json::RecordOf<Holding> R>
void Fields(V& v, R& r) {
  // claim and module are written even when empty; Check refuses a holding with no claim or with a
  // module not placed on the node.
  v.Text("claim", r.Claim);
  v.Text("scope", r.Scope, Omit::WhenEmpty);
  v.Text("module", r.Module);
  v.Text("site", r.Site, Omit::WhenEmpty);
  v.Text("kind", r.Kind, Omit::WhenEmpty);
}

template <class V, json::RecordOf<RecordTunnelPeer> R>
void Fields(V& v, R& r) {
  v.Text("public-key", r.PublicKey);
  v.Text("address", r.Address, Omit::WhenEmpty);
}

template <class V, json::RecordOf<PlacementRef> R>
void Fields(V& v, R& r) {
  v.Text("module", r.Module);
  // Written even when empty, and DecodePlacementNode refuses a ref whose digest is empty.
  v.Text("digest", r.Digest);
}

template <class V, json::RecordOf<RecordTunnel> R>
void Fields(V& v, R& r) {
  v.Text("interface", r.Interface);
  v.Text("unit", r.Unit, Omit::WhenEmpty);
  v.Text("config", r.Config, Omit::WhenEmpty);
  // A port or mtu of 0 is left out, so the JSON does not tell 0 from a value that was never set.
  v.Integer("port", r.Port, Omit::WhenEmpty);
  v.Integer("mtu", r.MTU, Omit::WhenEmpty);
  v.Text("address", r.Address, Omit::WhenEmpty);
  v.Text("range", r.Range, Omit::WhenEmpty);
  v.Text("public-key", r.PublicKey, Omit::WhenEmpty);
  v.Records("peers", r.Peers, Omit::WhenEmpty);
}

template <class V, json::RecordOf<NodeDecided> R>
void Fields(V& v, R& r) {
  v.Text("endpoint", r.Endpoint, Omit::WhenEmpty);
  v.Text("site", r.Site, Omit::WhenEmpty);
  v.Truth("hub", r.Hub, Omit::WhenEmpty);
  v.Text("address", r.Address, Omit::WhenEmpty);
  v.Text("public-domain", r.PublicDomain, Omit::WhenEmpty);
  v.Text("account", r.Account, Omit::WhenEmpty);
  v.Text("account-home", r.AccountHome, Omit::WhenEmpty);
  v.Text("agent-account", r.AgentAccount, Omit::WhenEmpty);
  // The key differs from the member's name, AgentHome. Stored records hold the key, so the member
  // can be renamed freely but the key cannot.
  v.Text("agent-account-home", r.AgentHome, Omit::WhenEmpty);
  v.Truth("adopted", r.Adopted, Omit::WhenEmpty);
  v.Texts("taken", r.Taken, Omit::WhenEmpty);
  v.Record("tunnel", r.Tunnel, Omit::WhenEmpty);
  v.TextMap("peer-names", r.PeerNames, Omit::WhenEmpty);
}

template <class V, json::RecordOf<PlacedModule> R>
void Fields(V& v, R& r) {
  // This list is what PlacedModule::Digest hashes. Changing a key, the order or an omission rule
  // gives modules new digests, which then differ from those already stored in node keys.
  v.Text("module", r.Module);
  v.IntMap("ports", r.Ports, Omit::WhenEmpty);
  v.RecordMap("bindings", r.Bindings, Omit::WhenEmpty);
  v.AnyValues("orvel-wide", r.OrvelWide, Omit::WhenEmpty);
  // An empty orvel-wide map is left out of the JSON, and this flag can still mark it as present;
  // has-layer does the same for layer.
  v.Truth("has-orvel-wide", r.HasOrvel, Omit::WhenEmpty);
  v.AnyValues("layer", r.Layer, Omit::WhenEmpty);
  v.Truth("has-layer", r.HasLayer, Omit::WhenEmpty);
  v.AnyValues("orvel-wide-values", r.OrvelValues, Omit::WhenEmpty);
  v.AnyValues("values", r.Values, Omit::WhenEmpty);
}

template <class V, json::RecordOf<Placement> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("node", r.Node);
  v.Text("revision", r.Revision, Omit::WhenEmpty);
  v.Record("decided", r.Decided);
  v.Records("modules", r.Modules);
  v.RecordMap("pins", r.Pins, Omit::WhenEmpty);
  v.Records("holds", r.Holds, Omit::WhenEmpty);
}

template <class V, json::RecordOf<PlacementNode> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("node", r.Node);
  v.Record("decided", r.Decided);
  // The same key as in Placement, but each entry is a PlacementRef of name and digest; the module
  // itself is stored under its own key.
  v.Records("modules", r.Modules);
  v.RecordMap("pins", r.Pins, Omit::WhenEmpty);
  v.Records("holds", r.Holds, Omit::WhenEmpty);
}

template <class V, json::RecordOf<PlacementModule> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("node", r.Node);
  v.Record("placed", r.Placed);
  v.Record("previous", r.Previous, Omit::WhenEmpty);
}

namespace {

// A node's name in a record of the split form: its keys would read as the
// earlier form if it were "placement".
Error splitNodeName(std::string_view node) {
  if (Error err = CheckName("node", node)) return err;
  // A node of this name would own keys such as placement.web, which ParsePlacementKey reads as the
  // earlier-form key of a node named web.
  if (node == "placement") {
    return Error::New(fmt::format("delivery: no node is named {}: its placement keys would read as the form before",
                                  gofmt::Quote("placement")));
  }
  return Error();
}

// A module's name in a record of the split form: "<node>.node" is the
// node's own key.
Error splitModuleName(std::string_view module) {
  if (Error err = CheckName("module", module)) return err;
  // On node alpha such a module would take the key alpha.node, where alpha's PlacementNode is
  // kept.
  if (module == "node") {
    return Error::New(
        fmt::format("delivery: no module is named {}: it is the word of a node's own key", gofmt::Quote("node")));
  }
  return Error();
}

// Whether a port's name reads as a decimal integer (an optional sign, then
// digits, leading zeros allowed) from 1 to 65535.
bool portName(std::string_view name) {
  // The sign is kept apart from the digits: +80 and 0080 pass, while -80 is refused at the end.
  bool negative = false;
  if (!name.empty() && (name.front() == '+' || name.front() == '-')) {
    negative = name.front() == '-';
    name.remove_prefix(1);
  }
  if (name.empty()) return false;
  std::int64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    // Stops adding digits once value exceeds 65535, so a long name cannot overflow; the most it
    // reaches is 655359. The remaining characters are still checked to be digits.
    if (value <= 65535) value = value * 10 + (c - '0');
  }
  return !negative && value >= 1 && value <= 65535;
}

bool emptyProvider(std::string_view provision, const Provider& p) {
  return provision.empty() || p.Node.empty() || p.Module.empty();
}

}  // namespace

Result<PlacementKey> ParsePlacementKey(std::string_view key) {
  auto refused = [&] {
    return Fail(Error::New(
        fmt::format("delivery: {} is not a placement key, <node>.node or <node>.<module>", gofmt::Quote(key))));
  };
  size_t dot = key.find('.');
  if (dot == std::string_view::npos) return refused();
  std::string_view first = key.substr(0, dot);
  std::string_view rest = key.substr(dot + 1);
  // An Error tests true when it holds a failure. The messages of CheckName are dropped here in
  // favour of the one that refused() builds.
  if (rest.find('.') != std::string_view::npos || CheckName("node", first) || CheckName("module", rest)) {
    return refused();
  }
  // Must come before the test for node: placement.node is the earlier-form key of a node named
  // node, and in the other order it would read as the node key of placement. In this form rest is
  // the node's name, so it goes into the first field.
  if (first == "placement") return PlacementKey{std::string(rest), std::string(), PlacementLegacyKind};
  if (rest == "node") return PlacementKey{std::string(first), std::string(), PlacementNodeKind};
  return PlacementKey{std::string(first), std::string(rest), PlacementModuleKind};
}

// Uses plain CheckName, so the names placement and node, which the split form reserves, pass in a
// whole placement.
Error Check(const Placement& p) {
  if (Error err = CheckName("node", p.Node)) return err;
  // Holds views into p.Modules, which stays unchanged while the set lives. The check of holds
  // below looks modules up in it, so the loop over modules has to finish first.
  std::set<std::string_view> placed;
  for (const PlacedModule& m : p.Modules) {
    if (Error err = CheckName("module", m.Module)) return err;
    if (!placed.insert(m.Module).second) {
      return Error::New(fmt::format("delivery: the placement of {} names {} twice", p.Node, m.Module));
    }
    for (const auto& [port, published] : m.Ports) {
      // The port's name is a text key and has to be parsed, while the published port is already a
      // number and needs just the range test.
      if (!portName(port)) {
        return Error::New(
            fmt::format("delivery: {}'s port {} on {} is not a port number", m.Module, gofmt::Quote(port), p.Node));
      }
      if (published < 1 || published > 65535) {
        return Error::New(fmt::format("delivery: {}'s port {} on {} is published on {}, which is not a port number",
                                      m.Module, port, p.Node, published));
      }
    }
    for (const auto& [provision, provider] : m.Bindings) {
      if (emptyProvider(provision, provider)) {
        return Error::New(
            fmt::format("delivery: {} on {} has a binding with no provision, node or module", m.Module, p.Node));
      }
    }
  }
  for (const auto& [provision, provider] : p.Pins) {
    if (emptyProvider(provision, provider)) {
      return Error::New(
          fmt::format("delivery: the placement of {} has a pin with no provision, node or module", p.Node));
    }
  }
  for (const Holding& h : p.Holds) {
    // A hold is valid only if its module was collected above; an empty claim is reported with the
    // same message.
    if (h.Claim.empty() || !placed.contains(h.Module)) {
      return Error::New(fmt::format(
          "delivery: the placement of {} has {} hold {}, which is not a module placed there or names no seat", p.Node,
          h.Module, gofmt::Quote(h.Claim)));
    }
  }
  return Error();
}

Result<Placement> DecodePlacement(std::string_view bytes) {
  Placement p;
  if (Error err = Decode(bytes, p)) return Fail(err);
  if (Error err = Check(p)) return Fail(err);
  return p;
}

Result<PlacementNode> DecodePlacementNode(std::string_view bytes) {
  PlacementNode n;
  if (Error err = Decode(bytes, n)) return Fail(err);
  // Applies the stricter split-form names, as this record is found under a key built from them.
  if (Error err = splitNodeName(n.Node)) return Fail(err);
  std::set<std::string_view> named;
  for (const PlacementRef& ref : n.Modules) {
    if (Error err = splitModuleName(ref.Module)) return Fail(err);
    // insert() reports false for a name already seen, so listing a module twice is refused even
    // when both digests are equal.
    if (!named.insert(ref.Module).second || ref.Digest.empty()) {
      return Fail(Error::New(
          fmt::format("delivery: the node key of {} names {} twice or without a digest", n.Node, ref.Module)));
    }
  }
  return n;
}

Result<PlacementModule> DecodePlacementModule(std::string_view bytes) {
  PlacementModule m;
  if (Error err = Decode(bytes, m)) return Fail(err);
  if (Error err = splitNodeName(m.Node)) return Fail(err);
  if (Error err = splitModuleName(m.Placed.Module)) return Fail(err);
  return m;
}

std::string Encode(const PlacedModule& module) { return json::EncodeRecord(module); }

std::string Encode(const Placement& p) { return json::EncodeRecord(p); }

std::string Encode(const PlacementNode& n) { return json::EncodeRecord(n); }

std::string Encode(const PlacementModule& m) { return json::EncodeRecord(m); }

std::string PlacedModule::Digest() const {
  // Keeps the first 16 hex digits, 64 bits of the hash. Equal modules get equal digests because
  // the JSON form is fixed: members in list order and map keys sorted.
  return digest::LowerHex(digest::Sha256(Encode(*this)), kPlacementDigestLen);
}

}  // namespace orvel::delivery
