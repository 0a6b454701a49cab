// The link to the modules: attaching, greeting, the lines of each module,
// the runtime's own requests and the routing of their answers.
#include "orvel-node/module_link.h"

#include <algorithm>

#include <fmt/format.h>

#include "orvel-node/handover.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/wire/methods.h"
#include "sdk/wire/state.h"

namespace orvel::node {

namespace {

// Carries the runtime's line-based exchange with its modules. Attach claims a name, opens the
// pipes and greets the module; onLine sorts what a module writes into requests, which go to
// hooks_.request with a Reply, and answers, which go to the handler of a pending request. Request
// logs and registers a request before sending it, and whoever takes its entry out of pending_
// settles it. modulesMu_ guards the map and tool lists, pendingMu_ the waiting requests and logMu_
// the sent logs; answer handlers run with all three released.
std::size_t BytesOf(const SentRequest& s) {
  return s.params.size() + s.result.size() + (s.error ? s.error->message.size() : 0);
}

// A short excerpt of a line for messages.
std::string Excerpt(std::string_view text) {
  constexpr std::size_t kMost = 200;
  if (text.size() <= kMost) return std::string(text);
  return std::string(text.substr(0, kMost)) + "...";
}

// Applies the fault that onRequest took for this request: Drop sends nothing, Delay hands the line
// over for later, and otherwise it goes out now.
void Send(const Reply& reply, std::string line) {
  if (reply.fault && reply.fault->kind == Fault::Kind::Drop) return;
  if (reply.fault && reply.fault->kind == Fault::Kind::Delay) {
    reply.module->outbox.SendAfter(std::move(line), reply.fault->delay);
    return;
  }
  reply.module->outbox.Send(std::move(line));
}

}  // namespace

// The outbox writes through pipes, which is empty until Attach fills it. So Attach starts the
// outbox only after setting pipes, and Stop and StopAll close it before resetting them.
LinkedModule::LinkedModule(std::string n)
    : name(std::move(n)), outbox([this](std::string_view l) { return pipes->Send(l); }) {}

void Reply::Answer(std::string_view result) const { Send(*this, ResultLine(id, result)); }

void Reply::Refuse(std::int64_t code, std::string_view message) const {
  // Counted before sending, so a refusal swallowed by a Drop fault still counts.
  if (metrics != nullptr) metrics->Refused(method);
  Send(*this, ErrorLine(id, code, message));
}

// A keep of 0 becomes 1, since a log trimmed to nothing would lose each request as soon as it was
// added.
ModuleLink::ModuleLink(Hooks hooks, Faults& faults, Progress& progress, std::chrono::milliseconds greeting,
                       std::size_t keep, Clock& clock, metrics::RuntimeMetrics* metrics)
    : hooks_(std::move(hooks)),
      faults_(faults),
      progress_(progress),
      greeting_(greeting),
      keep_(keep == 0 ? 1 : keep),
      clock_(clock),
      metrics_(metrics) {}

// ---- Attaching and ending

Error ModuleLink::Attach(const std::string& name, const Open& open) {
  if (name.empty() || name.find('.') != std::string::npos) {
    return Error::New(fmt::format("{} is not a module name: one token, no '.'", gofmt::Quote(name)));
  }
  auto m = std::make_shared<LinkedModule>(name);
  {
    std::lock_guard lock(modulesMu_);
    if (modules_.contains(name)) return Error::New(fmt::format("the module {} is attached already", name));
    // The name is claimed before open runs, so two calls for one name cannot both open it; a
    // failed open gives it back. Until pipes is set, Stop finds the entry but reports that nothing
    // is attached.
    modules_[name] = m;
  }
  // The sinks hold the module weakly: it owns the pipes, and a strong reference kept inside them
  // would hold it alive.
  std::weak_ptr<LinkedModule> weak = m;
  ModulePipes::LineSink sink;
  sink.line = [this, weak](std::string line) {
    if (auto self = weak.lock()) onLine(self, line);
    progress_.Tick();
  };
  sink.ended = [this, weak] {
    auto self = weak.lock();
    if (!self) return;
    // Read before end() sets the flag, so hooks_.ended is skipped for a module already marked
    // ended, as StopAll does before it drops the pipes.
    const bool first = !self->ended.load();
    end(self, "its output ended");
    if (first && hooks_.ended) hooks_.ended(self->name);
    progress_.Tick();
  };
  auto pipes = open(std::move(sink));
  if (!pipes) {
    std::lock_guard lock(modulesMu_);
    modules_.erase(name);
    return pipes.error();
  }
  {
    std::lock_guard stop(m->stopMu);
    m->pipes = std::move(*pipes);
  }
  m->outbox.Start();
  // A failed greeting leaves the module in modules_ with its pipes, so the name stays taken until
  // Stop or StopAll removes it.
  return greet(m);
}

Error ModuleLink::greet(const std::shared_ptr<LinkedModule>& m) {
  // Without a handler the answer to initialize is logged but not waited for; tools/list alone
  // decides whether the greeting succeeds.
  Request(m, wire::kInitialize, InitializeParams(), nullptr);
  m->outbox.Send(RequestLine("", wire::kInitialized, "{}"));
  // Shared because the handler may still be running on another thread when the wait below gives up
  // and greet returns.
  auto listed = std::make_shared<Handover<Error>>();
  std::string id = Request(
      m, wire::kToolsList, "{}", [this, m, listed](const json::Raw& result, const std::optional<RpcError>& error) {
        if (error) {
          listed->Give(Error::New(fmt::format("the module {} did not list its tools: {}", m->name, error->message)));
          return;
        }
        std::vector<std::string> names = DecodeToolNames(result);
        {
          std::lock_guard lock(modulesMu_);
          m->tools = std::move(names);
        }
        listed->Give(Error());
      });
  // end() calls the handler too, so a module that ends meanwhile cuts this wait short.
  auto got = listed->Await(greeting_);
  if (!got) {
    Forget(id);
    return Error::New(fmt::format("the module {} did not answer tools/list in {}", m->name,
                                  gofmt::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(greeting_))));
  }
  return *got;
}

Error ModuleLink::Stop(const std::string& name) {
  auto m = Find(name);
  if (!m) return Error::New(fmt::format("no module {} is attached", name));
  Error err;
  {
    // Held for the whole stop: a second Stop of the same module waits here and then finds no
    // pipes.
    std::lock_guard stop(m->stopMu);
    if (!m->pipes) return Error::New(fmt::format("no module {} is attached", name));
    m->pipes->CloseInput();
    err = m->pipes->Wait();
    // Hooks and handlers run here with stopMu held, so they must not stop this same module.
    end(m, "it was stopped");
    m->outbox.Close();
    m->pipes.reset();
  }
  std::lock_guard lock(modulesMu_);
  // StopAll may have cleared the map meanwhile and a new module taken the name, so the entry goes
  // only if it is still this module.
  if (auto it = modules_.find(name); it != modules_.end() && it->second == m) modules_.erase(it);
  return err;
}

void ModuleLink::StopAll() {
  std::vector<std::shared_ptr<LinkedModule>> all;
  {
    std::lock_guard lock(modulesMu_);
    for (auto& [name, m] : modules_) all.push_back(m);
  }
  // Works on a copied list so that end() can run hooks and handlers without modulesMu_. Every
  // module is ended and its outbox closed before the first pipes are dropped.
  for (auto& m : all) {
    end(m, "the runtime stops");
    m->outbox.Close();
  }
  for (auto& m : all) {
    std::lock_guard stop(m->stopMu);
    m->pipes.reset();
  }
  std::lock_guard lock(modulesMu_);
  modules_.clear();
}

void ModuleLink::end(const std::shared_ptr<LinkedModule>& m, const std::string& why) {
  // Only the first caller gets past this, so hooks_.ending runs once and the errors carry the
  // first reason given.
  if (m->ended.exchange(true)) return;
  if (hooks_.ending) hooks_.ending(*m);
  // Collected under the lock but called after it, since a handler may send a new request and need
  // pendingMu_ itself.
  std::vector<AnswerHandler> waiting;
  {
    std::lock_guard lock(pendingMu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.module == m->name) {
        if (metrics_ != nullptr) metrics_->GivenUp(it->second.method);
        if (it->second.onAnswer) waiting.push_back(std::move(it->second.onAnswer));
        deadlines_.erase({it->second.deadline, it->first});
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    // Nothing of it waits any more; what the log keeps stays readable.
    std::lock_guard lock(logMu_);
    m->sentAt.clear();
  }
  const std::optional<RpcError> gone = RpcError{
      kCodeFailed, fmt::format("no responders: the module {} ended before it answered ({})", m->name, why)};
  for (auto& handle : waiting) handle("", gone);
}

// ---- Looking modules up

std::shared_ptr<LinkedModule> ModuleLink::Find(const std::string& name) {
  std::lock_guard lock(modulesMu_);
  auto it = modules_.find(name);
  return it == modules_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<LinkedModule>> ModuleLink::Running() {
  std::vector<std::shared_ptr<LinkedModule>> out;
  std::lock_guard lock(modulesMu_);
  for (const auto& [name, m] : modules_) {
    // A module that ended by itself stays in the map until it is stopped.
    if (!m->ended) out.push_back(m);
  }
  return out;
}

std::vector<std::string> ModuleLink::Tools(const std::string& module) {
  std::lock_guard lock(modulesMu_);
  auto it = modules_.find(module);
  return it == modules_.end() ? std::vector<std::string>() : it->second->tools;
}

std::string ModuleLink::ServedTool(const LinkedModule& m, const std::string& tool) {
  std::lock_guard lock(modulesMu_);
  // The name as given wins; failing that, "list" for a module keeper is tried as "keeper.list".
  if (std::find(m.tools.begin(), m.tools.end(), tool) != m.tools.end()) return tool;
  std::string prefixed = m.name + "." + tool;
  if (std::find(m.tools.begin(), m.tools.end(), prefixed) != m.tools.end()) return prefixed;
  return tool;
}

std::vector<SentRequest> ModuleLink::Sent(const std::string& module) {
  auto m = Find(module);
  if (!m) return {};
  std::lock_guard lock(logMu_);
  return std::vector<SentRequest>(m->sent.begin(), m->sent.end());
}

// ---- Lines of a module

void ModuleLink::onLine(const std::shared_ptr<LinkedModule>& m, std::string_view text) {
  auto line = DecodeLine(text);
  if (!line) {
    hooks_.log(fmt::format("the module {} wrote a line that is not a message: {}", m->name, Excerpt(text)));
    return;
  }
  if (!line->method.empty()) {
    // Notifications ask nothing of the runtime.
    if (!line->id.empty()) onRequest(m, *line);
    return;
  }
  // The runtime's ids are strings such as "node-1", so a number can match none of them.
  auto id = json::DecodeString(line->id);
  if (line->id.empty() || json::KindOf(line->id) != json::Kind::String || !id) {
    hooks_.log(fmt::format("the module {} answered with an id that is not a string: {}", m->name, Excerpt(text)));
    return;
  }
  onAnswer(m, *id, line->result, line->error);
}

void ModuleLink::onRequest(const std::shared_ptr<LinkedModule>& m, const Line& line) {
  const json::Raw& id = line.id;
  const std::string& method = line.method;
  auto obj = line.Params();
  // A fault may name the state a request acts on.
  const std::string state = obj ? wire::StateOf(*obj) : std::string();
  // The fault is taken before the params are checked, so a Drop or Delay also applies to the
  // refusal of bad params below.
  Reply reply{m, id, faults_.Take(m->name, method, state), method, metrics_};
  if (metrics_ != nullptr) metrics_->Requested(method);
  if (reply.fault && reply.fault->kind == Fault::Kind::Refuse) {
    if (metrics_ != nullptr) metrics_->Refused(method);
    m->outbox.Send(ErrorLine(id, reply.fault->code, reply.fault->text));
    return;
  }
  if (!obj) {
    reply.Refuse(kCodeInvalidParams, fmt::format("{} carries params that are not an object", method));
    return;
  }
  hooks_.request(reply, method, *obj);
}

void ModuleLink::onAnswer(const std::shared_ptr<LinkedModule>& m, const std::string& id, const json::Raw& result,
                          const std::optional<RpcError>& error) {
  Pending taken;
  {
    std::lock_guard lock(pendingMu_);
    auto it = pending_.find(id);
    // The module must match too, so one module cannot settle a request sent to another. An id
    // taken by Expire or Forget is unknown as well, and its late answer is only logged. hooks_.log
    // runs under pendingMu_ here and must not need that lock.
    if (it == pending_.end() || it->second.module != m->name) {
      if (!m->ended) hooks_.log(fmt::format("the module {} answered {}, which nobody waits for", m->name, id));
      return;
    }
    takeLocked(id, &taken);
  }
  if (metrics_ != nullptr) metrics_->Answered(taken.method, error.has_value());
  {
    std::lock_guard lock(logMu_);
    if (auto at = m->sentAt.find(id); at != m->sentAt.end()) {
      // sentAt holds positions counted from the module's first request and sentBefore the number
      // trimmed since: position 7 with 5 trimmed is sent[2].
      if (at->second >= m->sentBefore) {
        SentRequest& s = m->sent[at->second - m->sentBefore];
        s.answered = true;
        s.result = result;
        s.error = error;
        m->sentBytes += BytesOf(s) - s.params.size();
        trimLocked(*m);
      }
      m->sentAt.erase(at);
    }
  }
  if (taken.onAnswer) taken.onAnswer(result, error);
}

// ---- The runtime's own requests

std::string ModuleLink::Request(const std::shared_ptr<LinkedModule>& m, std::string_view method,
                                std::string_view params, AnswerHandler onAnswer, std::chrono::milliseconds wait) {
  // Settles overdue requests first, so their handlers may run on this caller's thread.
  Expire();
  std::string id = fmt::format("node-{}", ++nextID_);
  if (metrics_ != nullptr) metrics_->Sent(method);
  {
    std::lock_guard lock(logMu_);
    // Taken before the push: with 3 trimmed and 2 kept, the new request gets position 5.
    m->sentAt[id] = m->sentBefore + m->sent.size();
    m->sent.push_back(SentRequest{id, std::string(method), std::string(params), false, "", std::nullopt});
    m->sentBytes += params.size();
    trimLocked(*m);
  }
  {
    std::lock_guard lock(pendingMu_);
    const Clock::Instant deadline = clock_.Now() + wait;
    // Registered before the line is sent, so a quick answer finds its entry. onAnswer is copied
    // because the ended branch below may still call it.
    pending_[id] = Pending{m->name, std::string(method), onAnswer, deadline, wait};
    deadlines_.emplace(deadline, id);
  }
  // end() marks the module ended before it fails what is pending, so a
  // request that slipped in after that is taken back here.
  if (m->ended) {
    bool mine = false;
    {
      std::lock_guard lock(pendingMu_);
      // False means end() or another taker already has the entry and its handler, which must not
      // be called twice.
      mine = takeLocked(id, nullptr);
    }
    {
      std::lock_guard lock(logMu_);
      m->sentAt.erase(id);
    }
    if (mine && onAnswer)
      onAnswer("", RpcError{kCodeFailed, fmt::format("no responders: the module {} has ended", m->name)});
    return id;
  }
  m->outbox.Send(RequestLine(id, method, params));
  return id;
}

void ModuleLink::trimLocked(LinkedModule& m) {
  auto over = [&] {
    if (m.sent.size() > keep_) return true;
    // The byte limit is off under kKeepEverything and spares the newest entry, however big it is.
    return keep_ != kKeepEverything && m.sent.size() > 1 && m.sentBytes > kMostKeptBytes;
  };
  while (over()) {
    m.sentBytes -= BytesOf(m.sent.front());
    m.sentAt.erase(m.sent.front().id);
    m.sent.pop_front();
    // Keeps the remaining positions in sentAt valid, as the front of the log has moved by one.
    ++m.sentBefore;
  }
}

// The caller holds pendingMu_. pending_ and deadlines_ must change together: a deadline left
// without its entry would keep the loop in Expire from ending, since this returns before erasing
// it.
bool ModuleLink::takeLocked(const std::string& id, Pending* out) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  deadlines_.erase({it->second.deadline, id});
  if (out != nullptr) *out = std::move(it->second);
  pending_.erase(it);
  return true;
}

// Drops a request without calling its handler. Its log entry stays, marked unanswered.
void ModuleLink::Forget(const std::string& id) {
  std::string module;
  {
    std::lock_guard lock(pendingMu_);
    Pending p;
    if (!takeLocked(id, &p)) return;
    module = std::move(p.module);
  }
  if (auto m = Find(module)) {
    std::lock_guard lock(logMu_);
    m->sentAt.erase(id);
  }
}

void ModuleLink::Expire() {
  std::vector<std::pair<std::string, Pending>> due;
  {
    std::lock_guard lock(pendingMu_);
    const Clock::Instant now = clock_.Now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      // Copied, because takeLocked erases the element of deadlines_ that holds the id.
      std::string id = deadlines_.begin()->second;
      Pending p;
      takeLocked(id, &p);
      due.emplace_back(std::move(id), std::move(p));
    }
  }
  // Runs after the lock is released, because a handler may call Request, which enters Expire
  // again.
  for (auto& [id, p] : due) {
    if (metrics_ != nullptr) metrics_->GivenUp(p.method);
    if (auto m = Find(p.module)) {
      std::lock_guard lock(logMu_);
      m->sentAt.erase(id);
    }
    if (p.onAnswer) {
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(p.wait);
      p.onAnswer("", RpcError{kCodeFailed, fmt::format("the module {} did not answer {} in {}", p.module, p.method,
                                                       gofmt::Duration(wait))});
    }
  }
}

std::size_t ModuleLink::Waiting() {
  std::lock_guard lock(pendingMu_);
  return pending_.size();
}

ModuleLink::Unanswered ModuleLink::WaitingFor(std::string_view method) {
  Unanswered out;
  std::lock_guard lock(pendingMu_);
  const Clock::Instant now = clock_.Now();
  for (const auto& [id, p] : pending_) {
    if (p.method != method) continue;
    ++out.count;
    // deadline - wait is when the request was registered: a deadline at 30 s, a wait of 10 s and a
    // clock at 25 s give an age of 5 s. An overdue request still counts until something takes it
    // out of pending_.
    out.oldest = std::max<std::chrono::nanoseconds>(out.oldest, now - (p.deadline - p.wait));
  }
  return out;
}

}  // namespace orvel::node
