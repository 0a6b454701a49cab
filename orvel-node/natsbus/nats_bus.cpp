// The bus on core NATS: subscriptions, events, asks and their answers.
#include "orvel-node/natsbus/nats_bus.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "orvel-node/diagnostics.h"
#include "orvel-node/jetstream/nats_connection.h"
#include "orvel-node/jetstream/nats_faults.h"
#include "orvel-node/jetstream/reader_passed.h"
#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/natsbus/subjects.h"
#include "sdk/stdio/internal/session.h"
#include "sdk/wire/methods.h"

namespace orvel::node::natsbus {

namespace {

constexpr int kFlushWaitMs = 5000;
// Subjects known to be permitted, kept so that only the first publication
// on each waits for the server; forgotten all at once beyond this many.
constexpr std::size_t kMostPermitted = 4096;

// A header's name: a token of printable ASCII without ':' or blanks.
bool HeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Bytes above 127 are refused either way: where char is signed they are negative and fall
    // under the first test, elsewhere under the second.
    if (c <= ' ' || c >= 127 || c == ':') return false;
  }
  return true;
}

// A line break would end the header early and let the rest of the value pass for another header.
bool HeaderValue(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

Error Failed(natsStatus s, std::string_view doing) { return jetstream::Fault(s, static_cast<jsErrCode>(0), doing); }

}  // namespace

// libnats may call a connection's callbacks on its own thread after the
// connection was destroyed: they find their connection by a number that is
// never used again, in a registry that is never destroyed.
namespace {

// `next` is raised before use, so the first connection is number 1. A callback that comes late
// looks its number up in `live` and finds nothing, where a pointer could by then lead to freed
// memory or to a newer connection.
struct Registry {
  std::mutex mu;
  std::uint64_t next = 0;
  std::map<std::uint64_t, NatsBus::Connection*> live;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

struct NatsBus::Connection {
  std::unique_ptr<jetstream::NatsConnection> link;
  std::uint64_t id = 0;
  // The bus told of a lost server, under the registry's lock; null once it
  // stopped (the connection may outlive it while answers go out).
  NatsBus* bus = nullptr;

  Connection() {
    std::lock_guard lock(registry().mu);
    id = ++registry().next;
    registry().live[id] = this;
  }
  static void OnDisconnected(natsConnection*, void* closure) {
    std::lock_guard lock(registry().mu);
    auto it = registry().live.find(reinterpret_cast<std::uintptr_t>(closure));
    if (it != registry().live.end() && it->second->bus != nullptr) it->second->bus->onDisconnected();
  }
  ~Connection() {
    std::lock_guard lock(registry().mu);
    registry().live.erase(id);
  }
  natsConnection* nc() const { return link->Get(); }
};

// What libnats hands back with each message of a subscription. `id` matters for events only and
// `module` for asks only. libnats keeps just the raw pointer, so the bus holds the listener in
// `listeners_`.
struct NatsBus::Listener {
  enum class Kind { Event, Ask, Reply };
  NatsBus* bus;
  Kind kind;
  SubscriptionID id = 0;
  std::string module;

  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* l = static_cast<Listener*>(closure);
    NatsBus& bus = *l->bus;
    {
      // Handlers share the gate and may run side by side; Stop takes it alone, so it waits for
      // those running, and later ones see `stopped_` and drop their message. A hook or `done`
      // called from here must therefore not call Stop on the same thread, which would wait for
      // itself.
      std::shared_lock gate(bus.gate_);
      if (!bus.stopped_) {
        switch (l->kind) {
          case Kind::Event: bus.onEvent(l->id, msg); break;
          case Kind::Ask: bus.onAsk(l->module, msg); break;
          case Kind::Reply: bus.onReply(msg); break;
        }
      }
    }
    // The handler owns the message, and frees it also when the bus has stopped. Whatever must last
    // longer has to be copied out before this.
    natsMsg_Destroy(msg);
  }
};

Result<std::shared_ptr<NatsBus>> NatsBus::Connect(NatsBusOptions options) {
  std::shared_ptr<NatsBus> bus(new NatsBus(std::move(options)));
  auto conn = std::make_shared<Connection>();
  {
    std::lock_guard lock(registry().mu);
    conn->bus = bus.get();
  }
  auto link = jetstream::NatsConnection::Open(bus->options_.Login(), &Connection::OnDisconnected,
                                              reinterpret_cast<void*>(conn->id));
  if (!link) return Fail(link.error());
  conn->link = std::move(*link);
  bus->conn_ = std::move(conn);
  return bus;
}

NatsBus::NatsBus(NatsBusOptions options) : options_(std::move(options)) {}

NatsBus::~NatsBus() { Stop(); }

void NatsBus::log(diagnostics::Level level, std::string_view line) {
  if (options_.Log) {
    options_.Log(line);
    return;
  }
  diagnostics::Say(level, line);
}

Result<natsSubscription*> NatsBus::subscribe(const std::string& subject, const std::string& queue,
                                             std::shared_ptr<Listener> listener) {
  natsSubscription* sub = nullptr;
  natsStatus s = queue.empty()
                     ? natsConnection_Subscribe(&sub, conn_->nc(), subject.c_str(), Listener::OnMessage, listener.get())
                     : natsConnection_QueueSubscribe(&sub, conn_->nc(), subject.c_str(), queue.c_str(),
                                                     Listener::OnMessage, listener.get());
  if (s != NATS_OK) return Fail(Failed(s, fmt::format("subscribing to {}", subject)));
  // Stop waits until every subscription's handler has returned for good.
  {
    std::lock_guard lock(completeMu_);
    ++open_;
  }
  // The listener lives until the subscription's last callback has run, and
  // no longer: a module started again and again leaves nothing behind.
  natsSubscription_SetOnCompleteCB(sub, &NatsBus::onComplete, new Completion{this, std::move(listener)});
  // A burst waits in memory rather than being dropped as a slow consumer's.
  natsSubscription_SetPendingLimits(sub, -1, -1);
  return sub;
}

void NatsBus::endSubscriptions(const std::vector<natsSubscription*>& subs) {
  if (subs.empty()) return;
  for (natsSubscription* sub : subs) {
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
  }
  // Returns once the server has them ended: until then it still hands
  // them messages, and an ask sent meanwhile to a module no longer served
  // would wait out its time for an answer that never comes, where it
  // should be told at once that nobody serves it. Without a server they
  // ended with the connection.
  if (Connected()) natsConnection_FlushTimeout(conn_->nc(), kFlushWaitMs);
}

Error NatsBus::Start(const std::string& node, Hooks hooks) {
  if (!NameToken(node)) {
    return Error::New(
        fmt::format("the node {} cannot carry its bus on NATS: a node's name there is made of ASCII "
                    "letters, digits, '_' and '-'",
                    node));
  }
  {
    std::unique_lock gate(gate_);
    node_ = node;
    hooks_ = std::move(hooks);
  }
  natsInbox* inbox = nullptr;
  if (natsStatus s = natsInbox_Create(&inbox); s != NATS_OK) return Failed(s, "an inbox for answers");
  std::string name(inbox);
  natsInbox_Destroy(inbox);
  // libnats' inboxes are "_INBOX." and a unique token; under a prefix of
  // this node's own, the server's permissions keep its answers its own.
  if (!options_.InboxPrefix.empty() && name.starts_with("_INBOX.")) {
    name = options_.InboxPrefix + name.substr(std::string_view("_INBOX").size());
  }
  auto sub = subscribe(name + ".*", "", std::make_shared<Listener>(Listener{this, Listener::Kind::Reply, 0, ""}));
  if (!sub) return sub.error();
  if (Connected()) {
    natsConnection_FlushTimeout(conn_->nc(), kFlushWaitMs);
    if (auto said = jetstream::Violation(conn_->nc(), "Subscription", name + ".*")) {
      natsSubscription_Destroy(*sub);
      Error err = jetstream::Refused(fmt::format("the answers' inbox {}.*", name), *said);
      log(diagnostics::Level::Error, err.text());
      return err;
    }
  }
  {
    std::lock_guard lock(mu_);
    inbox_ = name;
    replies_ = *sub;
  }
  expirer_ = std::thread([this] { expire(); });
  return Error();
}

void NatsBus::Stop() {
  {
    std::unique_lock gate(gate_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (conn_) {
    std::lock_guard lock(registry().mu);
    conn_->bus = nullptr;
  }
  std::map<std::uint64_t, Waiting> waiting;
  std::vector<natsSubscription*> subs;
  {
    std::lock_guard lock(mu_);
    ending_ = true;
    waiting.swap(waiting_);
    for (auto& [id, list] : subscriptions_) subs.insert(subs.end(), list.begin(), list.end());
    for (auto& [module, list] : served_) subs.insert(subs.end(), list.begin(), list.end());
    if (replies_ != nullptr) subs.push_back(replies_);
    subscriptions_.clear();
    served_.clear();
    replies_ = nullptr;
  }
  waitingChanged_.notify_all();
  if (expirer_.joinable()) expirer_.join();
  for (auto& [n, w] : waiting) w.done({true, "the bus stopped before the answer came"});
  // The connection closes first, which ends every subscription with it: an
  // unsubscription written from here would share the TLS link with the
  // library's reading thread, which OpenSSL does not allow.
  if (conn_) conn_->link->Close();
  for (natsSubscription* sub : subs) natsSubscription_Destroy(sub);
  std::unique_lock lock(completeMu_);
  completed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_ == 0; });
}

void NatsBus::onComplete(void* closure) {
  std::unique_ptr<Completion> done(static_cast<Completion*>(closure));
  NatsBus* bus = done->bus;
  // libnats frees the subscription once this returns: not while its reading
  // thread may still be handing the subscription a message.
  jetstream::WaitUntilReaderPassed(bus->conn_->nc());
  done.reset();
  std::lock_guard lock(bus->completeMu_);
  --bus->open_;
  bus->completed_.notify_all();
}

// ---- Events

Result<BusBackend::SubscriptionID> NatsBus::Subscribe(const std::string& pattern) {
  auto subjects = SubjectsOf(pattern);
  if (!subjects) return Fail(subjects.error());
  SubscriptionID id = 0;
  {
    std::lock_guard lock(mu_);
    if (ending_) return Fail(Error::New("the bus has stopped"));
    id = ++nextID_;
  }
  std::vector<natsSubscription*> made;
  auto listener = std::make_shared<Listener>(Listener{this, Listener::Kind::Event, id, ""});
  for (const std::string& subject : *subjects) {
    auto sub = subscribe(subject, "", listener);
    if (!sub) {
      for (natsSubscription* m : made) natsSubscription_Destroy(m);
      return Fail(sub.error());
    }
    made.push_back(*sub);
  }
  // Answered once the server has it: an event published after the answer
  // reaches the module.
  if (natsStatus s = natsConnection_FlushTimeout(conn_->nc(), kFlushWaitMs); s != NATS_OK) {
    for (natsSubscription* m : made) natsSubscription_Destroy(m);
    return Fail(Failed(s, fmt::format("subscribing to {}", pattern)));
  }
  for (const std::string& subject : *subjects) {
    if (auto said = jetstream::Violation(conn_->nc(), "Subscription", subject)) {
      for (natsSubscription* m : made) natsSubscription_Destroy(m);
      Error err = jetstream::Refused(fmt::format("subscribing to {}", pattern), *said);
      log(diagnostics::Level::Error, err.text());
      return Fail(err);
    }
  }
  std::lock_guard lock(mu_);
  subscriptions_[id] = std::move(made);
  return id;
}

// An unknown or already ended id is ignored. The list is moved out under the lock, so two calls at
// once cannot destroy the same subscription twice.
void NatsBus::Unsubscribe(SubscriptionID id) {
  std::vector<natsSubscription*> subs;
  {
    std::lock_guard lock(mu_);
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return;
    subs = std::move(it->second);
    subscriptions_.erase(it);
  }
  endSubscriptions(subs);
}

Error NatsBus::Publish(const BusEvent& event) {
  if (Error err = CheckTopic(event.topic)) return err;
  if (Reserved(event.topic)) {
    return Error::New(fmt::format("the topic {} is where asks travel, and takes no event", event.topic));
  }
  for (const auto& [name, value] : event.headers) {
    if (!HeaderName(name) || !HeaderValue(value) || name == kNodeHeader) {
      return Error::New(fmt::format("the header {} cannot travel with an event", name));
    }
  }
  // libnats would keep it for after a reconnect, and send it late.
  if (!Connected()) return jetstream::ErrNoResponders;
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, event.topic.c_str(), nullptr, event.body.data(),
                                static_cast<int>(event.body.size()));
  if (s == NATS_OK && !event.node.empty()) s = natsMsgHeader_Set(msg, kNodeHeader, event.node.c_str());
  for (const auto& [name, value] : event.headers) {
    if (s == NATS_OK) s = natsMsgHeader_Set(msg, name.c_str(), value.c_str());
  }
  if (s == NATS_OK) s = natsConnection_PublishMsg(conn_->nc(), msg);
  natsMsg_Destroy(msg);
  if (s != NATS_OK) return Failed(s, fmt::format("publishing on {}", event.topic));
  // A publication the server refuses is told to the publisher, after a
  // round trip.
  return refusal(event.topic, "publishing on " + event.topic);
}

Error NatsBus::refusal(const std::string& subject, const std::string& doing) {
  bool known;
  {
    std::lock_guard lock(permittedMu_);
    known = permitted_.contains(subject);
  }
  if (known) {
    // Refused since (the server's permissions reloaded): told from the
    // next publication on, the one refused having been logged.
    if (auto said = jetstream::Violation(conn_->nc(), "Publish", subject)) {
      std::lock_guard lock(permittedMu_);
      permitted_.erase(subject);
      return jetstream::Refused(doing, *said);
    }
    return Error();
  }
  // The first publication on a subject waits for the server's word.
  Error err = jetstream::RefusedPublish(conn_->nc(), subject, doing, kFlushWaitMs);
  if (!err && Connected()) {
    std::lock_guard lock(permittedMu_);
    if (permitted_.size() >= kMostPermitted) permitted_.clear();
    permitted_.insert(subject);
  }
  return err;
}

void NatsBus::onEvent(SubscriptionID id, natsMsg* msg) {
  BusEvent event;
  event.topic = natsMsg_GetSubject(msg);
  // An empty body may come as a null pointer, which must not reach `assign`.
  const char* data = natsMsg_GetData(msg);
  event.body.assign(data != nullptr ? data : "", static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  const char** keys = nullptr;
  int count = 0;
  // A message without headers gives another status and simply leaves `headers` empty.
  if (natsMsgHeader_Keys(msg, &keys, &count) == NATS_OK) {
    for (int i = 0; i < count; ++i) {
      const char* value = nullptr;
      if (natsMsgHeader_Get(msg, keys[i], &value) != NATS_OK) continue;
      if (std::strcmp(keys[i], kNodeHeader) == 0) {
        event.node = value;
      } else {
        event.headers[keys[i]] = value;
      }
    }
    // The array is the caller's to free, while the names in it belong to the message.
    std::free(static_cast<void*>(keys));
  }
  hooks_.event(id, std::move(event));
}

// ---- Asks served here

Error NatsBus::Serve(const std::string& module) {
  // A name such as "*" would serve every module's asks.
  if (!NameToken(module)) {
    Error err = Error::New(
        fmt::format("the asks of the module {} are not served: a module's name on the bus is made "
                    "of ASCII letters, digits, '_' and '-'",
                    module));
    log(diagnostics::Level::Error, err.text());
    return err;
  }
  std::vector<natsSubscription*> made;
  auto listener = std::make_shared<Listener>(Listener{this, Listener::Kind::Ask, 0, module});
  for (auto [subject, queue] :
       {std::pair{ServedAnywhere(module), QueueOf(module)}, std::pair{ServedOn(node_, module), std::string()}}) {
    auto sub = subscribe(subject, queue, listener);
    if (!sub) {
      for (natsSubscription* m : made) natsSubscription_Destroy(m);
      return sub.error();
    }
    made.push_back(*sub);
  }
  // Confirmed when the server is there; while it is away the library sends
  // the subscriptions when it comes back, and a module's start must not wait.
  if (conn_->link->Connected()) {
    if (natsStatus s = natsConnection_FlushTimeout(conn_->nc(), kFlushWaitMs); s != NATS_OK) {
      log(diagnostics::Level::Error, fmt::format("serving the asks of {}: {}", module, Failed(s, "flush").text()));
    }
    for (const std::string& subject : {ServedAnywhere(module), ServedOn(node_, module)}) {
      if (auto said = jetstream::Violation(conn_->nc(), "Subscription", subject)) {
        for (natsSubscription* m : made) natsSubscription_Destroy(m);
        Error err = jetstream::Refused(fmt::format("serving the asks of {}", module), *said);
        log(diagnostics::Level::Error, err.text());
        return err;
      }
    }
  }
  std::vector<natsSubscription*> old;
  {
    std::lock_guard lock(mu_);
    if (ending_) {
      old = std::move(made);
    } else {
      old = std::move(served_[module]);
      served_[module] = std::move(made);
    }
  }
  endSubscriptions(old);
  return Error();
}

void NatsBus::Unserve(const std::string& module) {
  std::vector<natsSubscription*> subs;
  {
    std::lock_guard lock(mu_);
    auto it = served_.find(module);
    if (it == served_.end()) return;
    subs = std::move(it->second);
    served_.erase(it);
  }
  endSubscriptions(subs);
}

void NatsBus::onAsk(const std::string& module, natsMsg* msg) {
  const char* subject = natsMsg_GetSubject(msg);
  const char* replyTo = natsMsg_GetReply(msg);
  if (replyTo == nullptr || *replyTo == '\0') {
    log(diagnostics::Level::Warn, fmt::format("an ask on {} came without a subject to answer on: dropped", subject));
    return;
  }
  auto answer = [conn = conn_, reply = std::string(replyTo)](const AskOutcome& outcome) {
    natsMsg* out = nullptr;
    natsStatus s = natsMsg_Create(&out, reply.c_str(), nullptr, outcome.text.data(),
                                  static_cast<int>(outcome.text.size()));
    if (s == NATS_OK && outcome.failed) s = natsMsgHeader_Set(out, kFailedHeader, "true");
    if (s == NATS_OK) s = natsConnection_PublishMsg(conn->nc(), out);
    natsMsg_Destroy(out);
    (void)s;  // the asker hears of a lost answer by its own time-out
  };
  auto asked = ParseAskSubject(subject);
  if (!asked) {
    answer({true, asked.error().text()});
    return;
  }
  if (asked->module != module || (!asked->node.empty() && asked->node != node_)) {
    answer({true, fmt::format("the ask's subject {} is not one the module {} is served on here", subject, module)});
    return;
  }
  IncomingAsk in;
  in.module = std::move(asked->module);
  in.tool = std::move(asked->tool);
  in.caller = std::move(asked->caller);
  const char* data = natsMsg_GetData(msg);
  in.body.assign(data != nullptr ? data : "", static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  if (in.body.empty()) in.body = "null";
  hooks_.ask(std::move(in), std::move(answer));
}

// ---- Asks made here

void NatsBus::Ask(const std::string& module, const std::string& tool, const std::string& node, const std::string& asker,
                  const std::string& body, AskDone done) {
  auto subject = AskSubject(module, tool, node, node_, asker);
  if (!subject) {
    done({true, subject.error().text()});
    return;
  }
  if (!Connected()) {
    done({true, jetstream::ErrNoResponders.text()});
    return;
  }
  std::uint64_t n = 0;
  std::string reply;
  {
    std::lock_guard lock(mu_);
    if (ending_) {
      done({true, "the bus has stopped"});
      return;
    }
    n = ++nextAsk_;
    reply = fmt::format("{}.{}", inbox_, n);
    // The expirer is not woken: every deadline is the same wait from now,
    // so none falls before the time the expirer already wakes at.
    waiting_[n] = Waiting{std::move(done), std::chrono::steady_clock::now() + options_.AskWait};
  }
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, subject->c_str(), reply.c_str(), body.data(), static_cast<int>(body.size()));
  if (s == NATS_OK) s = natsConnection_PublishMsg(conn_->nc(), msg);
  natsMsg_Destroy(msg);
  Error err;
  if (s != NATS_OK) {
    err = Failed(s, fmt::format("asking on {}", *subject));
  } else {
    // An ask the server refused is never answered: told at once, after a
    // round trip, rather than at the end of its wait.
    err = refusal(*subject, fmt::format("the ask of {}.{}", module, tool));
    if (!err) return;
  }
  AskDone late;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(n);
    if (it == waiting_.end()) return;  // answered or expired meanwhile
    late = std::move(it->second.done);
    waiting_.erase(it);
  }
  late({true, err.text()});
}

void NatsBus::onReply(natsMsg* msg) {
  std::string_view subject = natsMsg_GetSubject(msg);
  std::uint64_t n = 0;
  std::string_view number = subject.substr(subject.rfind('.') + 1);
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc() || end != number.data() + number.size()) return;
  AskDone done;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(n);
    if (it == waiting_.end()) return;  // given up on already
    done = std::move(it->second.done);
    waiting_.erase(it);
  }
  if (natsMsg_IsNoResponders(msg)) {
    done({true, jetstream::ErrNoResponders.text()});
    return;
  }
  const char* failed = nullptr;
  AskOutcome outcome;
  outcome.failed = natsMsgHeader_Get(msg, kFailedHeader, &failed) == NATS_OK;
  const char* data = natsMsg_GetData(msg);
  outcome.text.assign(data != nullptr ? data : "", static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  done(std::move(outcome));
}

bool NatsBus::Connected() const { return conn_ && conn_->link->Connected(); }

std::uint64_t NatsBus::Reconnects() const { return conn_ ? conn_->link->Times().Reconnects() : 0; }

std::chrono::nanoseconds NatsBus::Disconnected() const {
  return conn_ ? conn_->link->Times().Disconnected() : std::chrono::nanoseconds(0);
}

std::string NatsBus::ConnectedUrl() const { return conn_ ? conn_->link->ConnectedUrl() : ""; }

// Answers sent while the link is down would be lost, so the waiting asks fail now instead of
// sitting out their time. An answer that still arrives finds no entry and is dropped.
void NatsBus::onDisconnected() {
  std::map<std::uint64_t, Waiting> waiting;
  {
    std::lock_guard lock(mu_);
    waiting.swap(waiting_);
  }
  for (auto& [n, w] : waiting) w.done({true, "the bus lost its server before the answer came"});
}

void NatsBus::expire() {
  std::unique_lock lock(mu_);
  while (!ending_) {
    auto now = std::chrono::steady_clock::now();
    std::vector<AskDone> due;
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.deadline <= now) {
        due.push_back(std::move(it->second.done));
        it = waiting_.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    if (!due.empty()) {
      lock.unlock();
      std::string why = stdio::NotAnswered(wire::kAsk, options_.AskWait);
      for (auto& d : due) d({true, why});
      lock.lock();
      continue;
    }
    // With nothing waiting it wakes one wait from now: an ask made after
    // this has its deadline no earlier, so Ask need not wake it.
    if (next == std::chrono::steady_clock::time_point::max()) next = now + options_.AskWait;
    waitingChanged_.wait_until(lock, next);
  }
}

}  // namespace orvel::node::natsbus
