#include "orvel-node/jetstream/testing/nats_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nats/nats.h>

#include "orvel-node/testing/server_process.h"

namespace orvel::node::jetstream::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadyWithin = 15s;
constexpr auto kPollEvery = 10ms;

// Whether the server's client port greets a TCP client with its INFO line.
bool greets(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buf[5] = {};
    // Whatever accepts the connection but stays silent costs a poll one second at most, rather
    // than blocking waitReady past its deadline.
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_WAITALL gathers the five bytes even when they arrive in pieces; a timeout or an early
    // close gives fewer and counts as no greeting.
    ok = ::recv(fd, buf, sizeof buf, MSG_WAITALL) == 5 && std::memcmp(buf, "INFO ", 5) == 0;
  }
  ::close(fd);
  return ok;
}

// Starts `args` (the program first) with no input or output and waits for
// it to end; its exit status, or -1 when it did not start.
int runToEnd(std::vector<std::string> args) {
  auto pid = server_process::StartQuiet(std::move(args));
  if (!pid) return -1;
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether JetStream answers its account request.
bool jetStreamAnswers(const std::string& url, const std::string& caFile) {
  natsOptions* opts = nullptr;
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  bool ok = false;
  if (natsOptions_Create(&opts) != NATS_OK) return false;
  bool ready = natsOptions_SetURL(opts, url.c_str()) == NATS_OK && natsOptions_SetTimeout(opts, 1000) == NATS_OK;
  // The certificate is self-signed, so it serves as its own authority here. `caFile` is empty for
  // a server without TLS.
  if (ready && !caFile.empty()) {
    ready = natsOptions_SetSecure(opts, true) == NATS_OK &&
            natsOptions_LoadCATrustedCertificates(opts, caFile.c_str()) == NATS_OK;
  }
  if (ready && natsConnection_Connect(&nc, opts) == NATS_OK) {
    jsOptions jo;
    jsOptions_Init(&jo);
    jo.Wait = 1000;
    if (natsConnection_JetStream(&js, nc, &jo) == NATS_OK) {
      jsAccountInfo* info = nullptr;
      // A greeting shows only that the client port is open; a reply to this request shows that
      // JetStream is serving too.
      ok = js_GetAccountInfo(&info, js, nullptr, nullptr) == NATS_OK;
      jsAccountInfo_Destroy(info);
    }
  }
  // Reached from failures as well, with `js` and `nc` null when they were not made. The context
  // goes before the connection it was made on.
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  natsOptions_Destroy(opts);
  return ok;
}

}  // namespace

std::string NatsServer::NotInstalled() {
  if (server_process::FindProgram("nats-server").empty()) {
    return "nats-server is not installed (scripts/install-deps installs it)";
  }
  return "";
}

Result<std::unique_ptr<NatsServer>> NatsServer::Start(Options options) {
  if (std::string why = NotInstalled(); !why.empty()) return Fail(Error::New(why));
  std::unique_ptr<NatsServer> s(new NatsServer());
  s->options_ = options;
  auto folder = server_process::FreshFolder("orvel-nats-", "a nats-server");
  if (!folder) return Fail(folder.error());
  s->folder_ = *folder;
  s->storeDir_ = s->folder_ + "/store";
  s->logFile_ = s->folder_ + "/server.log";
  if (options.MaxPayload || !options.Config.empty()) {
    s->configFile_ = s->folder_ + "/server.conf";
    std::ofstream conf(s->configFile_);
    if (options.MaxPayload) conf << "max_payload: " << *options.MaxPayload << "\n";
    conf << options.Config << "\n";
  }
  if (options.Tls) {
    std::string openssl = server_process::FindProgram("openssl");
    s->certFile_ = s->folder_ + "/cert.pem";
    s->keyFile_ = s->folder_ + "/key.pem";
    if (openssl.empty() ||
        runToEnd({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", s->keyFile_, "-out", s->certFile_}) != 0) {
      return Fail(Error::New("no certificate for a TLS nats-server: the openssl program did not make one"));
    }
  }
  // A port found free may be taken before the server binds it: try a few.
  Error last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = server_process::FreeLoopbackPort();
    if (!port) return Fail(port.error());
    s->port_ = *port;
    last = s->launch();
    if (!last) return s;
  }
  return Fail(last);
}

NatsServer::~NatsServer() {
  // The process must be gone before its folder is removed, or it could still be writing there.
  if (pid_ > 0) (void)signalAndWait(SIGKILL);
  if (!folder_.empty()) {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string NatsServer::Url() const {
  return (options_.Tls ? "tls://127.0.0.1:" : "nats://127.0.0.1:") + std::to_string(port_);
}

Error NatsServer::launch() {
  std::string program = server_process::FindProgram("nats-server");
  std::vector<std::string> args{program, "-a", "127.0.0.1", "-p", std::to_string(port_), "-l", logFile_};
  if (options_.JetStream) {
    args.insert(args.end(), {"-js", "-sd", storeDir_});
  }
  if (!configFile_.empty()) args.insert(args.end(), {"-c", configFile_});
  if (options_.Tls) args.insert(args.end(), {"--tls", "--tlscert", certFile_, "--tlskey", keyFile_});
  auto pid = server_process::StartQuiet(std::move(args));
  if (!pid) return Error::New("nats-server did not start: " + pid.error().text());
  pid_ = *pid;
  return waitReady();
}

Error NatsServer::waitReady() {
  std::string probe = Url();
  if (!options_.Probe.empty()) probe.insert(probe.find("://") + 3, options_.Probe + "@");
  return server_process::AwaitAnswer(
      pid_, [&] { return greets(port_) && (!options_.JetStream || jetStreamAnswers(probe, certFile_)); },
      kReadyWithin, kPollEvery, "nats-server on port " + std::to_string(port_), logFile_);
}

Error NatsServer::signalAndWait(int signal) {
  if (!server_process::SignalAndWait(pid_, signal)) return Error::New("the nats-server is not running");
  return Error();
}

Error NatsServer::Kill() { return signalAndWait(SIGKILL); }
Error NatsServer::Stop() { return signalAndWait(SIGTERM); }

Error NatsServer::Pause() {
  if (pid_ <= 0) return Error::New("the nats-server is not running");
  if (::kill(pid_, SIGSTOP) != 0) return Error::New("the nats-server could not be paused");
  // The signal is only sent when kill returns: a thread of the server may
  // still answer until the kernel has stopped them all, which waitpid says.
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WUNTRACED);
  } while (got < 0 && errno == EINTR);
  if (got != pid_ || !WIFSTOPPED(status)) return Error::New("the nats-server did not stop when paused");
  return Error();
}

Result<int> FreeLoopbackPort() { return server_process::FreeLoopbackPort(); }

Result<NatsServer*> SharedNatsServer() {
  // Initialised once, even when threads race for it. A failed start is kept as well: later callers
  // get the same error and no new attempt.
  static Result<std::unique_ptr<NatsServer>> shared = NatsServer::Start();
  if (!shared) return Fail(shared.error());
  return shared->get();
}

Error NatsServer::Restart() {
  // Launching now would overwrite `pid_` and lose the running child. A server that exited by
  // itself still counts as running until Kill or Stop has reaped it.
  if (pid_ > 0) return Error::New("the nats-server is still running");
  return launch();
}

}  // namespace orvel::node::jetstream::testing
