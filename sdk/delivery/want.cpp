// Wants: their key, reading and check.
#include "sdk/delivery/want.h"

#include <fmt/format.h>

#include "sdk/delivery/fields.h"
#include "sdk/delivery/have.h"
#include "sdk/delivery/version.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"

namespace orvel::delivery {

// Turns stored keys and bytes into wants that may be acted on. DecodeWant runs Decode, which
// applies the version rule and fills the struct through Fields, then Check, so its caller gets
// either a want that passed the rules or an error. ParseWantKey stands apart: it strips the prefix
// and leaves the rest to ParseHaveKey.
Result<WantKey> ParseWantKey(std::string_view key) {
  constexpr std::string_view kPrefix = "want.";
  if (key.starts_with(kPrefix)) {
    auto have = ParseHaveKey(key.substr(kPrefix.size()));
    // A have key that parses with isNode set is refused too. Both refusals fall through to the one
    // message below, which quotes the whole key and drops ParseHaveKey's own error.
    if (have && !have->isNode) return WantKey{std::move(have->node), std::move(have->module)};
  }
  return Fail(Error::New(fmt::format("delivery: {} is not a want key, want.<node>.<module>", gofmt::Quote(key))));
}

// Decode calls this unqualified with its reader. A member the record lacks keeps the default from
// Want, which Check then sees as "not given".
template <class V, json::RecordOf<Want> R>
void Fields(V& v, R& r) {
  v.Integer("v", r.V);
  v.Text("fp", r.FP);
  v.Text("composed", r.Composed);
  v.Truth("removed", r.Removed);
  v.Text("newest", r.Newest);
  v.Integer("rule", r.Rule);
  v.Text("backup", r.Backup);
  v.Text("words", r.Words);
  v.Truth("put", r.Put);
  v.Truth("hold", r.Hold);
  v.Text("yes", r.Yes);
  v.Text("release", r.Release);
  v.Truth("self", r.Self);
}

Error Check(const Want& w) {
  if (w.Removed) {
    // V and Words are left out of this test, so a removed want may still carry words.
    if (!w.FP.empty() || !w.Composed.empty() || !w.Newest.empty() || !w.Backup.empty() || !w.Yes.empty() ||
        !w.Release.empty() || w.Rule != 0 || w.Put || w.Hold || w.Self) {
      return Error::New("delivery: a removed want names no fingerprint, composition, rule, backup answer or put");
    }
    return Error();
  }
  if (w.Hold && !w.Put) return Error::New("delivery: only a put holds a want");
  // Runs before the fingerprint check, so a record that breaks both is answered with this message.
  if (w.Put && (!w.Newest.empty() || w.Rule != 0)) return Error::New("delivery: a put's want is held back by no rule");
  if (Error err = CheckFingerprint("a want's fingerprint", w.FP)) return err;
  // This test and the next make Self and Composed exclusive: exactly one must be given.
  if (w.Self && !w.Composed.empty()) {
    return Error::New(fmt::format("delivery: the want of {} says the node composes it, and names a composition", w.FP));
  }
  if (!w.Self && w.Composed.empty()) {
    return Error::New(fmt::format(
        "delivery: the want of {} names no composition: a want names the digest of the one composition it allows "
        "(ADR 0539 clause 1), unless the node composes it itself",
        w.FP));
  }
  if (!w.Composed.empty()) {
    if (Error err = CheckDigest("a want's composition digest", w.Composed)) return err;
  }
  // A yes may stand without a release, but a release needs a yes.
  if (!w.Yes.empty()) {
    if (Error err = CheckDigest("the digest a want's yes allows", w.Yes)) return err;
  } else if (!w.Release.empty()) {
    return Error::New(fmt::format("delivery: the want of {} names the release {} and no yes it gave", w.FP, w.Release));
  }
  if (!w.Backup.empty() && w.Backup != "again" && w.Backup != "skip") {
    return Error::New(
        fmt::format("delivery: the backup answer {} is not {} or {}", gofmt::Quote(w.Backup), "again", "skip"));
  }
  // Neither given means not held back. With just one given, the checks below fail: an empty Newest
  // is no fingerprint, and rule 0 is outside 1 to 10.
  if (w.Newest.empty() && w.Rule == 0) return Error();
  if (Error err = CheckFingerprint("a want's newest fingerprint", w.Newest)) return err;
  if (w.Newest == w.FP) return Error::New("delivery: a want at its newest fingerprint names no rule holding it back");
  return CheckRule("a want held back", w.Rule);
}

Result<Want> DecodeWant(std::string_view bytes) {
  Want want;
  if (Error err = Decode(bytes, want)) return Fail(err);
  if (Error err = Check(want)) return Fail(err);
  return want;
}

}  // namespace orvel::delivery
