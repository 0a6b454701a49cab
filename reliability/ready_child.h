// StartAndAwaitReady: a program of a test rig started on pipes
// (ModulePipes::Spawn) for an owner that reads it by its lines, and the wait
// at its start until it says it is ready. Each line the program writes goes
// to the owner's onLine; the end of its output sets the owner's `ended`
// under the owner's lock and wakes `said`. Both run on the pipes' reading
// thread, from the moment the program starts.
//
// Thread safety: called from one thread; the owner's members named in
// ReadyLines outlive the pipes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvel-node/module_pipes.h"
#include "sdk/base/error.h"

namespace orvel::reliability {

struct ReadyLines {
  std::mutex* mu = nullptr;
  std::condition_variable* said = nullptr;  // notified by onLine and at the end of the output
  bool* ended = nullptr;
  std::function<void(std::string line)> onLine;  // takes `mu` itself
  std::function<bool()> ready;                   // with `mu` held
  std::function<Error()> notReady;               // with `mu` held: why the program is not ready
};

// Starts `program` with `args` into `pipes`, then waits up to `within` until
// lines.ready() holds. Fails with the spawn's error when the program did
// not start, or with lines.notReady() when its output ended first or the
// time passed; `pipes` is then set, for the owner to stop the program.
Error StartAndAwaitReady(std::unique_ptr<node::ModulePipes>& pipes, const std::string& program,
                         const std::vector<std::string>& args, const ReadyLines& lines,
                         std::chrono::milliseconds within);

}  // namespace orvel::reliability
