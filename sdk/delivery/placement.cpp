// Placement records: keys, reading, checks, JSON form and digests.
#include "sdk/delivery/placement.h"

#include <set>

#include <fmt/format.h>

#include "sdk/delivery/names.h"
#include "sdk/digest/digest.h"
#include "sdk/delivery/version.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/writer.h"

namespace orvel::delivery {

using json::Omit;
using json::RecordWriter;

// The fields of the small records, for writing and reading both.
template <class V, json::RecordOf<Provider> R>
void Fields(V& v, R& r) {
  v.Text("node", r.Node);
  v.Text("module", r.Module);
}

template <class V, json::RecordOf<Holding> R>
void Fields(V& v, R& r) {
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
  v.Text("digest", r.Digest);
}

namespace {

// A node's name in a record of the split form: its keys would read as the
// earlier form if it were "placement".
Error splitNodeName(std::string_view node) {
  if (Error err = checkName("node", node)) return err;
  if (node == "placement") {
    return Error::New(
        fmt::format("delivery: no node is named {}: its placement keys would read as the form before", gofmt::Quote("placement")));
  }
  return Error();
}

// A module's name in a record of the split form: "<node>.node" is the
// node's own key.
Error splitModuleName(std::string_view module) {
  if (Error err = checkName("module", module)) return err;
  if (module == "node") {
    return Error::New(
        fmt::format("delivery: no module is named {}: it is the word of a node's own key", gofmt::Quote("node")));
  }
  return Error();
}

// Whether a port's name reads as a decimal integer (an optional sign, then
// digits, leading zeros allowed) from 1 to 65535.
bool portName(std::string_view name) {
  bool negative = false;
  if (!name.empty() && (name.front() == '+' || name.front() == '-')) {
    negative = name.front() == '-';
    name.remove_prefix(1);
  }
  if (name.empty()) return false;
  std::int64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    if (value <= 65535) value = value * 10 + (c - '0');
  }
  return !negative && value >= 1 && value <= 65535;
}

bool emptyProvider(std::string_view provision, const Provider& p) {
  return provision.empty() || p.Node.empty() || p.Module.empty();
}

void writeProvider(std::string& out, const Provider& p) {
  RecordWriter w(out);
  Fields(w, p);
  w.Close();
}

void writeProviders(RecordWriter& w, std::string_view key, const std::map<std::string, Provider>& providers) {
  if (providers.empty()) return;
  RecordWriter entries(w.member(key));
  for (const auto& [name, p] : providers) writeProvider(entries.member(name), p);
  entries.Close();
}

void writeTunnel(std::string& out, const RecordTunnel& t) {
  RecordWriter w(out);
  w.Text("interface", t.Interface);
  w.Text("unit", t.Unit, Omit::WhenEmpty);
  w.Text("config", t.Config, Omit::WhenEmpty);
  w.Integer("port", t.Port, Omit::WhenEmpty);
  w.Integer("mtu", t.MTU, Omit::WhenEmpty);
  w.Text("address", t.Address, Omit::WhenEmpty);
  w.Text("range", t.Range, Omit::WhenEmpty);
  w.Text("public-key", t.PublicKey, Omit::WhenEmpty);
  w.Records("peers", t.Peers, Omit::WhenEmpty);
  w.Close();
}

void writeDecided(std::string& out, const NodeDecided& d) {
  RecordWriter w(out);
  w.Text("endpoint", d.Endpoint, Omit::WhenEmpty);
  w.Text("site", d.Site, Omit::WhenEmpty);
  w.Truth("hub", d.Hub, Omit::WhenEmpty);
  w.Text("address", d.Address, Omit::WhenEmpty);
  w.Text("public-domain", d.PublicDomain, Omit::WhenEmpty);
  w.Text("account", d.Account, Omit::WhenEmpty);
  w.Text("account-home", d.AccountHome, Omit::WhenEmpty);
  w.Text("agent-account", d.AgentAccount, Omit::WhenEmpty);
  w.Text("agent-account-home", d.AgentHome, Omit::WhenEmpty);
  w.Truth("adopted", d.Adopted, Omit::WhenEmpty);
  w.Texts("taken", d.Taken, Omit::WhenEmpty);
  if (d.Tunnel) writeTunnel(w.member("tunnel"), *d.Tunnel);
  w.TextMap("peer-names", d.PeerNames, Omit::WhenEmpty);
  w.Close();
}

void writePlaced(std::string& out, const PlacedModule& m) {
  RecordWriter w(out);
  w.Text("module", m.Module);
  w.IntMap("ports", m.Ports, Omit::WhenEmpty);
  writeProviders(w, "bindings", m.Bindings);
  recordjson::writeAnyMap(w, "orvel-wide", m.OrvelWide);
  w.Truth("has-orvel-wide", m.HasOrvel, Omit::WhenEmpty);
  recordjson::writeAnyMap(w, "layer", m.Layer);
  w.Truth("has-layer", m.HasLayer, Omit::WhenEmpty);
  recordjson::writeAnyMap(w, "orvel-wide-values", m.OrvelValues);
  recordjson::writeAnyMap(w, "values", m.Values);
  w.Close();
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
  if (rest.find('.') != std::string_view::npos || checkName("node", first) || checkName("module", rest)) {
    return refused();
  }
  if (first == "placement") return PlacementKey{std::string(rest), std::string(), PlacementLegacyKind};
  if (rest == "node") return PlacementKey{std::string(first), std::string(), PlacementNodeKind};
  return PlacementKey{std::string(first), std::string(rest), PlacementModuleKind};
}

Error readRecord(const json::RawObject& obj, Provider& out) { return recordjson::readFields(obj, out); }

Error readRecord(const json::RawObject& obj, Holding& out) { return recordjson::readFields(obj, out); }

Error readRecord(const json::RawObject& obj, RecordTunnelPeer& out) { return recordjson::readFields(obj, out); }

Error readRecord(const json::RawObject& obj, RecordTunnel& out) {
  for (Error err : {json::Member(obj, "interface", out.Interface), json::Member(obj, "unit", out.Unit),
                    json::Member(obj, "config", out.Config), json::Member(obj, "port", out.Port),
                    json::Member(obj, "mtu", out.MTU), json::Member(obj, "address", out.Address),
                    json::Member(obj, "range", out.Range), json::Member(obj, "public-key", out.PublicKey),
                    recordjson::memberList(obj, "peers", out.Peers)}) {
    if (err) return err;
  }
  return Error();
}

Error readRecord(const json::RawObject& obj, NodeDecided& out) {
  for (Error err :
       {json::Member(obj, "endpoint", out.Endpoint), json::Member(obj, "site", out.Site),
        json::Member(obj, "hub", out.Hub), json::Member(obj, "address", out.Address),
        json::Member(obj, "public-domain", out.PublicDomain), json::Member(obj, "account", out.Account),
        json::Member(obj, "account-home", out.AccountHome), json::Member(obj, "agent-account", out.AgentAccount),
        json::Member(obj, "agent-account-home", out.AgentHome), json::Member(obj, "adopted", out.Adopted),
        json::Member(obj, "taken", out.Taken), recordjson::memberOptional(obj, "tunnel", out.Tunnel),
        json::Member(obj, "peer-names", out.PeerNames)}) {
    if (err) return err;
  }
  return Error();
}

Error readRecord(const json::RawObject& obj, PlacedModule& out) {
  for (Error err : {json::Member(obj, "module", out.Module), recordjson::memberIntMap(obj, "ports", out.Ports),
                    recordjson::memberRecordMap(obj, "bindings", out.Bindings),
                    recordjson::memberAnyMap(obj, "orvel-wide", out.OrvelWide),
                    json::Member(obj, "has-orvel-wide", out.HasOrvel), recordjson::memberAnyMap(obj, "layer", out.Layer),
                    json::Member(obj, "has-layer", out.HasLayer),
                    recordjson::memberAnyMap(obj, "orvel-wide-values", out.OrvelValues),
                    recordjson::memberAnyMap(obj, "values", out.Values)}) {
    if (err) return err;
  }
  return Error();
}

Error readRecord(const json::RawObject& obj, PlacementRef& out) { return recordjson::readFields(obj, out); }

Error readRecord(const json::RawObject& obj, Placement& out) {
  for (Error err : {json::Member(obj, "v", out.V), json::Member(obj, "node", out.Node),
                    json::Member(obj, "revision", out.Revision), recordjson::memberStruct(obj, "decided", out.Decided),
                    recordjson::memberList(obj, "modules", out.Modules),
                    recordjson::memberRecordMap(obj, "pins", out.Pins), recordjson::memberList(obj, "holds", out.Holds)}) {
    if (err) return err;
  }
  return Error();
}

Error readRecord(const json::RawObject& obj, PlacementNode& out) {
  for (Error err : {json::Member(obj, "v", out.V), json::Member(obj, "node", out.Node),
                    recordjson::memberStruct(obj, "decided", out.Decided),
                    recordjson::memberList(obj, "modules", out.Modules),
                    recordjson::memberRecordMap(obj, "pins", out.Pins), recordjson::memberList(obj, "holds", out.Holds)}) {
    if (err) return err;
  }
  return Error();
}

Error readRecord(const json::RawObject& obj, PlacementModule& out) {
  for (Error err : {json::Member(obj, "v", out.V), json::Member(obj, "node", out.Node),
                    recordjson::memberStruct(obj, "placed", out.Placed),
                    recordjson::memberOptional(obj, "previous", out.Previous)}) {
    if (err) return err;
  }
  return Error();
}

Error check(const Placement& p) {
  if (Error err = checkName("node", p.Node)) return err;
  std::set<std::string_view> placed;
  for (const PlacedModule& m : p.Modules) {
    if (Error err = checkName("module", m.Module)) return err;
    if (!placed.insert(m.Module).second) {
      return Error::New(fmt::format("delivery: the placement of {} names {} twice", p.Node, m.Module));
    }
    for (const auto& [port, published] : m.Ports) {
      if (!portName(port)) {
        return Error::New(fmt::format("delivery: {}'s port {} on {} is not a port number", m.Module,
                                      gofmt::Quote(port), p.Node));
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
      return Error::New(fmt::format("delivery: the placement of {} has a pin with no provision, node or module", p.Node));
    }
  }
  for (const Holding& h : p.Holds) {
    if (h.Claim.empty() || !placed.contains(h.Module)) {
      return Error::New(
          fmt::format("delivery: the placement of {} has {} hold {}, which is not a module placed there or names no seat",
                      p.Node, h.Module, gofmt::Quote(h.Claim)));
    }
  }
  return Error();
}

Result<Placement> DecodePlacement(std::string_view bytes) {
  Placement p;
  if (Error err = decode(bytes, p)) return Fail(err);
  if (Error err = check(p)) return Fail(err);
  return p;
}

Result<PlacementNode> DecodePlacementNode(std::string_view bytes) {
  PlacementNode n;
  if (Error err = decode(bytes, n)) return Fail(err);
  if (Error err = splitNodeName(n.Node)) return Fail(err);
  std::set<std::string_view> named;
  for (const PlacementRef& ref : n.Modules) {
    if (Error err = splitModuleName(ref.Module)) return Fail(err);
    if (!named.insert(ref.Module).second || ref.Digest.empty()) {
      return Fail(Error::New(
          fmt::format("delivery: the node key of {} names {} twice or without a digest", n.Node, ref.Module)));
    }
  }
  return n;
}

Result<PlacementModule> DecodePlacementModule(std::string_view bytes) {
  PlacementModule m;
  if (Error err = decode(bytes, m)) return Fail(err);
  if (Error err = splitNodeName(m.Node)) return Fail(err);
  if (Error err = splitModuleName(m.Placed.Module)) return Fail(err);
  return m;
}

std::string Encode(const PlacedModule& module) {
  std::string out;
  writePlaced(out, module);
  return out;
}

std::string Encode(const Placement& p) {
  std::string out;
  RecordWriter w(out);
  w.Integer("v", p.V);
  w.Text("node", p.Node);
  w.Text("revision", p.Revision, Omit::WhenEmpty);
  writeDecided(w.member("decided"), p.Decided);
  std::string& modules = w.member("modules");
  modules += '[';
  for (size_t i = 0; i < p.Modules.size(); ++i) {
    if (i > 0) modules += ',';
    writePlaced(modules, p.Modules[i]);
  }
  modules += ']';
  writeProviders(w, "pins", p.Pins);
  w.Records("holds", p.Holds, Omit::WhenEmpty);
  w.Close();
  return out;
}

std::string Encode(const PlacementNode& n) {
  std::string out;
  RecordWriter w(out);
  w.Integer("v", n.V);
  w.Text("node", n.Node);
  writeDecided(w.member("decided"), n.Decided);
  w.Records("modules", n.Modules);
  writeProviders(w, "pins", n.Pins);
  w.Records("holds", n.Holds, Omit::WhenEmpty);
  w.Close();
  return out;
}

std::string Encode(const PlacementModule& m) {
  std::string out;
  RecordWriter w(out);
  w.Integer("v", m.V);
  w.Text("node", m.Node);
  writePlaced(w.member("placed"), m.Placed);
  if (m.Previous) writePlaced(w.member("previous"), *m.Previous);
  w.Close();
  return out;
}

std::string PlacedModule::Digest() const {
  return digest::LowerHex(digest::Sha256(Encode(*this)), kPlacementDigestLen);
}

}  // namespace orvel::delivery
