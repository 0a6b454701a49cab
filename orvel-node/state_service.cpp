// Kept states served to modules and to the runtime's own callers.
#include "orvel-node/state_service.h"

#include <fmt/format.h>

#include "orvel-node/payload.h"
#include "sdk/json/decode.h"
#include "sdk/wire/methods.h"
#include "sdk/wire/state.h"

namespace orvel::node {

namespace {

// As many round trips to the engine at once as a module may keep in
// flight: the conditions keeper settles up to 32 keys side by side, each
// with its own requests.
constexpr std::size_t kWorkers = 64;

// Names a value in messages; made only when one is needed.
auto ValueWhat(const std::string& state, const std::string& key) {
  // The returned callable holds references, not copies, so it may run only while the caller's
  // state and key live; here it is passed straight to CheckJsonText.
  return [&state, &key] { return fmt::format("the value for {} in the state {}", key, state); };
}

}  // namespace

StateService::StateService(std::shared_ptr<StateBackend> backend, Serving serving, ModuleLink& link,
                           std::function<void(std::string_view)> log, metrics::RuntimeMetrics* metrics)
    : backend_(std::move(backend)), link_(link), log_(std::move(log)), metrics_(metrics) {
  // With any other serving mode workers_ stays null, and Handle then runs the backend call on its
  // caller's thread.
  if (serving == Serving::OnWorkers) workers_ = std::make_unique<Strands>(kWorkers);
}

StateService::~StateService() {
  // Tasks on the strands capture this, so they are stopped before any member is destroyed,
  // whatever order the members are declared in.
  if (workers_) workers_->Stop();
}

// Handle relies on this list: serve takes any write verb other than create or delete for an
// update, so a method refused here must not reach it.
bool StateService::Serves(std::string_view method) {
  return method == wire::kStateGet || method == wire::kStateKeys || method == wire::kStateCreate ||
         method == wire::kStateUpdate || method == wire::kStateDelete || method == wire::kStateWatch;
}

void StateService::Handle(const Reply& reply, const std::string& method, const json::RawObject& params) {
  // read has already sent the refusal when it returns nothing, so each request still gets its
  // answer.
  auto r = read(reply, method, params);
  if (!r) return;
  if (!workers_) {
    r->verb == "watch" ? watch(*r) : serve(*r);
    return;
  }
  // Requests of one module for one key share a strand, such as demo, demo.counts and n, while
  // other keys can proceed side by side. The NUL separators keep different triples from joining
  // into the same text. A keys request or a watch of a whole state has an empty key, so it is not
  // ordered with writes to single keys.
  std::string strand = reply.module->name;
  strand += '\0';
  strand += r->qualified;
  strand += '\0';
  strand += r->key;
  // The request moves into the task, so the strand name must be built from it first.
  workers_->Run(strand, [this, r = std::move(*r)] { r.verb == "watch" ? watch(r) : serve(r); });
}

// ---- Reading a request

std::optional<StateService::Request> StateService::read(const Reply& reply, const std::string& method,
                                                        const json::RawObject& params) {
  // The verb is the method without its prefix, so orvel/state.get gives get. The clock starts
  // here, which makes the measured time include any wait for a worker.
  Request r{reply,        method.substr(wire::kStatePrefix.size()),
            "",           "",
            "",           "",
            "",           std::nullopt,
            std::nullopt, std::chrono::steady_clock::now()};
  wire::StateRequest q;
  // A member that does not read is left absent; the first of them is kept.
  Error unread = wire::ReadStateRequest(params, r.verb, q);
  r.state = std::move(q.State);
  if (r.verb == "watch") {
    // The id is still JSON text, so both its kind and its decoding are checked; the decoded string
    // later goes out with every change of this watch.
    auto watch = json::DecodeString(reply.id);
    if (json::KindOf(reply.id) != json::Kind::String || !watch) {
      reply.Refuse(kCodeInvalidParams, "orvel/state.watch needs a string id: it names the watch");
      return std::nullopt;
    }
    if (r.state.empty()) {
      reply.Refuse(kCodeInvalidParams, "orvel/state.watch names no state");
      return std::nullopt;
    }
    // The state read: what failed is the key.
    if (unread) {
      reply.Refuse(kCodeInvalidParams, "orvel/state.watch: the key is not a string");
      return std::nullopt;
    }
    // An absent key becomes the empty one, which the backend takes as every key of the state.
    r.key = q.Key.value_or("");
    r.watch = std::move(*watch);
  } else {
    if (r.state.empty()) {
      reply.Refuse(kCodeInvalidParams, method + " names no state");
      return std::nullopt;
    }
    if (r.verb != "keys" && (!q.Key || q.Key->empty())) {
      reply.Refuse(kCodeInvalidParams, method + " names no key");
      return std::nullopt;
    }
    r.key = q.Key.value_or("");
  }
  // A name with a dot is taken as already qualified, which is how one module reads another's
  // state: from the module demo, counts becomes demo.counts and keeper.leases stays as it is.
  r.qualified = r.state.find('.') != std::string::npos ? r.state : reply.module->name + "." + r.state;
  if (r.verb == "get" || r.verb == "keys" || r.verb == "watch") return r;

  // Writes: only the state's own module writes it.
  const std::string owner = r.qualified.substr(0, r.qualified.find('.'));
  if (owner != reply.module->name) {
    reply.Refuse(kCodeFailed,
                 fmt::format("the state {} is kept by {}: {} may only read it", r.state, owner, reply.module->name));
    return std::nullopt;
  }
  if (r.verb == "delete") {
    // Optional: a module that must not delete what another wrote since it
    // read names the revision it read. Without it, whatever stands goes.
    // The key and the state read: what failed is the revision.
    if (unread) {
      reply.Refuse(kCodeInvalidParams, "orvel/state.delete: the revision is not a whole number");
      return std::nullopt;
    }
    r.revision = q.Revision;
    return r;
  }
  // Absent is empty; null is the text null.
  if (q.Value.empty()) {
    reply.Refuse(kCodeInvalidParams, method + " carries no value");
    return std::nullopt;
  }
  if (Error err = CheckPayload(q.Value)) {
    reply.Refuse(kCodeFailed, err.text());
    return std::nullopt;
  }
  r.value = std::move(q.Value);
  if (r.verb == "create") {
    // The key and the state read: what failed is the lifetime.
    if (unread || (q.TtlSeconds && *q.TtlSeconds < 1)) {
      reply.Refuse(kCodeInvalidParams,
                   "orvel/state.create: ttl_seconds must be a whole number of seconds, at least 1");
      return std::nullopt;
    }
    // Without ttl_seconds the lifetime stays unset and the entry does not expire.
    if (q.TtlSeconds) r.ttl = std::chrono::seconds(*q.TtlSeconds);
  } else {
    // A revision that did not read was left absent, so it gets this refusal too. serve
    // dereferences the revision of an update unchecked and depends on this test.
    if (!q.Revision) {
      reply.Refuse(kCodeInvalidParams, "orvel/state.update carries no revision");
      return std::nullopt;
    }
    r.revision = *q.Revision;
  }
  return r;
}

// ---- Serving it

void StateService::refuseFailure(const Reply& reply, const Error& err) {
  // The separate code lets a module tell a lost compare-and-set, which it can settle by reading
  // again, from a failure of the engine.
  const bool changed = is(err, ErrKeyExists) || is(err, ErrNotLatest);
  reply.Refuse(changed ? kCodeChanged : kCodeFailed, err.text());
}

// Counts the failure, then refuses the request. Requests that read refused never get here and are
// not counted.
void StateService::failed(const Request& r, const Error& err) {
  counted(r, is(err, ErrKeyExists) || is(err, ErrNotLatest) ? "changed" : "failed");
  refuseFailure(r.reply, err);
}

void StateService::counted(const Request& r, std::string_view outcome) {
  if (metrics_ != nullptr) metrics_->StateServed(r.verb, outcome, std::chrono::steady_clock::now() - r.began);
}

void StateService::serve(const Request& r) {
  const Reply& reply = r.reply;
  if (r.verb == "get") {
    auto entry = backend_->Get(r.qualified, r.key);
    if (!entry) return failed(r, entry.error());
    counted(r, "ok");
    // Two layers: the result says whether the backend answered, the optional whether the key has a
    // value. A key without one is a success answered with null.
    reply.Answer(*entry ? EntryResult(**entry) : std::string("null"));
    return;
  }
  if (r.verb == "keys") {
    auto keys = backend_->Keys(r.qualified);
    if (!keys) return failed(r, keys.error());
    counted(r, "ok");
    reply.Answer(KeysResult(*keys));
    return;
  }
  if (r.verb == "delete") {
    // Deleting a key that has no value succeeds as well; the answer is the same and carries no
    // revision.
    auto deleted = backend_->Delete(r.qualified, r.key, r.revision);
    if (!deleted) return failed(r, deleted.error());
    counted(r, "ok");
    reply.Answer("{}");
    return;
  }
  auto written = r.verb == "create" ? backend_->Create(r.qualified, r.key, r.value, r.ttl)
                                    : backend_->Update(r.qualified, r.key, r.value, *r.revision);
  if (!written) return failed(r, written.error());
  counted(r, "ok");
  reply.Answer(RevisionResult(*written));
}

// By the backend's contract the module first receives the current entries, then the empty answer,
// then later changes. The observer holds the module weakly, so an open watch does not keep it
// alive, and it drops changes once the module has ended. Changes carry the state name as the
// module wrote it, not the qualified one.
void StateService::watch(const Request& r) {
  const std::shared_ptr<LinkedModule>& m = r.reply.module;
  std::weak_ptr<LinkedModule> weak = m;
  auto id = backend_->Watch(
      r.qualified, r.key,
      [this, weak, watch = r.watch, state = r.state](const Change& c) {
        auto self = weak.lock();
        if (self && !self->ended) link_.Request(self, wire::kStateChange, ChangeParams(watch, state, c), nullptr);
      },
      [reply = r.reply] { reply.Answer("{}"); });
  // A watch that failed never called its accepted callback, so this refusal is the request's only
  // answer.
  if (!id) return failed(r, id.error());
  counted(r, "ok");
  bool keep = false;
  {
    std::lock_guard lock(watchesMu_);
    // Forget runs once the module is marked ended: a watch kept here is
    // stopped by it, one refused here by this request.
    if (!m->ended) {
      watches_[m.get()].push_back(*id);
      keep = true;
    }
  }
  // Done outside the lock, because Unwatch returns only when no observer call can still run, and
  // other watches should not wait on watchesMu_ for that.
  if (!keep) backend_->Unwatch(*id);
}

// Counts the watches recorded under their modules; one still being opened is not included yet.
std::size_t StateService::WatchesOpen() {
  std::lock_guard lock(watchesMu_);
  std::size_t n = 0;
  for (const auto& [m, ids] : watches_) n += ids.size();
  return n;
}

// The module must be marked ended before this call, or a watch finishing its opening could be
// recorded afterwards and stay. Erasing the entry also matters because the map is keyed by
// address, which a later module may reuse. A second call finds nothing and returns.
void StateService::Forget(const LinkedModule& m) {
  std::vector<StateBackend::WatchID> ids;
  {
    std::lock_guard lock(watchesMu_);
    auto it = watches_.find(&m);
    if (it == watches_.end()) return;
    ids = std::move(it->second);
    watches_.erase(it);
  }
  for (auto id : ids) backend_->Unwatch(id);
}

// ---- The runtime's own callers

Result<std::uint64_t> StateService::Put(const std::string& state, const std::string& key, std::string_view value,
                                        std::optional<std::chrono::seconds> ttl) {
  auto checked = CheckJsonText(value, ValueWhat(state, key));
  if (!checked) return Fail(checked.error());
  return backend_->Put(state, key, std::string(*checked), ttl);
}

Result<std::uint64_t> StateService::Create(const std::string& state, const std::string& key, std::string_view value,
                                           std::optional<std::chrono::seconds> ttl) {
  auto checked = CheckJsonText(value, ValueWhat(state, key));
  if (!checked) return Fail(checked.error());
  return backend_->Create(state, key, std::string(*checked), ttl);
}

// A stale revision comes back to the caller as ErrNotLatest itself, not as a wire code.
Result<std::uint64_t> StateService::Update(const std::string& state, const std::string& key, std::string_view value,
                                           std::uint64_t revision) {
  auto checked = CheckJsonText(value, ValueWhat(state, key));
  if (!checked) return Fail(checked.error());
  return backend_->Update(state, key, std::string(*checked), revision);
}

// Deletes whatever revision stands. None means either that the key had no value or that the
// backend failed; only the log tells them apart.
std::optional<std::uint64_t> StateService::Delete(const std::string& state, const std::string& key) {
  auto deleted = backend_->Delete(state, key, std::nullopt);
  if (!deleted) {
    log_(fmt::format("deleting {} in the state {} failed: {}", key, state, deleted.error().text()));
    return std::nullopt;
  }
  return *deleted;
}

std::optional<StoredEntry> StateService::Get(const std::string& state, const std::string& key) {
  auto entry = backend_->Get(state, key);
  if (!entry) {
    log_(fmt::format("reading {} in the state {} failed: {}", key, state, entry.error().text()));
    return std::nullopt;
  }
  return *entry;
}

// An empty list can likewise mean a failed listing, so callers must not take it as proof that the
// state is empty.
std::vector<std::string> StateService::Keys(const std::string& state) {
  auto keys = backend_->Keys(state);
  if (!keys) {
    log_(fmt::format("listing the keys of the state {} failed: {}", state, keys.error().text()));
    return {};
  }
  return *keys;
}

}  // namespace orvel::node
