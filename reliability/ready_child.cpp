/*
 * Spawns a child program and blocks until the caller's ready test holds, the child's output ends
 * or the time runs out, sharing the caller's mutex, condition variable and ended flag with the
 * line callbacks.
 */
#include "reliability/ready_child.h"

namespace orvel::reliability {

Error StartAndAwaitReady(std::unique_ptr<node::ModulePipes>& pipes, const std::string& program,
                         const std::vector<std::string>& args, const ReadyLines& lines,
                         std::chrono::milliseconds within) {
  auto spawned = node::ModulePipes::Spawn(program, args, {},
                                          node::ModulePipes::LineSink{lines.onLine, [mu = lines.mu, said = lines.said,
                                                                       ended = lines.ended] {
                                                                        std::lock_guard lock(*mu);
                                                                        *ended = true;
                                                                        said->notify_all();
                                                                      }});
  if (!spawned) return spawned.error();
  // Handed over before the wait, so the caller owns the child even when an error is returned.
  pipes = std::move(*spawned);
  std::unique_lock lock(*lines.mu);
  // ready() is asked again because the wait also stops on ended.
  if (!lines.said->wait_for(lock, within, [&] { return lines.ready() || *lines.ended; }) || !lines.ready()) {
    return lines.notReady();
  }
  return Error();
}

}  // namespace orvel::reliability
