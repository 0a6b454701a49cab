// The process of a throw-away server for tests and benchmarks (nats-server,
// etcd): its program found on PATH, a free loopback port for it, the
// program started with no input or output, the wait until it answers, and
// the signals that end it.
//
// Plain functions; one process is driven by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::node::server_process {

// The program `name` on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// A fresh folder under the system's temporary one, named `prefix` and six
// random characters, for a server's store and log; fails with "no folder
// for <what>: <why>".
Result<std::string> FreshFolder(const std::string& prefix, const std::string& what);

// A loopback port free now (it may be taken before the server binds it).
Result<int> FreeLoopbackPort();

// The end of the file at `path` (its last 2000 bytes), for a failure's text.
std::string LogTail(const std::string& path);

// Starts `args` (the program's path first) with standard input, output and
// error on /dev/null.
Result<pid_t> StartQuiet(std::vector<std::string> args);

// Waits up to `within`, asking `answers` every `every`, until it holds.
// Fails with "<what> exited at start: <log's end>" when the process ended
// first (`pid` then -1), and kills it and fails with "<what> did not answer
// within <N>s: <log's end>" when the time passed.
Error AwaitAnswer(pid_t& pid, const std::function<bool()>& answers, std::chrono::seconds within,
                  std::chrono::milliseconds every, const std::string& what, const std::string& log);

// Sends `signal` and waits until the process is gone (`pid` then -1); false
// when it was not running.
bool SignalAndWait(pid_t& pid, int signal);

}  // namespace orvel::node::server_process
