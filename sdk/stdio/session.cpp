// The session's reader, its answers to the runtime's methods, and the
// module's own requests with their one-slot waits.
#include "sdk/stdio/internal/session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>

#include "sdk/base/instant.h"
#include "sdk/base/write_all.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/writer.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/internal/caller.h"
#include "sdk/stdio/internal/early_pass.h"
#include "sdk/stdio/internal/follower.h"
#include "sdk/stdio/internal/log.h"
#include "sdk/stdio/tasks.h"
#include "sdk/wire/codes.h"
#include "sdk/wire/declined.h"
#include "sdk/wire/line.h"
#include "sdk/wire/tools.h"
#include "sdk/wire/methods.h"

namespace orvel::stdio {

const Error ErrChanged = Error::New("the key was written by another writer first");
const char kNoSession[] = "before Serve: a bundle reaches the bus through the runtime that launched it";

namespace {

constexpr size_t kFirstBuffer = 1 << 20;   // 1 MiB
constexpr size_t kMostBuffer = 16 << 20;   // 16 MiB
constexpr size_t kReadAtMost = 64 * 1024;  // the most one read takes

std::mutex currentMu;

// Set on a tool call's task while it runs, so that its own requests to the
// runtime are known as waits that owe the output nothing.
thread_local Session* callingThrough = nullptr;
// Set on the reader's thread while it serves its session.
thread_local Session* readingFor = nullptr;
std::shared_ptr<Session> current;

Signal& ServedSignal() {
  static Signal* served = new Signal();
  return *served;
}

std::mutex logMu;
std::function<void(std::string_view)>& LogSink() {
  static auto* sink = new std::function<void(std::string_view)>();
  return *sink;
}

using Message = wire::Line;

// The longest error text a given-up watch's reason keeps.
constexpr size_t kMostReason = 300;

// `text` cut to at most `most` bytes at a character's start, with "…"
// telling that something was cut.
std::string Shortened(std::string_view text, size_t most) {
  if (text.size() <= most) return std::string(text);
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "\u2026";
  return out;
}

// The whole answer to "tools/call" for what the tool answered, written
// straight into one text.
std::string CallAnswer(const json::Raw& id, const Result<ToolAnswer>& out) {
  // A text the tool wrote itself is escaped from where it stands.
  std::string written;
  std::string_view text;
  if (!out) {
    text = out.error().text();
  } else if (const std::string* own = out->Text()) {
    text = *own;
  } else {
    written = out->Write();
    text = written;
  }
  return wire::ToolAnswerLine(id, text, !out);
}

// The call a tool runs with: its argument object (empty when the call
// carried none or it does not read as an object; a number no double holds
// reads as its text, Call::Arguments), or for a tool that reads it itself
// the object's text, and its proven caller.
Call CallOf(const Tool& tool, std::string caller, std::optional<json::RawObject> arguments) {
  Call call;
  call.Caller = std::move(caller);
  if (tool.ReadsArgumentText) {
    call.ArgumentText = std::move(arguments);
  } else if (arguments && !arguments->members().empty()) {
    // An empty object is what Arguments holds already.
    if (auto parsed = json::ParseHugeAsText(arguments->text()); parsed && parsed->is_object())
      call.Arguments = std::move(*parsed);
  }
  return call;
}

// The "inputSchema" of a tool in "tools/list".
json::Value InputSchema(const Tool& tool) {
  if (!tool.Input) return json::Value{{"type", "object"}, {"properties", json::Value::object()}};
  if (tool.Input->is_object() && !tool.Input->contains("type")) {
    return json::Value{{"type", "object"}, {"properties", *tool.Input}};
  }
  return *tool.Input;
}

std::string ResolveName(std::string name) {
  if (!name.empty()) return name;
  if (const char* env = std::getenv("ORVEL_SERVED_MODULE"); env != nullptr && *env != '\0') return env;
  return "bundle";
}

// Everything the reader knows while it runs.
class Reader {
 public:
  Reader(std::shared_ptr<Session> session, std::vector<Tool> tools)
      : session_(std::move(session)), tools_(std::make_shared<const std::vector<Tool>>(std::move(tools))) {
    for (const Tool& t : *tools_) byName_[t.Name] = &t;
    wire::ToolsList list;
    for (const Tool& t : *tools_) list.Tools.push_back({t.Description, json::Write(InputSchema(t)), t.Name});
    toolList_ = wire::EncodeToolsList(list);
  }

  void Handle(std::string_view line) {
    Message m;
    if (!wire::ReadLine(line, m, &readings_)) return;
    if (!m.method.empty() || m.id.empty()) {
      Request(m);
      return;
    }
    // An answer to one of the module's own requests: its id must be a string.
    auto id = json::DecodeString(m.id);
    if (!id || json::KindOf(m.id) != json::Kind::String) return;
    Incoming in;
    in.result = std::move(m.result);
    if (m.error) {
      in.isError = true;
      in.code = m.error->code;
      in.message = std::move(m.error->message);
    }
    session_->deliver(*id, std::move(in));
  }

 private:
  void Answer(const json::Raw& id, std::string_view result) { session_->say(wire::ResultLine(id, result)); }
  void AnswerError(const json::Raw& id, std::int64_t code, std::string_view message) {
    session_->say(wire::ErrorLine(id, code, message));
  }

  void Request(Message& m) {
    // Compared with each name's known length.
    const std::string_view method = m.method;
    if (method == wire::kInitialize) {
      Answer(m.id, wire::EncodeInitializeResult({R"({"tools":{}})", std::string(wire::kProtocolVersion),
                                                 wire::PeerInfo{session_->name(), "1"}}));
    } else if (method == wire::kToolsList) {
      Answer(m.id, toolList_);
    } else if (method == wire::kToolsCall) {
      ToolsCall(m);
    } else if (method == wire::kPing) {
      if (!m.id.empty()) Answer(m.id, "{}");
    } else if (method == wire::kInitialized) {
      // Nothing enforces the handshake.
    } else if (method == wire::kStateChange) {
      StateChangeArrived(m);
    } else if (method == wire::kProvision) {
      auto params = m.Params();
      std::string watch = params ? wire::ReadWatchNamed(*params).Watch : "";
      AnswerError(m.id, wire::kCodeInvalidParams, session_->noWatch(wire::kProvision, watch));
    } else if (method == wire::kLog) {
      AnswerError(m.id, wire::kCodeInvalidParams, "orvel/log names no watch of this bundle");
    } else if (method == wire::kWork) {
      WorkArrived(m);
    } else if (method == wire::kProof) {
      auto params = m.Params();
      std::string subject = params ? wire::ReadProofParams(*params).Subject : "";
      auto self = session_;
      json::Raw id = m.id;
      Tasks::Go([self, id, subject] {
        self->say(wire::ErrorLine(id, wire::kCodeFailed, "nothing here answers " + subject));
      });
    } else if (method == wire::kEvent) {
      EventArrived(m);
    } else if (!m.id.empty()) {
      AnswerError(m.id, wire::kCodeNoMethod, "no " + m.method);
    }
  }

  void ToolsCall(Message& m) {
    // Members of the line's own reading: splitting them reads nothing again.
    wire::ToolsCallRead read = wire::ReadToolsCall(m.Params());
    const std::string& name = read.Name;
    std::optional<json::RawObject>& arguments = read.Arguments;
    auto found = byName_.find(name);
    if (found == byName_.end()) {
      AnswerError(m.id, wire::kCodeInvalidParams, fmt::format("{} has no tool {}", session_->name(), name));
      return;
    }
    const Tool* tool = found->second;
    std::string caller = provenCaller(read.Caller);
    std::optional<Call> call;
    if (tool->Quick) {
      // Answered here when the tool can tell from memory, so the call costs
      // no task and its answer leaves with the others of this read.
      call = CallOf(*tool, std::move(caller), std::move(arguments));
      if (auto out = quickAs(*tool, *call)) {
        session_->say(CallAnswer(m.id, *out));
        return;
      }
    }
    auto self = session_;
    session_->owe();
    // The line's reading goes with the call.
    readings_.Forget();
    Tasks::Go([self, tools = tools_, tool, caller = std::move(caller), call = std::move(call),
               arguments = std::move(arguments), id = std::move(m.id)]() mutable {
      callingThrough = self.get();
      self->started();
      if (!call) call = CallOf(*tool, std::move(caller), std::move(arguments));
      std::string answer = CallAnswer(id, runAs(*tool, *call));
      callingThrough = nullptr;
      self->say(answer);
      self->paid();
    });
  }

  void StateChangeArrived(const Message& m) {
    wire::ChangeParams p;
    bool carried = false;
    if (auto params = m.Params()) carried = wire::ReadChangeParams(*params, p);
    const std::string& watch = p.Watch;
    std::shared_ptr<Follower> follower = session_->watchOf(watch);
    if (follower && carried) {
      follower->take(std::move(p.Change));
      auto self = session_;
      json::Raw id = m.id;
      Tasks::Go([self, id] { self->say(wire::ResultLine(id, "{}")); });
      return;
    }
    AnswerError(m.id, wire::kCodeInvalidParams, session_->noWatch(wire::kStateChange, watch));
  }

  void WorkArrived(const Message& m) {
    auto params = m.Params();
    wire::WorkParams p;
    if (!params || !wire::ReadWorkParams(*params, p)) {
      AnswerError(m.id, wire::kCodeInvalidParams, "orvel/work carries no work");
      return;
    }
    auto self = session_;
    json::Raw id = m.id;
    Tasks::Go([self, id, subject = std::move(p.Work.Subject)] {
      self->say(wire::ErrorLine(id, wire::kCodeFailed, "nothing here takes " + subject));
    });
  }

  void EventArrived(const Message& m) {
    wire::EventParams p;
    auto params = m.Params();
    const bool ok = params && !wire::ReadEventParams(*params, p) && p.Envelope && !p.Envelope->Key.empty();
    if (!ok) {
      AnswerError(m.id, wire::kCodeInvalidParams, "orvel/event carries no envelope");
      return;
    }
    std::vector<EventHandler> handlers = session_->listenersFor(p.Envelope->Key);
    auto self = session_;
    json::Raw id = m.id;
    Tasks::Go([self, id, env = std::move(*p.Envelope), handlers = std::move(handlers)] {
      for (const EventHandler& handle : handlers) {
        if (Error err = handle(env)) {
          self->say(wire::ErrorLine(id, wire::kCodeFailed, err.text()));
          return;
        }
      }
      self->say(wire::ResultLine(id, "{}"));
    });
  }

  std::shared_ptr<Session> session_;
  // Shared with the calls' tasks, which may outlive ServeOn.
  std::shared_ptr<const std::vector<Tool>> tools_;
  std::unordered_map<std::string, const Tool*> byName_;
  std::string toolList_;
  // The lines' readings, one after another; a reading that goes to a task
  // is forgotten here first.
  json::RawObject::Room readings_;
};

}  // namespace

// ---- ToolAnswer

std::string ToolAnswer::Write() const { return isText_ ? text_ : json::Write(value_); }

// ---- Refusals, texts, logging

Error MakeRefused(std::string message, std::int64_t code) {
  std::vector<Error> countsAs;
  if (code == wire::kCodeChanged) countsAs.push_back(ErrChanged);
  std::string text = message;
  return Error::WithDetail(std::move(text), Refused{std::move(message), code}, std::move(countsAs));
}

std::string NotAnswered(std::string_view method, Duration timeout) {
  return fmt::format("the runtime did not answer {} in {}", method, gofmt::Duration(timeout));
}

void SdkLog(std::string_view text) {
  std::string line = "[orvel-sdk] ";
  line += text;
  std::lock_guard lock(logMu);
  auto& sink = LogSink();
  if (sink) {
    sink(line);
    return;
  }
  line += '\n';
  (void)WriteAll(2, line);
}

void SetSdkLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logMu);
  LogSink() = std::move(sink);
}

// ---- Session

struct Session::Waiting {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Incoming> answer;
};

// The session writes through its own duplicate of `out`: tasks that outlive
// ServeOn may still answer, and must never write into a descriptor number
// that the caller closed and the process reused for something else.
Session::Session(std::string name, int out) : name_(std::move(name)), out_(::dup(out)) {
  if (out_ < 0)
    out_ = out;
  else
    ownsOut_ = true;
}

Session::~Session() {
  if (ownsOut_) ::close(out_);
}

std::string Session::newID() {
  std::lock_guard lock(mu_);
  return "bundle-" + std::to_string(++next_);
}

// The longest a writer waits for the answers of tasks about to run.
constexpr std::chrono::microseconds kMostGather{200};

// Lines are appended to `pending_` under `wmu_`; whichever caller finds no
// write under way writes everything pending, so under load many answers
// leave in one system call while each line still goes out whole and in the
// order its `say` took the lock. Before writing, that caller lets the tasks
// already handed out start (for at most kMostGather), since their answers
// would otherwise each leave in a write of their own. What waits is
// bounded: when the runtime does not read, callers wait for room (the
// reader too, through its own answers), so a stalled output stops the
// reading instead of filling memory. While the reader holds its lines, its
// own answers wait for the end of the lines it read in one go (or for the
// next writer), so a burst of quick answers leaves in one write too.
void Session::say(std::string_view message) {
  std::unique_lock lock(wmu_);
  // A line longer than the bound is taken alone.
  auto hasRoom = [&] { return pending_.empty() || pending_.size() + message.size() < kMostPending; };
  // Lines the reader holds have no writer: they leave before anyone waits.
  if (!hasRoom() && !writing_) drain(lock);
  if (!hasRoom()) {
    ++waitingForRoom_;
    backedUp_.store(true, std::memory_order_relaxed);
    room_.wait(lock, hasRoom);
    if (--waitingForRoom_ == 0) {
      backedUp_.store(false, std::memory_order_relaxed);
      room_.notify_all();  // the reader may wait for this
    }
  }
  pending_.append(message);
  pending_ += '\n';
  if (writing_ || (readerHolds_ && readingFor == this)) return;
  writing_ = true;
  lock.unlock();
  Tasks::AwaitStarted(kMostGather);
  lock.lock();
  writing_ = false;
  drain(lock);
}

void Session::drain(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (!pending_.empty()) {
    // The batch leaves from its own text while the next one gathers in the
    // room the last batch left, so the two texts keep their size.
    std::string out = std::move(spare_);
    out.clear();
    out.swap(pending_);
    room_.notify_all();
    lock.unlock();
    (void)WriteAll(out_, out);
    lock.lock();
    if (out.capacity() <= kMostKept) spare_ = std::move(out);
  }
  writing_ = false;
  room_.notify_all();
}

void Session::holdReaderLines() {
  std::lock_guard lock(wmu_);
  readerHolds_ = true;
}

void Session::releaseReaderLines() {
  std::unique_lock lock(wmu_);
  readerHolds_ = false;
  if (!writing_ && !pending_.empty()) drain(lock);
}

bool Session::passReaderLines() {
  std::unique_lock lock(wmu_);
  if (writing_ || pending_.empty()) return false;
  drain(lock);
  return true;
}

void Session::awaitRoom() {
  auto owed = [&] { return owed_.load(std::memory_order_relaxed); };
  // The reader ahead of the pool: calls handed out that no thread took yet.
  auto ahead = [&] { return owed() - callsStarted_.load(std::memory_order_relaxed) >= kMostOwed; };
  // Calls that will answer soon, not counting those waiting on the runtime.
  auto answering = [&] { return owed() - callsAsking_.load(std::memory_order_relaxed) >= kMostOwed; };
  if (!backedUp_.load(std::memory_order_relaxed) && !ahead() && !answering()) return;
  std::unique_lock lock(wmu_);
  // The reader's own held lines leave before it waits.
  if (!writing_ && !pending_.empty()) drain(lock);
  // Woken when a writer finds room or the writing ends; the short wait
  // covers calls started, answered or asking without the lock.
  while (waitingForRoom_ > 0 || ahead() || (answering() && (writing_ || !pending_.empty()))) {
    room_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void Session::owe() { owed_.fetch_add(1, std::memory_order_relaxed); }

void Session::started() { callsStarted_.fetch_add(1, std::memory_order_relaxed); }

void Session::paid() {
  callsStarted_.fetch_sub(1, std::memory_order_relaxed);
  owed_.fetch_sub(1, std::memory_order_relaxed);
}

void Session::flush() {
  std::unique_lock lock(wmu_);
  readerHolds_ = false;
  if (!writing_ && !pending_.empty()) drain(lock);
  room_.wait(lock, [&] { return !writing_ && pending_.empty(); });
}

Result<json::Raw> Session::ask(std::string_view method, std::string_view params, Duration timeout) {
  return askAs(newID(), method, params, timeout);
}

Result<json::Raw> Session::askAs(const std::string& id, std::string_view method, std::string_view params,
                                 Duration timeout) {
  if (readingFor == this) {
    // It would wait for an answer that only it could route.
    return Fail(Error::New(fmt::format("the session's reader cannot wait for the runtime's answer to {}", method)));
  }
  auto waiting = std::make_shared<Waiting>();
  {
    std::lock_guard lock(mu_);
    waiting_[id] = waiting;
  }
  say(wire::RequestLine(id, method, params));
  std::optional<Incoming> answer;
  {
    // A tool call waiting here owes the output nothing until the runtime
    // answers, so the reader may take other lines meanwhile.
    const bool call = callingThrough == this;
    if (call) callsAsking_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(waiting->mu);
    waiting->cv.wait_for(lock, timeout, [&] { return waiting->answer.has_value(); });
    answer = std::move(waiting->answer);
    if (call) callsAsking_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (!answer) {
    std::lock_guard lock(mu_);
    waiting_.erase(id);
    // An answer may have slipped in between the wait and the removal.
    std::lock_guard wlock(waiting->mu);
    answer = std::move(waiting->answer);
  }
  if (!answer) return Fail(Error::New(NotAnswered(method, timeout)));
  if (answer->isError) return Fail(MakeRefused(std::move(answer->message), answer->code));
  return std::move(answer->result);
}

void Session::deliver(const std::string& id, Incoming message) {
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    waiting = std::move(it->second);
    waiting_.erase(it);
  }
  std::lock_guard lock(waiting->mu);
  waiting->answer = std::move(message);
  waiting->cv.notify_one();
}

std::string Session::noWatch(std::string_view kind, const std::string& watchID) {
  std::string reason;
  {
    std::lock_guard lock(mu_);
    auto it = givenUp_.find(watchID);
    if (it == givenUp_.end()) return std::string(kind) + " names no watch of this bundle";
    reason = it->second;
  }
  SdkLog(fmt::format("{}: the runtime still hands over changes for the watch {}, which this bundle gave up: {}", kind,
                     watchID, reason));
  return fmt::format("{}: this bundle gave the watch {} up ({}); stop handing it over", kind, watchID, reason);
}

void Session::giveUp(const std::string& watchID, const std::string& state, const Error& err) {
  // Up to 256 reasons are kept; a runtime's whole error text in each would
  // let it grow the module's memory at will.
  std::string reason = fmt::format("the state {} at {}: {}", state, gofmt::Rfc3339LocalSeconds(SystemNow()),
                                   Shortened(err.text(), kMostReason));
  {
    std::lock_guard lock(mu_);
    watches_.erase(watchID);
    if (givenUp_.size() >= 256) givenUp_.clear();
    givenUp_[watchID] = reason;
  }
  SdkLog(fmt::format("the watch {} of the state {} is given up: {}", watchID, state, err.text()));
}

std::shared_ptr<Follower> Session::watchOf(const std::string& watchID) {
  std::lock_guard lock(mu_);
  auto it = watches_.find(watchID);
  return it == watches_.end() ? nullptr : it->second;
}

void Session::addWatch(const std::string& id, std::shared_ptr<Follower> f) {
  std::lock_guard lock(mu_);
  watches_[id] = std::move(f);
}

std::vector<EventHandler> Session::listenersFor(std::string_view topic) {
  std::vector<EventHandler> out;
  std::lock_guard lock(mu_);
  for (const Listener& l : listeners_) {
    if (TopicMatches(l.pattern, topic)) out.push_back(l.handle);
  }
  return out;
}

std::int64_t Session::addListener(std::string pattern, EventHandler handle) {
  std::lock_guard lock(mu_);
  std::int64_t n = ++subscribed_;
  listeners_.push_back(Listener{n, std::move(pattern), std::move(handle)});
  return n;
}

void Session::removeListener(std::int64_t n) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [n](const Listener& l) { return l.n == n; });
}

// ---- Serving

Result<std::shared_ptr<Session>> live() {
  std::lock_guard lock(currentMu);
  if (!current) return Fail(Error::New(kNoSession));
  return current;
}

const Signal& Served() { return ServedSignal(); }

Error Serve(std::vector<Tool> tools) { return ServeOn("", std::move(tools), 0, 1); }

Error ServeOn(std::string name, std::vector<Tool> tools, int in, int out) {
  // A runtime that went away must not kill the module with SIGPIPE: failed
  // writes are ignored instead.
  std::signal(SIGPIPE, SIG_IGN);
  auto session = std::make_shared<Session>(ResolveName(std::move(name)), out);
  Reader reader(session, std::move(tools));
  {
    std::lock_guard lock(currentMu);
    current = session;
  }
  if (!ServedSignal().Raised()) ServedSignal().Raise();
  struct Reading {
    explicit Reading(Session* s) { readingFor = s; }
    ~Reading() { readingFor = nullptr; }
  } reading(session.get());

  // The input lands straight in the line buffer and lines are handled where
  // they stand; only an unfinished line moves to the front. Left
  // uninitialised: only what was read is ever looked at.
  std::unique_ptr<char[]> buf(new char[kFirstBuffer]);
  size_t capacity = kFirstBuffer;
  size_t held = 0;     // bytes read and not yet handled
  size_t scanned = 0;  // of those, the first ones known to hold no newline
  EarlyPass early;
  const std::function<bool()> passHeld = [&session] { return session->passReaderLines(); };
  // A line and its newline must fit in the largest buffer, however the
  // reads split them: a read that brings a line's end may also bring more
  // of it than the bound allows.
  auto tooLong = [&session] {
    session->flush();
    return Error::New(
        fmt::format("a line from the runtime is longer than the {} bytes a session reads", kMostBuffer - 1));
  };
  for (;;) {
    // What the reader answered leaves before it may block on the input.
    session->releaseReaderLines();
    if (capacity - held < kReadAtMost) {
      // An unfinished line is shorter than kMostBuffer here, so the buffer
      // grows to at most twice that.
      std::unique_ptr<char[]> grown(new char[capacity * 2]);
      std::memcpy(grown.get(), buf.get(), held);
      buf = std::move(grown);
      capacity *= 2;
    }
    ssize_t n = ::read(in, buf.get() + held, kReadAtMost);
    if (n < 0) {
      if (errno == EINTR) continue;
      session->flush();
      return Error::New(fmt::format("reading standard input: {}", std::strerror(errno)));
    }
    if (n == 0) break;
    session->holdReaderLines();
    held += static_cast<size_t>(n);
    size_t start = 0;
    int handled = 0;
    for (;;) {
      const auto* nl = static_cast<const char*>(std::memchr(buf.get() + scanned, '\n', held - scanned));
      if (nl == nullptr) {
        scanned = held;
        break;
      }
      const size_t at = static_cast<size_t>(nl - buf.get());
      if (at - start >= kMostBuffer) return tooLong();
      std::string_view line(buf.get() + start, at - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      session->awaitRoom();
      reader.Handle(line);
      if (++handled % EarlyPass::kEvery == 0 && at + 1 < held) early.Offer(passHeld);
      start = at + 1;
      scanned = start;
    }
    if (start > 0) {
      std::memmove(buf.get(), buf.get() + start, held - start);
      held -= start;
      scanned -= start;
    }
    // The unfinished rest no longer fits with its newline.
    if (held >= kMostBuffer) return tooLong();
  }
  if (held > 0) {
    std::string_view line(buf.get(), held);
    if (line.back() == '\r') line.remove_suffix(1);
    reader.Handle(line);
  }
  // The programs end as soon as serving returns: what was accepted for the
  // output leaves first.
  session->flush();
  return Error();
}

}  // namespace orvel::stdio
