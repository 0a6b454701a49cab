// Delivery holds: the placement input that names each seat's holder, the
// deliveries a finding concerns, the decision to hold a new condition back
// while its module is delivered, and the holds kept in "held" and bounded
// in "bounds".
#include <algorithm>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/record_writer.h"

namespace orvel::conditions {

// One list of names serves both EncodeHeld and DecodeHeld, so renaming a field here breaks the
// reading of records kept earlier.
template <class V, json::RecordOf<Held> R>
void Fields(V& v, R& h) {
  v.Text("key", h.Key);
  v.Text("node", h.Node);
  v.Text("module", h.Module);
  v.When("since", h.Since);
  v.Text("version", h.Version);
}

std::string EncodeHeld(const Held& h) { return json::EncodeRecord(h); }

Result<Held> DecodeHeld(std::string_view text) { return json::DecodeRecord<Held>(text); }

std::string EncodeBound(std::string_view node, std::string_view module, std::string_view version, Nanos bound) {
  std::string out;
  json::RecordWriter w(out);
  w.Text("node", node);
  w.Text("module", module);
  w.Text("version", version);
  // Whole seconds, cut toward zero: a bound of 90.5 s is written as 90. The lifetime that keepHeld
  // gives the store is the uncut duration.
  w.Integer("bound-seconds", std::chrono::duration_cast<std::chrono::seconds>(bound).count());
  w.Close();
  return out;
}

// The node comes first because SplitNodeModule cuts at the first dot: a module may contain dots,
// but a node with one would not split back to the same pair.
std::string BoundKey(std::string_view node, std::string_view module) {
  std::string key;
  key.reserve(node.size() + 1 + module.size());
  key.append(node).append(".").append(module);
  return key;
}

// "node-1.orvel.web" gives "node-1" and "orvel.web"; text with no dot is returned whole as the
// node, with an empty module.
std::pair<std::string, std::string> SplitNodeModule(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

// Drops everything up to the first colon and keeps at most twelve characters: "x:0123456789abcdef"
// gives "0123456789ab", and a shorter value comes back whole.
std::string ShortFingerprint(std::string_view fingerprint) {
  if (auto colon = fingerprint.find(':'); colon != std::string_view::npos) fingerprint.remove_prefix(colon + 1);
  return std::string(fingerprint.substr(0, 12));
}

// Replaces all the holders of one node at once, so a seat that has left the placement does not
// linger. The keys are node, dot, claim, the form aboutOf looks up through BoundKey.
void Keeper::OnPlacement(std::string_view key, std::string_view value, bool deleted) {
  std::lock_guard lock(mu_);
  init();
  auto put = placement_->Put(key, value, 0, deleted);
  if (put.node.empty()) return;
  // An unreadable value does not end the call; the holders are rebuilt from what `placement_`
  // still has for the node.
  if (put.err) {
    logLine("the placement of {} is not readable as it stands, so its seats' holders are kept as last read: {}",
            put.node, put.err.text());
  }
  // The trailing dot keeps "node-1" from also matching the entries of "node-10".
  const std::string prefix = put.node + ".";
  for (auto it = holders_.lower_bound(prefix); it != holders_.end() && it->first.starts_with(prefix);) {
    it = holders_.erase(it);
  }
  auto found = placement_->Of(put.node);
  // With no placement found, the node's holders stay erased, and aboutOf falls back to the seat's
  // own name.
  if (!found.found) return;
  for (const delivery::Holding& holding : found.placement.Holds) {
    holders_.insert_or_assign(prefix + holding.Claim, holding.Module);
  }
}

namespace {

// The parts are views into `id`, whose text must outlive them. There is always at least one part,
// even for empty text, so callers may use front() and back() unchecked.
std::vector<std::string_view> splitDots(std::string_view id) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = id.find('.');
    parts.push_back(id.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    id.remove_prefix(dot + 1);
  }
}

// Joins the parts from `from` up to but not including `to`; an empty range gives an empty string.
std::string joinDots(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '.';
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

// Takes no lock itself but reads `holders_`, which OnPlacement changes under mu_, so the caller
// must hold that. The order of the result matters: holdFor uses the first delivery that qualifies.
std::vector<About> Keeper::aboutOf(std::string_view kind, std::string_view source,
                                   const health::Subject& subject) const {
  const std::vector<std::string_view> parts = splitDots(subject.ID);
  const std::size_t n = parts.size();
  std::vector<About> out;

  if (subject.Scope == "seat" && n >= 2) {
    // The node is the last part and the seat is all before it, so "orvel.web.node-1" is seat
    // "orvel.web" on "node-1".
    std::string seat = joinDots(parts, 0, n - 1);
    std::string node(parts.back());
    auto holder = holders_.find(BoundKey(node, seat));
    std::string module = holder != holders_.end() ? holder->second : seat;
    out.push_back(About{std::move(node), std::move(module)});
  } else if (subject.Scope == "module" && n >= 2) {
    out.push_back(About{std::string(parts.back()), joinDots(parts, 0, n - 1)});
  } else if (subject.Scope == "provider" && n >= 2) {
    // Here the module comes first and the node second, the reverse of a delivery key; further
    // parts are ignored.
    out.push_back(About{std::string(parts[1]), std::string(parts[0])});
  } else if (subject.Scope == "machine") {
    // A machine's findings concern only its tool runner, and only those
    // that come from the runner's own source.
    if (source == "S11" || kind == "tools-silent") {
      std::string node = subject.Machine.empty() ? std::string(parts.front()) : subject.Machine;
      out.push_back(About{std::move(node), std::string(kNodeToolsModule)});
    }
    // Returning here keeps a machine's findings from gaining the controller and tool runner
    // entries added below for other scopes.
    return out;
  }

  const bool controllers = std::find(std::begin(kControllerServes), std::end(kControllerServes), source) !=
                               std::end(kControllerServes) ||
                           (subject.Scope == "core" && subject.ID.starts_with("controller"));
  // Such a finding is not tied to one node, so it concerns the controller on each node where one
  // is wanted.
  if (controllers) {
    for (const auto& [deliveryKey, want] : wants_) {
      auto [node, module] = SplitNodeModule(deliveryKey);
      if (module == kControllerModule) out.push_back(About{std::move(node), std::move(module)});
    }
  }
  if (!subject.Machine.empty()) out.push_back(About{subject.Machine, std::string(kNodeToolsModule)});
  return out;
}

// An absent want or have is passed as a default value plus a false flag, so MotionOf can tell
// absence from an empty record. The want is returned too because holdFor needs its fingerprint.
std::pair<delivery::Motion, delivery::Want> Keeper::motion(std::string_view node, std::string_view module) const {
  const std::string key = BoundKey(node, module);
  delivery::Want want;
  delivery::Have have;
  auto w = wants_.find(key);
  auto h = haves_.find(key);
  if (w != wants_.end()) want = w->second;
  if (h != haves_.end()) have = h->second;
  return {delivery::MotionOf(want, w != wants_.end(), have, h != haves_.end(), "", false), want};
}

// Decides without changing anything; no value means the condition is not held back. One that
// already exists is never held, nor is a key in `outOfHold_`.
std::optional<conditions::Held> Keeper::holdFor(std::string_view key, const std::optional<health::Finding>& finding,
                                                bool exists, Instant now) const {
  if (exists || !finding || outOfHold_.contains(key)) return std::nullopt;
  if (awaitingWants_) {
    if (auto restored = held_.find(key); restored != held_.end()) return restored->second;
  }
  for (const About& a : aboutOf(finding->Kind, finding->Source, finding->Subject)) {
    auto [m, want] = motion(a.Node, a.Module);
    if (!m.Delivering || m.Failed) continue;
    // A delivery with no passed entry has passed the empty fingerprint, so
    // a want without one never holds.
    auto p = passed_.find(BoundKey(a.Node, a.Module));
    const std::string_view passedFp = p != passed_.end() ? std::string_view(p->second) : std::string_view();
    // This version has already passed here, so its delivery is no reason to hold; the next
    // delivery concerned is tried.
    if (passedFp == want.FP) continue;
    auto current = held_.find(key);
    // A repeated settle keeps the first Since, so the hold's age does not start over.
    Instant since = current != held_.end() ? current->second.Since : now;
    return conditions::Held{std::string(key), a.Node, a.Module, since, want.FP};
  }
  return std::nullopt;
}

Error Keeper::keepHeld(const conditions::Held& hold) {
  bool already = false;
  Nanos limit;
  {
    std::lock_guard lock(mu_);
    init();
    already = held_.contains(hold.Key);
    held_.insert_or_assign(hold.Key, hold);
    limit = bound();
  }
  if (already) return Error();

  // Until both writes stand, the hold is not kept in memory either, so that
  // the next settle of the key (owed for the failure) tries them again
  // rather than holding the condition back with no bound to end it.
  auto forget = [&] {
    std::lock_guard lock(mu_);
    if (auto it = held_.find(hold.Key); it != held_.end() && it->second == hold) held_.erase(it);
  };

  auto kept = Store->Create(kHeldState, hold.Key, stdio::JsonText{EncodeHeld(hold)});
  if (!kept && !is(kept.error(), ErrChanged)) {
    forget();
    return Error::Wrap(fmt::format("keeping {} held", hold.Key), kept.error());
  }
  // ErrChanged: another hold of the same delivery started the bound, which
  // runs from that first hold.
  Error started = Store->CreateTTL(kBoundsState, BoundKey(hold.Node, hold.Module),
                                   stdio::JsonText{EncodeBound(hold.Node, hold.Module, hold.Version, limit)}, limit);
  if (started && !is(started, ErrChanged)) {
    forget();
    // No record may outlive its hold: the one written here goes again (that
    // revision alone), and when that fails too the next settle removes it.
    // One found standing is left as it stood: another keeper's, or one
    // already owed its removal.
    if (kept) {
      Error undone = Store->Delete(kHeldState, hold.Key, *kept);
      if (undone && !is(undone, ErrChanged)) {
        std::lock_guard lock(mu_);
        unremoved_.insert(hold.Key);
      }
    }
    return Error::Wrap(fmt::format("starting the bound of {}'s delivery on {}", hold.Module, hold.Node), started);
  }
  bool dropped = false;
  {
    std::lock_guard lock(mu_);
    dropped = !held_.contains(hold.Key);
    // A record left without its hold (found standing above) is this hold's
    // now.
    if (auto it = unremoved_.find(hold.Key); !dropped && it != unremoved_.end()) unremoved_.erase(it);
  }
  if (dropped) {
    // A settle of the key dropped the hold while these writes were under
    // way (its finding went, its delivery ended), perhaps before the
    // record stood: the record written here goes too.
    if (kept) {
      Error undone = Store->Delete(kHeldState, hold.Key, *kept);
      if (undone && !is(undone, ErrChanged)) {
        std::lock_guard lock(mu_);
        unremoved_.insert(hold.Key);
        return Error::Wrap(fmt::format("removing the held {} dropped meanwhile", hold.Key), undone);
      }
    }
    return Error();
  }
  logLine("held {} while {} is delivered on {} (version {}), at most {}", hold.Key, hold.Module, hold.Node,
          hold.Version, gofmt::Duration(limit));
  return Error();
}

void Keeper::dropHeld(std::string_view key, std::string_view why) {
  std::optional<conditions::Held> gone;
  bool leftover = false;
  {
    std::lock_guard lock(mu_);
    init();
    if (auto it = held_.find(key); it != held_.end()) {
      gone = std::move(it->second);
      held_.erase(it);
    }
    leftover = unremoved_.contains(key);
  }
  if (!gone && !leftover) return;
  Error err = Store->Delete(kHeldState, key, std::nullopt);
  {
    // A record that stays is removed by the next settle of the key, which
    // is owed for it (settled).
    std::lock_guard lock(mu_);
    if (!err) {
      if (auto it = unremoved_.find(key); it != unremoved_.end()) unremoved_.erase(it);
    } else {
      unremoved_.insert(std::string(key));
    }
  }
  if (err && gone) logLine("the held {} could not be removed from held: {}", key, err.text());
  if (gone && !why.empty()) {
    logLine("dropped {}, held while {} was delivered on {}: {}", key, gone->Module, gone->Node, why);
  }
}

void Keeper::RestoreHeld(std::string_view key, std::string_view value) {
  auto hold = DecodeHeld(value);
  if (!hold) return;
  std::lock_guard lock(mu_);
  init();
  // From here holdFor returns this hold as it stands while `awaitingWants_` is set, without asking
  // about the delivery's motion.
  held_.insert_or_assign(std::string(key), std::move(*hold));
  // Until the wants are read, nothing tells whether this delivery still
  // moves; the hold stands meanwhile (WantsRead).
  awaitingWants_ = true;
}

// Returns copies made under the lock, so the caller can go through them while holds come and go.
std::vector<conditions::Held> Keeper::Holds() {
  std::lock_guard lock(mu_);
  init();
  std::vector<conditions::Held> out;
  out.reserve(held_.size());
  for (const auto& [key, hold] : held_) out.push_back(hold);
  return out;
}

}  // namespace orvel::conditions
