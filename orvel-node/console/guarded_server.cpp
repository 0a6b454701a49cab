/*
 * Takes each accepted connection through admission, a check of its header block and one request,
 * turning greedy or slow clients away before the library parses anything. process_and_close_socket
 * leads: it counts the connection against its peer's address, lets gate watch the header block
 * arrive, then hands the socket to the library as a SocketStream, sends a bare refusal, or just
 * closes. gate only peeks at the bytes and has Look judge them, so the library still reads the
 * request from its first byte. The per-peer counts are shared by all connections and change here
 * only under mu_.
 */
#include "orvel-node/console/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace orvel::console {
namespace {

// The peer's address without its port, used as the key of the per-peer count. When the address
// can't be read the result is empty, so such connections share one count.
std::string PeerOf(socket_t sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Writes the refusal straight to the socket, so the library's default headers and error handler
// play no part in it. It is one attempt whose outcome is ignored; MSG_NOSIGNAL keeps a vanished
// peer from raising SIGPIPE.
void Answer(socket_t sock, int status) {
  std::string_view text = status == 431   ? "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                          : status == 408 ? "HTTP/1.1 408 Request Timeout\r\n"
                                          : "HTTP/1.1 429 Too Many Requests\r\n";
  std::string out(text);
  out += "Connection: close\r\nContent-Length: 0\r\n\r\n";
  (void)!::send(sock, out.data(), out.size(), MSG_NOSIGNAL);
}

// The accepted connection as the library reads and writes it, with its
// read and write timeouts: the library's own stream for sockets is not
// public.
class SocketStream final : public httplib::Stream {
 public:
  SocketStream(socket_t sock, int readMs, int writeMs) : sock_(sock), readMs_(readMs), writeMs_(writeMs) {}
  bool is_readable() const override { return wait(POLLIN, readMs_); }
  bool is_writable() const override { return wait(POLLOUT, writeMs_); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    return ::recv(sock_, ptr, size, 0);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool wait(short events, int ms) const {
    pollfd p{sock_, events, 0};
    int n = ::poll(&p, 1, ms);
    // A hang-up fails a wait to write but not a wait to read, since bytes sent before it may still
    // be there to receive.
    return n > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0 && (events != POLLOUT || (p.revents & POLLHUP) == 0);
  }
  void address(bool local, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int got = local ? ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                    : ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }
  // Not owned: process_and_close_socket closes it once the request is done.
  socket_t sock_;
  int readMs_;
  int writeMs_;
};

}  // namespace

// Judges the bytes from the start each time and keeps no state between calls. Lines may end in
// CRLF or a bare LF.
GuardedServer::Block GuardedServer::Look(std::string_view bytes, const Guard& guard) {
  std::size_t lines = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    std::string_view line = bytes.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An empty line ends the block only after some other line; a leading one counts as a line.
    // With a cap of 16384 bytes, a block of exactly 16384, its empty line included, is still
    // whole.
    if (line.empty() && lines > 0) return nl + 1 > guard.mostHeaderBytes ? Block::TooLarge : Block::Whole;
    ++lines;
    // The request line and at most mostHeaders header lines.
    if (lines > guard.mostHeaders + 1) return Block::TooLarge;
    start = nl + 1;
  }
  // An unfinished block that already fills the cap can't end within it, so there is no point in
  // waiting for more.
  return bytes.size() >= guard.mostHeaderBytes ? Block::TooLarge : Block::Partial;
}

// Returns 0 to let the library have the connection, -1 to close it without an answer, or the
// status to refuse it with.
int GuardedServer::gate(socket_t sock) {
  // Set once for the whole block, so a client sending a byte at a time gains no extra time.
  const auto deadline = std::chrono::steady_clock::now() + guard_.headerWait;
  std::vector<char> buf(guard_.mostHeaderBytes + 1);
  std::size_t seen = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 408;
    pollfd p{sock, POLLIN | POLLRDHUP, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) return 408;
    // Acted on only after Look, so a client that sends a whole request and then shuts its sending
    // side is still served.
    const bool ended = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    ssize_t n = ::recv(sock, buf.data(), buf.size(), MSG_PEEK);
    // Closed (or failed) before a whole block: the library finds it so.
    if (n <= 0) return 0;
    auto got = static_cast<std::size_t>(n);
    switch (Look(std::string_view(buf.data(), got), guard_)) {
      case Block::Whole: return 0;
      case Block::TooLarge: return 431;
      case Block::Partial: break;
    }
    // The peer stopped sending before its header block was whole.
    if (ended) return -1;
    if (got == seen) {
      // Nothing new yet: poll answers at once while the peeked bytes stand.
      ::usleep(5000);
    }
    seen = got;
  }
}

// Calls listen again on the socket that is already bound, which replaces its backlog; without a
// bound socket it does nothing.
void GuardedServer::WidenBacklog(int backlog) {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, backlog);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const std::string peer = PeerOf(sock);
  bool admitted;
  {
    // Held only while counting, never while waiting or serving. With a limit of 12, the thirteenth
    // connection open at once gets 429 and is not counted.
    std::lock_guard lock(mu_);
    int& open = open_[peer];
    admitted = open < guard_.mostPerPeer;
    if (admitted) ++open;
  }
  int refused = admitted ? gate(sock) : 429;
  bool served = false;
  if (refused < 0) {
    ::close(sock);  // gone before its request was whole: nothing to answer
  } else if (refused == 0) {
    // The library's timeouts, in seconds and microseconds, become milliseconds for poll: 3 s and 0
    // µs give 3000.
    SocketStream stream(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                        static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    bool closed = false;
    served = process_request(stream, true, closed, nullptr);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  } else {
    Answer(sock, refused);
    // What the peer still sends is read and dropped for a moment, so that
    // closing with it unread does not reset the answer away.
    ::shutdown(sock, SHUT_WR);
    char sink[16384];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Bounded three ways, as this holds up the thread: about 1 MiB dropped, 200 ms in all, or 50
    // ms of silence.
    for (std::size_t dropped = 0; dropped < (1u << 20) && std::chrono::steady_clock::now() < until;) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0) break;
      dropped += static_cast<std::size_t>(n);
    }
    ::close(sock);
  }
  // Only a counted connection gives its place back, and only after its socket is closed. Erasing
  // at zero keeps the map to peers with open connections.
  if (admitted) {
    std::lock_guard lock(mu_);
    if (--open_[peer] == 0) open_.erase(peer);
  }
  return served;
}

}  // namespace orvel::console
