// Haves: their key, reading and check.
#include "sdk/delivery/have.h"

#include <array>

#include <fmt/format.h>

#include "sdk/delivery/fields.h"
#include "sdk/delivery/names.h"
#include "sdk/delivery/version.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"

namespace orvel::delivery {

namespace {

// Splits have keys into node and module, and turns a have's bytes into a record that has passed
// its rules. The Fields templates tie JSON member names to struct members and nest through Record,
// from a have down to the box inside a user list. DecodeHave first reads by those mappings and
// then runs Check, so shape errors come before rule errors. The phase decides which other members
// may be filled.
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
  // Splits at the first dot, so "web.api.node" is node "web" with the rest "api.node", which is
  // then refused as a module part because of its dot.
  size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    return Fail(Error::New(fmt::format("delivery: {} is not a have key, <node>.<module>", gofmt::Quote(key))));
  }
  std::string_view node = key.substr(0, dot);
  std::string_view rest = key.substr(dot + 1);
  if (Error err = CheckName("node", node)) return Fail(notHaveKey(key, err));
  // Tested before the module part is read, so "node" after the dot is never taken as a module
  // name.
  if (rest == "node") return HaveKey{std::string(node), std::string(), true};
  auto module = ParseModuleKeyPart(rest);
  // The module part is unescaped on success: "app=2eweb" becomes "app.web".
  if (!module) return Fail(notHaveKey(key, module.error()));
  return HaveKey{std::string(node), std::move(*module), false};
}

// The member names here are the wire form; renaming one changes which JSON is read. The same holds
// for the mappings below.
template <class V, json::RecordOf<Box> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("eph", r.Eph);
  v.Text("iv", r.IV);
  v.Text("tag", r.Tag);
  v.Text("ct", r.Ct);
}

template <class V, json::RecordOf<AccountsHanded> R>
void Fields(V& v, R& r) {
  v.Text("from", r.From);
  v.Text("to", r.To);
  v.Integer("users", r.Users);
  v.Record("box", r.Box);
  v.WhenText("at", r.At);
}

template <class V, json::RecordOf<UserListWritten> R>
void Fields(V& v, R& r) {
  v.Text("source", r.Source);
  // Unsigned because a revision may use all 64 bits, up to 18446744073709551615, which a signed
  // integer cannot hold.
  v.Unsigned("revision", r.Revision);
  v.Text("wanted", r.Wanted);
  v.Text("digest", r.Digest);
  v.Integer("users", r.Users);
  // The instant must have RFC 3339 form but is kept as its text, so offset and fraction digits
  // survive.
  v.WhenText("at", r.At);
  v.Text("error", r.Error);
  v.Text("follows", r.Follows);
  v.Text("key", r.Key);
  v.Text("unwatched", r.Unwatched);
  v.Record("handed", r.Handed);
}

template <class V, json::RecordOf<Have> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("fp", r.FP);
  v.Text("composed", r.Composed);
  v.Text("build", r.Build);
  v.Text("phase", r.Phase);
  v.Text("health", r.Health);
  v.Text("detail", r.Detail);
  v.Record("user-list", r.UserList);
  v.Text("judgement", r.Judgement);
  v.Text("waits", r.Waits);
  v.Truth("build-alone", r.BuildAlone);
  v.Texts("kept", r.Kept);
  v.Texts("sealed", r.Sealed);
  v.TextMap("sealed-at", r.SealedAt);
}

// Stops at the first broken rule, in the order phase, waiting members, composition, health. A have
// with both a bad composition and a bad health is refused for the composition.
Error Check(const Have& h) {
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
    if (Error err = CheckDigest("the composition a have waits a yes for", h.Waits)) return err;
  } else if (!h.Judgement.empty() || !h.Waits.empty() || h.BuildAlone) {
    return Error::New(
        "delivery: only a have waiting for a yes names a judgement, the composition waiting and whether it changes "
        "the build alone");
  }
  // An empty composition means none was reported and is allowed, unlike the digest in Waits, which
  // is required while waiting.
  if (!h.Composed.empty()) {
    if (Error err = CheckDigest("the have's composition digest", h.Composed)) return err;
  }
  if (!oneOf(h.Health, {"ok", "waits", "failed", "unknown"})) {
    return Error::New(fmt::format("delivery: health {} is not ok, failed, waits or unknown", gofmt::Quote(h.Health)));
  }
  return Error();
}

Result<Have> DecodeHave(std::string_view bytes) {
  Have have;
  // The record stays local until both steps pass, so a caller sees either a checked have or an
  // error.
  if (Error err = Decode(bytes, have)) return Fail(err);
  if (Error err = Check(have)) return Fail(err);
  return have;
}

}  // namespace orvel::delivery
