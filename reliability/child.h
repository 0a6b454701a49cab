// Child: one module program started as a node runtime starts it, with the
// test holding the runtime's end of its standard input and output itself:
// it writes what it likes, reads when it likes or not at all (a runtime
// that stopped reading), ends the input or drops the link whole (a runtime
// that died), and reads the program's memory from /proc while it runs.
//
// The link is a pair of pipes, or one Unix stream socket on both standard
// input and output (so that a runtime dying with the module's output unread
// resets it, and the module's next read fails). Standard error goes to a
// file, read back with Stderr.
//
// Thread safety: Write and CloseInput may be called from any thread (writes
// are taken one whole at a time) while one other thread reads with
// ReadLine; every other member from one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::reliability {

// What /proc/<pid>/status says of a process, in bytes.
struct ProcessStatus {
  std::int64_t rss = 0;     // VmRSS: resident now
  std::int64_t hwm = 0;     // VmHWM: the most ever resident
  std::int64_t threads = 0;
};

// The status of process `pid`; none once it is gone.
std::optional<ProcessStatus> StatusOf(pid_t pid);

class Child {
 public:
  enum class Link { Pipes, Socket };

  // Starts `path` with `env` added to this process's environment.
  static Result<std::unique_ptr<Child>> Start(const std::string& path, const std::map<std::string, std::string>& env,
                                              Link link = Link::Pipes);
  // Kills a child still running and waits for it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's standard input, waiting while the
  // child does not read; false once the input is closed or the child gone.
  bool Write(std::string_view bytes);
  // Ends the child's standard input (its output stays readable).
  void CloseInput();
  // Drops the runtime's end of the link whole, unread output and all.
  void Drop();

  // The next whole line the child wrote (without its newline), or the last
  // bytes it wrote without a newline once its output ended; none when
  // `timeout` passed first or nothing more will come.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits up to `timeout` until bytes the child wrote wait unread on the
  // runtime's end of the link; reads nothing.
  bool AwaitUnread(std::chrono::milliseconds timeout);
  // Whether the child's output has ended and every line has been read.
  bool OutputEnded() const { return ended_ && buf_.empty(); }

  // Waits up to `timeout` for the child to end: its exit status, or -1 when
  // it still runs or ended by a signal (signal() tells which).
  int Wait(std::chrono::milliseconds timeout);
  int signal() const { return signal_; }
  // What the child wrote on standard error so far.
  std::string Stderr() const;

 private:
  Child() = default;

  pid_t pid_ = -1;
  int in_ = -1;     // the child's standard input (the socket, for Link::Socket)
  int out_ = -1;    // the child's standard output (the same socket)
  bool socket_ = false;
  std::string stderrPath_;
  std::mutex writeMu_;  // guards in_ against CloseInput
  std::string buf_;
  bool ended_ = false;
  bool waited_ = false;
  int status_ = -1;
  int signal_ = 0;
};

}  // namespace orvel::reliability
