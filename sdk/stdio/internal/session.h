// The session inside: the state of one link to the runtime (ids, waiting
// requests, listeners, watches and the output), the decoded answers to the
// module's own requests, and the current session that every request goes
// through. For the library's own parts and for tests that play the runtime;
// modules use session.h.
//
// One reader (the caller of ServeOn) decodes each line and handles it only as
// far as a look-up under the session's lock, a hand-over to a follower's
// queue and a short answer (a tool's quick answer among them); tool calls,
// bus events and answers to state changes run on tasks of their own
// (tasks.h). Any task may send requests of
// its own through the current session (`live`) and wait for their answers;
// writes are serialised whole lines at a time under the write lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/stdio/session.h"

namespace orvel::stdio {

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
  Result<json::Raw> askAs(const std::string& id, std::string_view method, std::string_view params, Duration timeout);

  // Writes one whole message object, whose text the caller built with
  // "jsonrpc": "2.0" at its sorted place, as one line. Write errors are
  // ignored.
  // Waits while the lines already waiting for the output reach
  // kMostPending, so a runtime that stops reading holds up the writers.
  void say(std::string_view message);
  // For the reader, between reading a batch of lines and reading the next:
  // while held, the lines the reader itself says wait to leave together
  // with everything pending when it releases them (or sooner, whenever
  // another writer writes or the reader must wait for room).
  void holdReaderLines();
  void releaseReaderLines();
  // For the reader in the middle of a long run of lines: writes the lines
  // it holds now (unless a write is under way) and goes on holding; true
  // when it wrote. So a runtime on another CPU reads the first answers of a
  // long read while the rest are still being made.
  bool passReaderLines();
  // Returns once every line `say` accepted so far is written (or its write
  // failed).
  void flush();
  // For the reader, before it takes the next line: waits while a writer
  // waits for room, while kMostOwed tool calls wait for a thread, or while
  // kMostOwed are owed their answers (calls waiting on the runtime's answers
  // to their own requests left out) and the output is writing. So a runtime
  // that stops reading stops the reading too, whatever the lines ask: tool
  // calls answer from tasks, which would otherwise pile up without bound,
  // each holding its thread and its answer; and any number of calls may
  // wait on the runtime at once, since the reader routes what they wait for.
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

  // With `wmu_` held by `lock` and no write under way: writes everything
  // pending, the lock released around each write.
  void drain(std::unique_lock<std::mutex>& lock);

  std::string name_;
  int out_;
  bool ownsOut_ = false;
  std::mutex wmu_;  // serialises writes to `out_`: guards the five below
  std::condition_variable room_;  // pending_ shrank or the writing ended
  std::string pending_;
  std::string spare_;  // emptied room for the next batch, no larger than kMostKept
  static constexpr size_t kMostKept = 256 * 1024;
  bool writing_ = false;
  bool readerHolds_ = false;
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

}  // namespace orvel::stdio
