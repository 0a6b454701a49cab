// The session: the module's one link to the node runtime over standard input
// and output, one JSON-RPC 2.0 message per line.
//
// One reader (the caller of ServeOn) decodes each line and handles it only as
// far as a look-up under the session's lock, a hand-over to a follower's
// queue and a short answer; tool calls, bus events and answers to state
// changes run on tasks of their own (tasks.h). Any task may send requests of
// its own through the current session (`live`) and wait for their answers;
// writes are serialised whole lines at a time under the write lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"

namespace orvel::stdio {

using Duration = std::chrono::nanoseconds;

// What every compare-and-set conflict counts as.
extern const Error ErrChanged;

// A value already written as JSON text in the system's form (records encode
// themselves, with their fields in declared order); sent embedded as it is.
struct JsonText {
  std::string text;
};

// What a tool answers: a value, or a JSON text its code already wrote.
class ToolAnswer {
 public:
  ToolAnswer(json::Value value) : value_(std::move(value)) {}  // NOLINT: answers convert implicitly
  ToolAnswer(JsonText text) : text_(std::move(text.text)), isText_(true) {}  // NOLINT
  // The answer's JSON text.
  std::string Write() const;

 private:
  json::Value value_;
  std::string text_;
  bool isText_ = false;
};

// One tool the module serves, handed to the session at start.
struct Tool {
  std::string Name;
  std::string Description;
  // A whole JSON Schema object (it has "type"), or only its properties, or
  // absent.
  std::optional<json::Value> Input;
  // Runs the tool with the call's argument object (never absent).
  std::function<Result<ToolAnswer>(const json::Value& arguments)> Run;
};

// A one-shot signal: raised once, waited on by any number of threads.
class Signal {
 public:
  void Raise();
  bool Raised() const;
  void Wait() const;
  // False when `d` passed first.
  bool WaitFor(Duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

// The detail of a refusal: the runtime answered one of the module's requests
// with an error. Its text is `message` alone; it counts as ErrChanged when
// `code` is -32010.
struct Refused {
  std::string message;
  std::int64_t code = 0;
};
Error MakeRefused(std::string message, std::int64_t code);

// Serves `tools` on standard input and output; ServeOn with an empty name.
Error Serve(std::vector<Tool> tools);

// Runs a session on the file descriptors `in` and `out` until `in` ends:
// no error at the end of input, the read error otherwise (a line that does
// not fit in 16 MiB is such an error). An empty `name` is taken from
// ORVEL_SERVED_MODULE, and "bundle" stands in when that is empty too.
Error ServeOn(std::string name, std::vector<Tool> tools, int in, int out);

// Raised when the first session has been set up; background work that needs
// the runtime waits for it.
const Signal& Served();

// One change of a watched kept state.
struct StateChange {
  std::string State;
  std::string Key;
  std::string Op;
  json::Raw Value;
  std::uint64_t Revision = 0;
  bool Current = false;
};
using ChangeHandler = std::function<Error(const StateChange&)>;

// One bus event.
struct Envelope {
  std::string Key;
  std::string Node;
  json::Raw Body;
  std::map<std::string, std::string> Headers;
};
using EventHandler = std::function<Error(const Envelope&)>;

class Follower;

// One decoded answer to a request of the module.
struct Incoming {
  json::Raw result;
  bool isError = false;
  std::string message;
  std::int64_t code = 0;
};


// The state of one session (the channel). Shared by the reader and every task
// that sends requests; all members are guarded as noted.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::string name, int out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& name() const { return name_; }

  // "bundle-" and the next number; ids are shared by every kind of request.
  std::string newID();

  // Sends one request with a fresh id and waits for its answer or `timeout`.
  // `params` is the params object's JSON text.
  Result<json::Raw> ask(std::string_view method, std::string_view params, Duration timeout);
  Result<json::Raw> askAs(const std::string& id, std::string_view method, std::string_view params,
                          Duration timeout);

  // Writes one whole message object, whose text the caller built with
  // "jsonrpc": "2.0" at its sorted place, as one line. Write errors are
  // ignored.
  // Waits while the lines already waiting for the output reach
  // kMostPending, so a runtime that stops reading holds up the writers.
  void say(std::string_view message);
  // Returns once every line `say` accepted so far is written (or its write
  // failed).
  void flush();
  // For the reader, before it takes the next line: waits while a writer
  // waits for room, while kMostOwed tool calls wait for a thread, or while
  // kMostOwed are owed their answers (calls waiting on the runtime's answers
  // to their own requests left out) and the output is writing. So a runtime that stops reading stops the reading too, whatever
  // the lines ask: tool calls answer from tasks, which would otherwise pile
  // up without bound, each holding its thread and its answer; and any number
  // of calls may wait on the runtime at once, since the reader routes what
  // they wait for.
  void awaitRoom();
  // A tool call handed to a task, taken by a thread, and its answer said.
  void owe();
  void started();
  void paid();
  static constexpr int kMostOwed = 128;

  // The most bytes of lines that wait for the output besides the batch
  // being written.
  static constexpr size_t kMostPending = 64 * 1024;

  struct Listener {
    std::int64_t n;
    std::string pattern;
    EventHandler handle;
  };

  // Routes an answer to the request waiting under `id`; dropped when none.
  void deliver(const std::string& id, Incoming message);
  // The text of a change for a watch that is not there (and its log line
  // when the watch was given up).
  std::string noWatch(std::string_view kind, const std::string& watchID);
  // Forgets a watch the runtime refused and remembers why.
  void giveUp(const std::string& watchID, const std::string& state, const Error& err);
  std::shared_ptr<Follower> watchOf(const std::string& watchID);
  void addWatch(const std::string& id, std::shared_ptr<Follower> f);
  // The handlers of the listeners whose pattern matches `topic`, in the order
  // they subscribed, fixed now.
  std::vector<EventHandler> listenersFor(std::string_view topic);
  std::int64_t addListener(std::string pattern, EventHandler handle);
  void removeListener(std::int64_t n);

 private:
  struct Waiting;

  std::string name_;
  int out_;
  bool ownsOut_ = false;
  std::mutex wmu_;  // serialises writes to `out_`: guards the four below
  std::condition_variable room_;  // pending_ shrank or the writing ended
  std::string pending_;
  bool writing_ = false;
  int waitingForRoom_ = 0;
  // Whether a writer waits for room: read by the reader without the lock on
  // every line, written under it.
  std::atomic<bool> backedUp_{false};
  std::atomic<int> owed_{0};  // tool calls handed out whose answers are not said yet
  std::atomic<int> callsStarted_{0};  // of those, the ones a thread took
  std::atomic<int> callsAsking_{0};  // of those, the ones waiting on the runtime's answer

  std::mutex mu_;  // guards everything below
  std::uint64_t next_ = 0;
  std::map<std::string, std::shared_ptr<Waiting>> waiting_;
  std::vector<Listener> listeners_;
  std::int64_t subscribed_ = 0;
  std::map<std::string, std::shared_ptr<Follower>> watches_;
  std::map<std::string, std::string> givenUp_;

};

// The current session, or "before Serve: a bundle reaches the bus through the
// runtime that launched it".
Result<std::shared_ptr<Session>> live();

// The text of a missing session, and of an unanswered request.
extern const char kNoSession[];
std::string NotAnswered(std::string_view method, Duration timeout);

// Standard error lines of the runtime library: "[orvel-sdk] " + text. The
// sink can be replaced by tests; it is called from many threads.
void SdkLog(std::string_view text);
void SetSdkLogSink(std::function<void(std::string_view line)> sink);

}  // namespace orvel::stdio
