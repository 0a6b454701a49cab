// The finding check and the finding's checked encoding and decoding.
#include "sdk/health/finding.h"

#include <algorithm>

#include <fmt/format.h>

#include "sdk/base/runes.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/json_form.h"
#include "sdk/health/key.h"
#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/version_gate.h"

namespace orvel::health {

namespace {

// Joins the scopes in the order of kScopes, with a comma and a blank between them, for the refusal
// of an unknown scope.
std::string ScopeWords() {
  std::string words;
  for (std::string_view scope : kScopes) {
    if (!words.empty()) words += ", ";
    words += scope;
  }
  return words;
}

}  // namespace

// Returns at the first rule broken, so the order decides the message. Scope, id and kind come
// first because the expected key is built from them, and the messages after the key rule can then
// name the finding by a key that has been verified.
Error Finding::Check() const {
  if (std::find(kScopes.begin(), kScopes.end(), Subject.Scope) == kScopes.end()) {
    return Error::New(
        fmt::format("health: a finding's scope is one of {}, not {}", ScopeWords(), gofmt::Quote(Subject.Scope)));
  }
  if (IsBlank(Subject.ID)) return Error::New(fmt::format("health: a {} finding names what it is about", Subject.Scope));
  if (IsBlank(Kind)) return Error::New(fmt::format("health: the finding {} has no kind", Key));
  // token() is Ref when that is set, else Kind: machine, node-7 and the Ref sda want
  // machine.node-7.sda; without a Ref, the kind disk-full wants machine.node-7.disk-full.
  std::string want = FindingKey(Subject.Scope, Subject.ID, token());
  if (Key != want) {
    return Error::New(fmt::format("health: the finding's key {} is not {}, its scope, id and kind", gofmt::Quote(Key),
                                  gofmt::Quote(want)));
  }
  if (Severity != kUrgent && Severity != kWarning) {
    return Error::New(
        fmt::format("health: the finding {} is urgent or a warning, not {}", Key, gofmt::Quote(Severity)));
  }
  if (IsBlank(Summary)) return Error::New(fmt::format("health: the finding {} says nothing", Key));
  if (IsBlank(Source)) return Error::New(fmt::format("health: the finding {} does not say what saw it", Key));
  if (IsBlank(Observer)) return Error::New(fmt::format("health: the finding {} does not name its observer", Key));
  if (Evidence.size() > kKeptEvidence) {
    return Error::New(
        fmt::format("health: the finding {} keeps {} observations, at most {}", Key, Evidence.size(), kKeptEvidence));
  }
  return Error();
}

Result<std::string> EncodeFinding(const Finding& finding) {
  if (Error err = finding.Check()) return Fail(err);
  std::string out;
  out.reserve(1024);
  // The version written is the one passed here, so the caller's V plays no part and stays as it
  // was.
  AppendJson(out, finding, kFindingVersion);
  return out;
}

Result<Finding> DecodeFinding(std::string_view bytes) {
  auto unreadable = [](const Error& cause) { return Fail(Error::Wrap("health: a finding is not readable", cause)); };
  auto obj = json::SplitRecord(bytes);
  if (!obj) return unreadable(obj.error());
  Finding f;
  // A member of the wrong type is refused here, before the version is looked at, so "v":"1" makes
  // the finding unreadable and not one of a wrong version.
  if (Error err = ReadJson(*obj, f)) return unreadable(err);
  if (f.Ref.empty()) {
    // The older form named the token "token"; a token that is not a text
    // gives no Ref, and the key rule then judges the finding.
    if (auto token = obj->Find("token"); token && json::KindOf(*token) == json::Kind::String) {
      // A token text that fails to decode leaves Ref empty, and the kind then serves as the token.
      if (auto text = json::DecodeString(*token)) f.Ref = std::move(*text);
    }
  }
  // Read whole, so a finding without "v" is of version 0.
  auto refuseVersion = [](std::optional<std::int64_t> stated, std::int64_t reads) {
    return Error::New(fmt::format("health: a finding of version {}, and this reads {}", stated.value_or(0), reads));
  };
  // The version is judged before the check, so a finding of version 2 is refused for its version
  // even when it breaks a rule of the check too.
  if (Error refusal = json::GateVersion(f.V, kFindingVersion, refuseVersion)) return Fail(refusal);
  if (Error err = f.Check()) return Fail(err);
  return f;
}

}  // namespace orvel::health
