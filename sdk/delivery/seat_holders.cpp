// Seat-holder keys and the lookup of a seat's holders.
#include "sdk/delivery/seat_holders.h"

#include <fmt/format.h>

#include "sdk/delivery/names.h"
#include "sdk/delivery/version.h"
#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/version_gate.h"

namespace orvel::delivery {

// The seat is checked first, so it is the one reported when both names are bad. Because a name
// holding a dot is refused, "s.alpha" can only mean seat "s" on node "alpha" and never a seat-wide
// key.
Result<std::string> SeatHoldersKey(std::string_view seat, std::string_view node) {
  if (Error err = CheckName("seat", seat)) return Fail(err);
  // This must precede the node check: an empty node is a valid request for the seat-wide key,
  // whereas the name check refuses empty names.
  if (node.empty()) return std::string(seat);
  if (Error err = CheckName("node", node)) return Fail(err);
  return fmt::format("{}.{}", seat, node);
}

template <class V, json::RecordOf<SeatHolder> R>
void Fields(V& v, R& r) {
  v.Text("module", r.Module);
  v.Text("node", r.Node);
}

template <class V, json::RecordOf<SeatHolders> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("seat", r.Seat);
  v.Text("scope", r.Scope);
  v.Text("node", r.Node);
  v.Truth("outside", r.Outside);
  v.Records("holders", r.Holders);
}

namespace {
// A record's bytes; JSON null reads as an empty record (so of version 0).
Error readHolders(std::string_view bytes, SeatHolders& out) {
  // Null returns success with the record untouched, so V stays 0 and the version gate in HoldersOf
  // turns it down.
  if (json::TrimBlanks(bytes) == "null") return Error();
  auto obj = json::RawObject::Split(bytes);
  if (!obj) return obj.error();
  json::RecordReader r(*obj, json::Elements::Unindexed);
  Fields(r, out);
  return r.error();
}
}  // namespace

Result<std::vector<SeatHolder>> HoldersOf(const std::map<std::string, std::string>& records, std::string_view seat,
                                          std::string_view node) {
  // The node's own key is tried first, then the seat-wide one. With an empty node both rounds look
  // up the same key, which changes nothing.
  for (std::string_view candidate : {node, std::string_view()}) {
    auto key = SeatHoldersKey(seat, candidate);
    if (!key) {
      // A failed key with a node may be the fault of either name, so the loop goes on. If the seat
      // is at fault, the second round fails too and reports it.
      if (!candidate.empty()) continue;
      return Fail(key.error());
    }
    auto found = records.find(*key);
    // Only a missing record leads to the next candidate. One that exists but cannot be read or has
    // another version ends the lookup with an error.
    if (found == records.end()) continue;
    SeatHolders record;
    Error err = readHolders(found->second, record);
    if (err) {
      return Fail(Error::Wrap(fmt::format("delivery: the holders of {} are not readable", *key), err));
    }
    // A record read whole, so one without "v" is of version 0.
    auto refuseVersion = [&key](std::optional<std::int64_t> stated, std::int64_t reads) {
      return Error::New(fmt::format("delivery: the holders of {} are of version {}, and this reads {}", *key,
                                    stated.value_or(0), reads));
    };
    // The gate runs after the whole record is read, so a member of the wrong type is reported as
    // unreadable, whatever version is stated.
    if (Error refusal = json::GateVersion(record.V, kVersion, refuseVersion)) return Fail(refusal);
    return std::move(record.Holders);
  }
  // Finding no record is a success, and the caller cannot tell it from a record whose holders are
  // empty.
  return std::vector<SeatHolder>();
}

}  // namespace orvel::delivery
