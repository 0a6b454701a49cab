// Haves: their key, reading and check.
#include "sdk/delivery/have.h"

#include <array>

#include <fmt/format.h>

#include "sdk/delivery/fields.h"
#include "sdk/delivery/names.h"
#include "sdk/delivery/record_json.h"
#include "sdk/delivery/version.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"

namespace orvel::delivery {

namespace {

constexpr std::array<std::string_view, 8> kPhases = {"backing-up", "applying", "checking", "running",
                                                     "failed",     "removed",  "held",     "waiting-yes"};

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

Error notHaveKey(std::string_view key, const Error& cause) {
  return Error::Wrap(fmt::format("delivery: {} is not a have key", gofmt::Quote(key)), cause);
}

}  // namespace

Result<HaveKey> ParseHaveKey(std::string_view key) {
  size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    return Fail(Error::New(fmt::format("delivery: {} is not a have key, <node>.<module>", gofmt::Quote(key))));
  }
  std::string_view node = key.substr(0, dot);
  std::string_view rest = key.substr(dot + 1);
  if (Error err = checkName("node", node)) return Fail(notHaveKey(key, err));
  if (rest == "node") return HaveKey{std::string(node), std::string(), true};
  auto module = parseModuleKeyPart(rest);
  if (!module) return Fail(notHaveKey(key, module.error()));
  return HaveKey{std::string(node), std::move(*module), false};
}

template <class V, json::RecordOf<Box> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("eph", r.Eph);
  v.Text("iv", r.IV);
  v.Text("tag", r.Tag);
  v.Text("ct", r.Ct);
}

Error readRecord(const json::RawObject& obj, Box& out) { return recordjson::readFields(obj, out); }

Error readRecord(const json::RawObject& obj, AccountsHanded& out) {
  for (Error err : {json::Member(obj, "from", out.From), json::Member(obj, "to", out.To),
                    json::Member(obj, "users", out.Users), recordjson::memberStruct(obj, "box", out.Box),
                    recordjson::memberInstant(obj, "at", out.At)}) {
    if (err) return err;
  }
  return Error();
}

Error readRecord(const json::RawObject& obj, UserListWritten& out) {
  for (Error err : {json::Member(obj, "source", out.Source), json::Member(obj, "revision", out.Revision),
                    json::Member(obj, "wanted", out.Wanted), json::Member(obj, "digest", out.Digest),
                    json::Member(obj, "users", out.Users), recordjson::memberInstant(obj, "at", out.At),
                    json::Member(obj, "error", out.Error), json::Member(obj, "follows", out.Follows),
                    json::Member(obj, "key", out.Key), json::Member(obj, "unwatched", out.Unwatched),
                    recordjson::memberOptional(obj, "handed", out.Handed)}) {
    if (err) return err;
  }
  return Error();
}

Error readRecord(const json::RawObject& obj, Have& out) {
  for (Error err : {json::Member(obj, "v", out.V), json::Member(obj, "fp", out.FP),
                    json::Member(obj, "composed", out.Composed), json::Member(obj, "build", out.Build),
                    json::Member(obj, "phase", out.Phase), json::Member(obj, "health", out.Health),
                    json::Member(obj, "detail", out.Detail), recordjson::memberOptional(obj, "user-list", out.UserList),
                    json::Member(obj, "judgement", out.Judgement), json::Member(obj, "waits", out.Waits),
                    json::Member(obj, "build-alone", out.BuildAlone), json::Member(obj, "kept", out.Kept),
                    json::Member(obj, "sealed", out.Sealed), json::Member(obj, "sealed-at", out.SealedAt)}) {
    if (err) return err;
  }
  return Error();
}

Error check(const Have& h) {
  bool knownPhase = false;
  for (std::string_view p : kPhases) knownPhase = knownPhase || h.Phase == p;
  if (!knownPhase) {
    return Error::New(fmt::format(
        "delivery: phase {} is not backing-up, applying, checking, running, failed, removed, held or waiting-yes",
        gofmt::Quote(h.Phase)));
  }
  if (h.Phase == "waiting-yes") {
    if (!oneOf(h.Judgement, {"recreates", "moves-data", "cannot-judge"})) {
      return Error::New(fmt::format(
          "delivery: a have waiting for a yes names the judgement {}, not recreates, moves-data or cannot-judge",
          gofmt::Quote(h.Judgement)));
    }
    if (Error err = checkDigest("the composition a have waits a yes for", h.Waits)) return err;
  } else if (!h.Judgement.empty() || !h.Waits.empty() || h.BuildAlone) {
    return Error::New(
        "delivery: only a have waiting for a yes names a judgement, the composition waiting and whether it changes "
        "the build alone");
  }
  if (!h.Composed.empty()) {
    if (Error err = checkDigest("the have's composition digest", h.Composed)) return err;
  }
  if (!oneOf(h.Health, {"ok", "waits", "failed", "unknown"})) {
    return Error::New(fmt::format("delivery: health {} is not ok, failed, waits or unknown", gofmt::Quote(h.Health)));
  }
  return Error();
}

Result<Have> DecodeHave(std::string_view bytes) {
  Have have;
  if (Error err = decode(bytes, have)) return Fail(err);
  if (Error err = check(have)) return Fail(err);
  return have;
}

}  // namespace orvel::delivery
