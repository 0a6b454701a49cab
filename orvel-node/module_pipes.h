// ModulePipes: the runtime's end of one module's standard input and output,
// over real pipes. The module is either a child process or, for tests of
// the module library, a session served on a thread of this process.
//
// Lines from the module are read by a thread of their own, either into a
// queue, so `Next` can wait with a time-out, or, when a LineSink is given,
// handed to the sink one at a time on that thread. Send, Next and CloseInput
// may be called from different threads; each is safe to call concurrently
// with the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::node {

class ModulePipes {
 public:
  using Serve = std::function<Error(int in, int out)>;

  // Where the reading thread hands the module's lines instead of the queue.
  // `line` gets each line without its newline, in order, one at a time;
  // `ended` is called once when the module's output ends (not when the
  // pipes are dropped first). Both run on the reading thread, which reads
  // nothing while they run.
  struct LineSink {
    std::function<void(std::string line)> line;
    std::function<void()> ended;
  };

  // Runs `serve` on a thread with the module's ends of two fresh pipes.
  static Result<std::unique_ptr<ModulePipes>> InProcess(Serve serve);
  static Result<std::unique_ptr<ModulePipes>> InProcess(Serve serve, LineSink sink);
  // Starts the program `path` with `args` and `env` (NAME=value entries
  // added to this process's environment), standard error inherited.
  static Result<std::unique_ptr<ModulePipes>> Spawn(const std::string& path, const std::vector<std::string>& args,
                                                    const std::map<std::string, std::string>& env);
  static Result<std::unique_ptr<ModulePipes>> Spawn(const std::string& path, const std::vector<std::string>& args,
                                                    const std::map<std::string, std::string>& env, LineSink sink);

  ~ModulePipes();

  // Writes `line` and a newline to the module's standard input; false once
  // the input is closed or the module has gone.
  bool Send(std::string_view line);
  // Writes bytes as they are (no newline added).
  bool SendRaw(std::string_view bytes);
  // The next line the module wrote, or nothing when `timeout` passed or the
  // module's output ended. Always nothing when a LineSink takes the lines.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Ends the module's standard input.
  void CloseInput();
  // Waits until the module ended: the served session's error, or for a child
  // process an error naming its exit status unless it exited with 0.
  Error Wait();
  // For a child: its exit status once Wait returned (-1 before).
  int exitStatus() const { return exitStatus_; }
  // For a child: its process id (-1 for a session served in process).
  pid_t pid() const { return child_; }

 private:
  ModulePipes() = default;
  void ReadLoop();
  void Take(std::vector<std::string>& got);

  LineSink sink_;  // set before the reading thread starts, never changed

  int stop_[2] = {-1, -1};  // wakes the reading thread when the pipes are dropped
  int toModule_ = -1;
  int fromModule_ = -1;
  pid_t child_ = -1;
  int exitStatus_ = -1;
  std::thread served_;
  Error servedError_;
  std::thread reader_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  bool waited_ = false;
};

}  // namespace orvel::node
