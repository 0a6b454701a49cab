// The runtime: modules and their greeting, the requests of modules, the
// runtime's own requests with their answers, the bus and the test API.
#include "orvel-node/runtime.h"

#include <algorithm>
#include <unistd.h>

#include <fmt/format.h>

#include "orvel-node/outbox.h"
#include "sdk/calladdress/calladdress.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"
#include "sdk/stdio/bus.h"

namespace orvel::node {

namespace {

constexpr std::string_view kProtocolVersion = "2025-03-26";

// A one-shot hand-over of a value between threads.
template <class T>
class Handover {
 public:
  void Give(T value) {
    std::lock_guard lock(mu_);
    if (value_) return;
    value_ = std::move(value);
    cv_.notify_all();
  }
  std::optional<T> Await(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

bool OverPayload(std::size_t valueBytes) { return valueBytes + kHeaderRoom > kMaxPayload; }

// The text of a tool's answer: its first content entry's text and "isError".
std::optional<CallAnswer> DecodeToolAnswer(std::string_view result) {
  auto obj = json::RawObject::Split(result);
  if (!obj) return std::nullopt;
  CallAnswer out;
  if (json::Member(*obj, "isError", out.isError)) return std::nullopt;
  auto content = obj->Find("content");
  if (!content || json::KindOf(*content) != json::Kind::Array) return std::nullopt;
  auto entries = json::RawArray::Split(*content);
  if (!entries) return std::nullopt;
  if (!entries->elements().empty()) {
    auto first = json::RawObject::Split(entries->elements().front());
    if (!first || json::Member(*first, "text", out.text)) return std::nullopt;
  }
  return out;
}

std::string ToolsCallParams(std::string_view tool, std::string_view arguments, std::string_view caller) {
  std::string p = "{";
  bool first = true;
  if (!caller.empty()) {
    json::WriteKey(p, "_meta", first);
    p += "{\"orvel/caller\":" + json::Quoted(caller) + "}";
  }
  if (!arguments.empty() && !json::IsNullOrEmpty(arguments)) {
    json::WriteKey(p, "arguments", first);
    p += arguments;
  }
  json::WriteKey(p, "name", first);
  json::WriteString(p, tool);
  p += '}';
  return p;
}

std::string ChangeParams(std::string_view watch, std::string_view state, const Change& c) {
  std::string p = fmt::format(R"({{"change":{{"current":{},"key":{},"op":{},"revision":{},"state":{})",
                              c.Current ? "true" : "false", json::Quoted(c.Key), json::Quoted(c.Op), c.Revision,
                              json::Quoted(state));
  if (c.Op == "put") p += ",\"value\":" + (c.Value.empty() ? std::string("null") : c.Value);
  p += "},\"watch\":" + json::Quoted(watch) + "}";
  return p;
}

std::string EventParams(std::string_view topic, std::string_view body,
                        const std::map<std::string, std::string>& headers, std::string_view node) {
  std::string p = "{\"envelope\":{\"body\":";
  p += body.empty() ? std::string_view("null") : body;
  if (!headers.empty()) p += ",\"headers\":" + json::Write(json::Value(headers));
  p += ",\"key\":" + json::Quoted(topic) + ",\"node\":" + json::Quoted(node) + "}}";
  return p;
}

// A short excerpt of a line for messages.
std::string Excerpt(std::string_view text) {
  constexpr std::size_t kMost = 200;
  if (text.size() <= kMost) return std::string(text);
  return std::string(text.substr(0, kMost)) + "...";
}

}  // namespace

struct Runtime::Module {
  explicit Module(std::string n) : name(std::move(n)), outbox([this](std::string_view l) { return pipes->Send(l); }) {}

  const std::string name;
  // Set before the outbox starts; dropped only once the outbox has closed.
  std::unique_ptr<ModulePipes> pipes;
  Outbox outbox;
  std::atomic<bool> ended{false};
  std::mutex stopMu;  // serialises Stop and the runtime's end

  // Under modulesMu_.
  std::vector<std::string> patterns;
  std::vector<std::string> tools;
  std::vector<KeptStates::WatchID> watches;

  // Under recordMu_.
  std::vector<SentRequest> sent;
  std::unordered_map<std::string, std::size_t> sentAt;
};

// ---- Life of the runtime

Runtime::Runtime(Options options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : SteadyClock()),
      states_(clock_) {
  if (options_.onChange) states_.Observe(options_.onChange);
  if (options_.clock == nullptr) {
    states_.SetDeadlineHook([this] {
      std::lock_guard lock(sweepMu_);
      sweepPoked_ = true;
      sweepCv_.notify_one();
    });
    sweeper_ = std::thread([this] { sweep(); });
  }
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(sweepMu_);
    stopping_ = true;
    sweepCv_.notify_one();
  }
  if (sweeper_.joinable()) sweeper_.join();
  std::vector<std::shared_ptr<Module>> all;
  {
    std::lock_guard lock(modulesMu_);
    for (auto& [name, m] : modules_) all.push_back(m);
  }
  for (auto& m : all) {
    endModule(m, "the runtime stops");
    m->outbox.Close();
  }
  // Dropping the pipes ends in-process sessions, terminates children and
  // joins the reading threads: nothing calls into the runtime afterwards.
  for (auto& m : all) {
    std::lock_guard stop(m->stopMu);
    m->pipes.reset();
  }
  std::lock_guard lock(modulesMu_);
  modules_.clear();
}

void Runtime::sweep() {
  for (;;) {
    std::optional<Clock::Instant> next = states_.NextExpiry();
    {
      std::unique_lock lock(sweepMu_);
      auto woken = [&] { return sweepPoked_ || stopping_; };
      if (!woken()) {
        if (next) {
          sweepCv_.wait_until(lock, *next, woken);
        } else {
          sweepCv_.wait(lock, woken);
        }
      }
      if (stopping_) return;
      sweepPoked_ = false;
    }
    states_.ExpireDue();
  }
}

void Runtime::logLine(std::string_view text) {
  if (options_.log) {
    options_.log(text);
    return;
  }
  std::string line = fmt::format("[orvel-node] {}\n", text);
  std::string_view rest(line);
  while (!rest.empty()) {
    ssize_t n = ::write(2, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Runtime::progress() {
  std::lock_guard lock(progressMu_);
  ++progressed_;
  progressCv_.notify_all();
}

bool Runtime::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::unique_lock lock(progressMu_);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      lock.unlock();
      return done();
    }
    const std::uint64_t seen = progressed_;
    progressCv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                           [&] { return progressed_ != seen; });
  }
}

// ---- Modules

Error Runtime::AttachInProcess(const std::string& name, ModulePipes::Serve serve) {
  return attach(name, [&](ModulePipes::LineSink sink) { return ModulePipes::InProcess(serve, std::move(sink)); });
}

Error Runtime::Start(const std::string& name, const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = env;
  all["ORVEL_SERVED_MODULE"] = name;
  return attach(name,
                [&](ModulePipes::LineSink sink) { return ModulePipes::Spawn(path, args, all, std::move(sink)); });
}

Error Runtime::attach(const std::string& name,
                      const std::function<Result<std::unique_ptr<ModulePipes>>(ModulePipes::LineSink)>& open) {
  if (name.empty() || name.find('.') != std::string::npos) {
    return Error::New(fmt::format("{} is not a module name: one token, no '.'", gofmt::Quote(name)));
  }
  auto m = std::make_shared<Module>(name);
  {
    std::lock_guard lock(modulesMu_);
    if (modules_.contains(name)) return Error::New(fmt::format("the module {} is attached already", name));
    modules_[name] = m;
  }
  std::weak_ptr<Module> weak = m;
  ModulePipes::LineSink sink;
  sink.line = [this, weak](std::string line) {
    if (auto self = weak.lock()) onLine(self, line);
    progress();
  };
  sink.ended = [this, weak] {
    auto self = weak.lock();
    if (!self) return;
    const bool first = !self->ended.load();
    endModule(self, "its output ended");
    if (first && options_.onEnded) options_.onEnded(self->name);
    progress();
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
  return greet(m);
}

Error Runtime::greet(const std::shared_ptr<Module>& m) {
  request(m, "initialize",
          fmt::format(R"({{"capabilities":{{}},"clientInfo":{{"name":"orvel-node","version":"1"}},"protocolVersion":{}}})",
                      json::Quoted(kProtocolVersion)),
          nullptr);
  m->outbox.Send(RequestLine("", "notifications/initialized", "{}"));
  auto listed = std::make_shared<Handover<Error>>();
  std::string id = request(m, "tools/list", "{}", [this, m, listed](const json::Raw& result, const std::optional<RpcError>& error) {
    if (error) {
      listed->Give(Error::New(fmt::format("the module {} did not list its tools: {}", m->name, error->message)));
      return;
    }
    std::vector<std::string> names;
    if (auto obj = json::RawObject::Split(result)) {
      if (auto tools = obj->Find("tools"); tools && json::KindOf(*tools) == json::Kind::Array) {
        if (auto list = json::RawArray::Split(*tools)) {
          for (std::string_view t : list->elements()) {
            auto tobj = json::RawObject::Split(t);
            std::string name;
            if (tobj && !json::Member(*tobj, "name", name)) names.push_back(std::move(name));
          }
        }
      }
    }
    {
      std::lock_guard lock(modulesMu_);
      m->tools = std::move(names);
    }
    listed->Give(Error());
  });
  auto got = listed->Await(options_.greeting);
  if (!got) {
    std::lock_guard lock(pendingMu_);
    pending_.erase(id);
    return Error::New(fmt::format("the module {} did not answer tools/list in {}", m->name,
                                  gofmt::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(options_.greeting))));
  }
  return *got;
}

std::shared_ptr<Runtime::Module> Runtime::find(const std::string& name) {
  std::lock_guard lock(modulesMu_);
  auto it = modules_.find(name);
  return it == modules_.end() ? nullptr : it->second;
}

bool Runtime::Running(const std::string& module) {
  auto m = find(module);
  return m != nullptr && !m->ended;
}

std::vector<std::string> Runtime::Tools(const std::string& module) {
  std::lock_guard lock(modulesMu_);
  auto it = modules_.find(module);
  return it == modules_.end() ? std::vector<std::string>() : it->second->tools;
}

Error Runtime::Stop(const std::string& name) {
  auto m = find(name);
  if (!m) return Error::New(fmt::format("no module {} is attached", name));
  Error err;
  {
    std::lock_guard stop(m->stopMu);
    if (!m->pipes) return Error::New(fmt::format("no module {} is attached", name));
    m->pipes->CloseInput();
    err = m->pipes->Wait();
    endModule(m, "it was stopped");
    m->outbox.Close();
    m->pipes.reset();
  }
  std::lock_guard lock(modulesMu_);
  if (auto it = modules_.find(name); it != modules_.end() && it->second == m) modules_.erase(it);
  return err;
}

void Runtime::endModule(const std::shared_ptr<Module>& m, const std::string& why) {
  if (m->ended.exchange(true)) return;
  std::vector<KeptStates::WatchID> watches;
  {
    std::lock_guard lock(modulesMu_);
    watches.swap(m->watches);
    m->patterns.clear();
  }
  for (auto w : watches) states_.Unwatch(w);
  std::vector<AnswerHandler> waiting;
  {
    std::lock_guard lock(pendingMu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.module == m->name) {
        if (it->second.onAnswer) waiting.push_back(std::move(it->second.onAnswer));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const std::optional<RpcError> gone =
      RpcError{kCodeFailed, fmt::format("no responders: the module {} ended before it answered ({})", m->name, why)};
  for (auto& handle : waiting) handle("", gone);
}

// ---- Lines of a module

void Runtime::onLine(const std::shared_ptr<Module>& m, std::string_view text) {
  auto line = DecodeLine(text);
  if (!line) {
    logLine(fmt::format("the module {} wrote a line that is not a message: {}", m->name, Excerpt(text)));
    return;
  }
  if (!line->method.empty()) {
    // Notifications ask nothing of the runtime.
    if (!line->id.empty()) handleRequest(m, line->id, line->method, line->params);
    return;
  }
  auto id = json::DecodeString(line->id);
  if (line->id.empty() || json::KindOf(line->id) != json::Kind::String || !id) {
    logLine(fmt::format("the module {} answered with an id that is not a string: {}", m->name, Excerpt(text)));
    return;
  }
  onAnswer(m, *id, line->result, line->error);
}

void Runtime::onAnswer(const std::shared_ptr<Module>& m, const std::string& id, const json::Raw& result,
                       const std::optional<RpcError>& error) {
  AnswerHandler handle;
  {
    std::lock_guard lock(pendingMu_);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.module != m->name) {
      if (!m->ended) logLine(fmt::format("the module {} answered {}, which nobody waits for", m->name, id));
      return;
    }
    handle = std::move(it->second.onAnswer);
    pending_.erase(it);
  }
  {
    std::lock_guard lock(recordMu_);
    if (auto at = m->sentAt.find(id); at != m->sentAt.end()) {
      SentRequest& s = m->sent[at->second];
      s.answered = true;
      s.result = result;
      s.error = error;
    }
  }
  if (handle) handle(result, error);
}

std::string Runtime::request(const std::shared_ptr<Module>& m, std::string_view method, std::string_view params,
                             AnswerHandler onAnswer) {
  std::string id = fmt::format("node-{}", ++nextID_);
  {
    std::lock_guard lock(recordMu_);
    m->sentAt[id] = m->sent.size();
    m->sent.push_back(SentRequest{id, std::string(method), std::string(params), false, "", std::nullopt});
  }
  {
    std::lock_guard lock(pendingMu_);
    pending_[id] = Pending{m->name, onAnswer};
  }
  // endModule marks the module ended before it fails what is pending, so a
  // request that slipped in after that is taken back here.
  if (m->ended) {
    bool mine = false;
    {
      std::lock_guard lock(pendingMu_);
      mine = pending_.erase(id) > 0;
    }
    if (mine && onAnswer) onAnswer("", RpcError{kCodeFailed, fmt::format("no responders: the module {} has ended", m->name)});
    return id;
  }
  m->outbox.Send(RequestLine(id, method, params));
  return id;
}

void Runtime::send(const Reply& reply, std::string line) {
  if (reply.fault && reply.fault->kind == Fault::Kind::Drop) return;
  if (reply.fault && reply.fault->kind == Fault::Kind::Delay) {
    reply.module->outbox.SendAfter(std::move(line), reply.fault->delay);
    return;
  }
  reply.module->outbox.Send(std::move(line));
}

void Runtime::answer(const Reply& reply, std::string_view result) { send(reply, ResultLine(reply.id, result)); }

void Runtime::refuse(const Reply& reply, std::int64_t code, std::string_view message) {
  send(reply, ErrorLine(reply.id, code, message));
}

void Runtime::handleRequest(const std::shared_ptr<Module>& m, const json::Raw& id, const std::string& method,
                            const json::Raw& params) {
  Reply reply{m, id, faults_.Take(m->name, method)};
  if (reply.fault && reply.fault->kind == Fault::Kind::Refuse) {
    m->outbox.Send(ErrorLine(id, reply.fault->code, reply.fault->text));
    return;
  }
  auto obj = json::RawObject::Split(json::IsNullOrEmpty(params) ? std::string_view("{}") : std::string_view(params));
  if (!obj) {
    refuse(reply, kCodeInvalidParams, fmt::format("{} carries params that are not an object", method));
    return;
  }
  if (method == "orvel/state.get" || method == "orvel/state.keys" || method == "orvel/state.create" ||
      method == "orvel/state.update" || method == "orvel/state.delete") {
    stateRequest(reply, method, *obj);
  } else if (method == "orvel/state.watch") {
    watchRequest(reply, *obj);
  } else if (method == "orvel/subscribe") {
    std::string pattern;
    if (json::Member(*obj, "pattern", pattern) || pattern.empty()) {
      refuse(reply, kCodeInvalidParams, "orvel/subscribe names no pattern");
      return;
    }
    {
      std::lock_guard lock(modulesMu_);
      m->patterns.push_back(std::move(pattern));
    }
    answer(reply, "{}");
  } else if (method == "orvel/ask") {
    askRequest(reply, *obj);
  } else if (method == "orvel/seat.publish") {
    publishRequest(reply, *obj);
  } else if (method == "ping") {
    answer(reply, "{}");
  } else {
    refuse(reply, kCodeNoMethod, "no " + method);
  }
}

// ---- Kept states

std::string Runtime::qualify(const std::shared_ptr<Module>& m, const std::string& state) const {
  if (state.find('.') != std::string::npos) return state;
  return m->name + "." + state;
}

void Runtime::stateRequest(const Reply& reply, const std::string& method, const json::RawObject& params) {
  const std::string verb = method.substr(std::string_view("orvel/state.").size());
  std::string state, key;
  if (json::Member(params, "state", state) || state.empty()) {
    refuse(reply, kCodeInvalidParams, method + " names no state");
    return;
  }
  if (verb != "keys" && (json::Member(params, "key", key) || key.empty())) {
    refuse(reply, kCodeInvalidParams, method + " names no key");
    return;
  }
  const std::string q = qualify(reply.module, state);
  if (verb == "get") {
    auto entry = states_.Get(q, key);
    if (!entry) {
      answer(reply, "null");
      return;
    }
    answer(reply, fmt::format(R"({{"key":{},"revision":{},"value":{}}})", json::Quoted(entry->Key), entry->Revision,
                              entry->Value));
    return;
  }
  if (verb == "keys") {
    std::string out = "[";
    for (const std::string& k : states_.Keys(q)) {
      if (out.size() > 1) out += ',';
      json::WriteString(out, k);
    }
    answer(reply, out + "]");
    return;
  }
  // Writes: only the state's own module writes it.
  const std::string owner = q.substr(0, q.find('.'));
  if (owner != reply.module->name) {
    refuse(reply, kCodeFailed,
           fmt::format("the state {} is kept by {}: {} may only read it", state, owner, reply.module->name));
    return;
  }
  if (verb == "delete") {
    (void)states_.Delete(q, key);
    answer(reply, "{}");
    return;
  }
  auto value = params.Find("value");
  if (!value) {
    refuse(reply, kCodeInvalidParams, method + " carries no value");
    return;
  }
  if (OverPayload(value->size())) {
    refuse(reply, kCodeFailed, kPayloadExceeded);
    return;
  }
  Result<std::uint64_t> written = 0;
  if (verb == "create") {
    std::optional<std::chrono::seconds> ttl;
    if (auto t = params.Find("ttl_seconds"); t && !json::IsNullOrEmpty(*t)) {
      auto seconds = json::DecodeInt64(*t);
      if (!seconds || *seconds < 1) {
        refuse(reply, kCodeInvalidParams, "orvel/state.create: ttl_seconds must be a whole number of seconds, at least 1");
        return;
      }
      ttl = std::chrono::seconds(*seconds);
    }
    written = states_.Create(q, key, std::string(*value), ttl);
  } else {
    auto r = params.Find("revision");
    Result<std::uint64_t> revision = Fail(Error::New("no revision"));
    if (r && !json::IsNullOrEmpty(*r)) revision = json::DecodeUint64(*r);
    if (!revision) {
      refuse(reply, kCodeInvalidParams, "orvel/state.update carries no revision");
      return;
    }
    written = states_.Update(q, key, std::string(*value), *revision);
  }
  if (!written) {
    refuse(reply, kCodeChanged, written.error().text());
    return;
  }
  answer(reply, fmt::format(R"({{"revision":{}}})", *written));
}

void Runtime::watchRequest(const Reply& reply, const json::RawObject& params) {
  auto watch = json::DecodeString(reply.id);
  if (json::KindOf(reply.id) != json::Kind::String || !watch) {
    refuse(reply, kCodeInvalidParams, "orvel/state.watch needs a string id: it names the watch");
    return;
  }
  std::string state, key;
  if (json::Member(params, "state", state) || state.empty()) {
    refuse(reply, kCodeInvalidParams, "orvel/state.watch names no state");
    return;
  }
  if (json::Member(params, "key", key)) {
    refuse(reply, kCodeInvalidParams, "orvel/state.watch: the key is not a string");
    return;
  }
  std::weak_ptr<Module> weak = reply.module;
  auto id = states_.Watch(
      qualify(reply.module, state), key,
      [this, weak, watch = *watch, state](const Change& c) {
        auto m = weak.lock();
        if (m && !m->ended) request(m, "orvel/state", ChangeParams(watch, state, c), nullptr);
      },
      [this, &reply] { answer(reply, "{}"); });
  bool keep = false;
  {
    std::lock_guard lock(modulesMu_);
    if (!reply.module->ended) {
      reply.module->watches.push_back(id);
      keep = true;
    }
  }
  if (!keep) states_.Unwatch(id);
}

Result<std::uint64_t> Runtime::Put(const std::string& state, const std::string& key, std::string_view value,
                                   std::optional<std::chrono::seconds> ttl) {
  auto v = json::Parse(value);
  if (!v) return Fail(Error::New(fmt::format("the value for {} in the state {} is not JSON: {}", key, state, v.error().text())));
  value = json::TrimBlanks(value);
  if (OverPayload(value.size())) return Fail(Error::New(std::string(kPayloadExceeded)));
  return states_.Put(state, key, std::string(value), ttl);
}

Result<std::uint64_t> Runtime::Create(const std::string& state, const std::string& key, std::string_view value,
                                      std::optional<std::chrono::seconds> ttl) {
  auto v = json::Parse(value);
  if (!v) return Fail(Error::New(fmt::format("the value for {} in the state {} is not JSON: {}", key, state, v.error().text())));
  value = json::TrimBlanks(value);
  if (OverPayload(value.size())) return Fail(Error::New(std::string(kPayloadExceeded)));
  return states_.Create(state, key, std::string(value), ttl);
}

Result<std::uint64_t> Runtime::Update(const std::string& state, const std::string& key, std::string_view value,
                                      std::uint64_t revision) {
  auto v = json::Parse(value);
  if (!v) return Fail(Error::New(fmt::format("the value for {} in the state {} is not JSON: {}", key, state, v.error().text())));
  value = json::TrimBlanks(value);
  if (OverPayload(value.size())) return Fail(Error::New(std::string(kPayloadExceeded)));
  return states_.Update(state, key, std::string(value), revision);
}

std::optional<std::uint64_t> Runtime::Delete(const std::string& state, const std::string& key) {
  return states_.Delete(state, key);
}

std::optional<StoredEntry> Runtime::Get(const std::string& state, const std::string& key) {
  return states_.Get(state, key);
}

std::vector<std::string> Runtime::Keys(const std::string& state) { return states_.Keys(state); }

void Runtime::ExpireDue() { states_.ExpireDue(); }

// ---- The bus

void Runtime::askRequest(const Reply& reply, const json::RawObject& params) {
  std::string key;
  if (json::Member(params, "key", key) || key.empty()) {
    refuse(reply, kCodeInvalidParams, "orvel/ask names no call address");
    return;
  }
  auto b = params.Find("body");
  const std::string body = b ? std::string(*b) : std::string("null");
  if (OverPayload(body.size())) {
    refuse(reply, kCodeFailed, kPayloadExceeded);
    return;
  }
  auto address = calladdress::Parse(key);
  if (!address) {
    refuse(reply, kCodeInvalidParams, address.error().text());
    return;
  }
  if (!address->Seat.empty()) {
    refuse(reply, kCodeFailed,
           fmt::format("no responders: no module on the node {} holds the seat {}", options_.node, address->Seat));
    return;
  }
  if (!address->Node.empty() && address->Node != options_.node) {
    refuse(reply, kCodeFailed,
           fmt::format("no responders: the node {} is not reached from the node {}", address->Node, options_.node));
    return;
  }
  auto target = find(address->Module);
  if (!target || target->ended) {
    refuse(reply, kCodeFailed,
           fmt::format("no responders: no module {} runs on the node {}", address->Module, options_.node));
    return;
  }
  // The tool as the module serves it: its own name, or the module's name,
  // "." and it (tools are often named "<module>.<verb>").
  std::string tool = address->Tool;
  {
    std::lock_guard lock(modulesMu_);
    const auto& served = target->tools;
    if (std::find(served.begin(), served.end(), tool) == served.end()) {
      std::string prefixed = address->Module + "." + tool;
      if (std::find(served.begin(), served.end(), prefixed) != served.end()) tool = std::move(prefixed);
    }
  }
  const std::string caller = options_.node + "." + reply.module->name;
  request(target, "tools/call", ToolsCallParams(tool, body, caller),
          [this, reply, targetName = target->name](const json::Raw& result, const std::optional<RpcError>& error) {
            if (error) {
              refuse(reply, kCodeFailed, error->message);
              return;
            }
            auto got = DecodeToolAnswer(result);
            if (!got) {
              refuse(reply, kCodeFailed, fmt::format("the module {} answered tools/call with no tool result", targetName));
              return;
            }
            if (got->isError) {
              refuse(reply, kCodeFailed, got->text);
              return;
            }
            // The tool's answer is JSON text; anything else travels as a string.
            std::string out = json::Parse(got->text) ? std::string(json::TrimBlanks(got->text)) : json::Quoted(got->text);
            if (OverPayload(out.size())) {
              refuse(reply, kCodeFailed, kPayloadExceeded);
              return;
            }
            answer(reply, out);
          });
}

void Runtime::publishRequest(const Reply& reply, const json::RawObject& params) {
  Publication p;
  p.module = reply.module->name;
  if (json::Member(params, "subject", p.subject) || p.subject.empty()) {
    refuse(reply, kCodeInvalidParams, "orvel/seat.publish names no subject");
    return;
  }
  if (json::Member(params, "id", p.id)) {
    refuse(reply, kCodeInvalidParams, "orvel/seat.publish: the id is not a string");
    return;
  }
  auto b = params.Find("body");
  p.body = b ? std::string(*b) : std::string("null");
  if (OverPayload(p.body.size())) {
    refuse(reply, kCodeFailed, kPayloadExceeded);
    return;
  }
  {
    std::lock_guard lock(recordMu_);
    publications_.push_back(p);
    if (options_.onPublication) options_.onPublication(p);
  }
  deliver(p.subject, p.body, {}, options_.node);
  answer(reply, "{}");
}

void Runtime::deliver(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
                      const std::string& node) {
  std::vector<std::shared_ptr<Module>> to;
  {
    std::lock_guard lock(modulesMu_);
    for (const auto& [name, m] : modules_) {
      if (m->ended) continue;
      for (const std::string& pattern : m->patterns) {
        if (stdio::TopicMatches(pattern, topic)) {
          to.push_back(m);
          break;
        }
      }
    }
  }
  if (to.empty()) return;
  const std::string params = EventParams(topic, body, headers, node);
  for (const auto& m : to) request(m, "orvel/event", params, nullptr);
}

Error Runtime::Publish(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
                       const std::string& node) {
  if (topic.empty()) return Error::New("an event needs a topic");
  auto v = json::Parse(body);
  if (!v) return Error::New(fmt::format("the body of an event on {} is not JSON: {}", topic, v.error().text()));
  body = json::TrimBlanks(body);
  if (OverPayload(body.size())) return Error::New(std::string(kPayloadExceeded));
  deliver(topic, body, headers, node.empty() ? options_.node : node);
  progress();
  return Error();
}

Result<CallAnswer> Runtime::CallTool(const std::string& module, const std::string& tool, std::string_view arguments,
                                     const std::string& caller, std::chrono::milliseconds timeout) {
  auto m = find(module);
  if (!m || m->ended) return Fail(Error::New(fmt::format("no module {} runs here", module)));
  arguments = json::TrimBlanks(arguments);
  if (!arguments.empty()) {
    auto v = json::Parse(arguments);
    if (!v || !v->is_object()) return Fail(Error::New(fmt::format("the arguments for {} are not a JSON object", tool)));
  }
  auto got = std::make_shared<Handover<Result<CallAnswer>>>();
  std::string id = request(m, "tools/call", ToolsCallParams(tool, arguments, caller),
                           [got, module](const json::Raw& result, const std::optional<RpcError>& error) {
                             if (error) {
                               got->Give(Fail(Error::New(error->message)));
                               return;
                             }
                             auto answer = DecodeToolAnswer(result);
                             if (!answer) {
                               got->Give(Fail(Error::New(
                                   fmt::format("the module {} answered tools/call with no tool result", module))));
                               return;
                             }
                             got->Give(std::move(*answer));
                           });
  auto answer = got->Await(timeout);
  if (!answer) {
    std::lock_guard lock(pendingMu_);
    pending_.erase(id);
    return Fail(Error::New(fmt::format("the module {} did not answer tools/call {} in {}", module, tool,
                                       gofmt::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout)))));
  }
  return *answer;
}

std::vector<Publication> Runtime::Publications() {
  std::lock_guard lock(recordMu_);
  return publications_;
}

std::size_t Runtime::PublicationCount() {
  std::lock_guard lock(recordMu_);
  return publications_.size();
}

std::vector<std::string> Runtime::Subscriptions(const std::string& module) {
  std::lock_guard lock(modulesMu_);
  auto it = modules_.find(module);
  return it == modules_.end() ? std::vector<std::string>() : it->second->patterns;
}

std::vector<SentRequest> Runtime::Sent(const std::string& module) {
  auto m = find(module);
  if (!m) return {};
  std::lock_guard lock(recordMu_);
  return m->sent;
}

// ---- Faults

void Runtime::RefuseNext(const std::string& method, int count, std::string text, std::int64_t code,
                         const std::string& module) {
  faults_.Add(method, module, count, Fault{Fault::Kind::Refuse, std::move(text), code, {}});
}

void Runtime::DelayNext(const std::string& method, int count, std::chrono::milliseconds delay,
                        const std::string& module) {
  faults_.Add(method, module, count, Fault{Fault::Kind::Delay, "", 0, delay});
}

void Runtime::DropNext(const std::string& method, int count, const std::string& module) {
  faults_.Add(method, module, count, Fault{Fault::Kind::Drop, "", 0, {}});
}

}  // namespace orvel::node
