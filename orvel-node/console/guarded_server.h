// GuardedServer: the console's HTTP server with what its library does not
// guard against. cpp-httplib 0.11 caps the length of one header line but
// not how many there are, and a worker waits on a slow client as long as
// it trickles bytes; so before the library reads a request, each
// connection is held to
//   - at most `mostPerPeer` connections open at once per peer address
//     (more are answered 429 and closed at once), so that one slow or
//     greedy peer cannot take every worker;
//   - its whole header block within `headerWait` (else 408) and within
//     `mostHeaderBytes` bytes and `mostHeaders` lines (else 431), looked at
//     without taking it from the socket, so nothing of an oversized block
//     is kept.
// Each connection carries one request, so every request passes the gate;
// the server's read and write timeouts hold for it.
//
// Thread safety: the gate runs on the server's worker threads at once; its
// counts are under one lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

namespace orvel::console {

struct Guard {
  int mostPerPeer = 8;
  std::size_t mostHeaders = 100;
  std::size_t mostHeaderBytes = 16 * 1024;
  std::chrono::milliseconds headerWait{2000};
};

class GuardedServer final : public httplib::Server {
 public:
  explicit GuardedServer(Guard guard) : guard_(guard) {}

  // After binding: a longer queue of connections not yet accepted than the
  // library's 5, over which a burst of connections would be held back for
  // a second or more by the kernel (their peers, the page among them, wait
  // with them), before the gate can turn any away.
  void WidenBacklog(int backlog = 128);

  // What the gate makes of a header block's first bytes: whole (with its
  // request line, header lines and the empty line ending it), not yet
  // whole, or over a cap.
  enum class Block { Whole, Partial, TooLarge };
  static Block Look(std::string_view bytes, const Guard& guard);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // 0 when the block passed, else the status answered.
  int gate(socket_t sock);

  Guard guard_;
  std::mutex mu_;
  std::map<std::string, int> open_;  // connections open per peer address
};

}  // namespace orvel::console
