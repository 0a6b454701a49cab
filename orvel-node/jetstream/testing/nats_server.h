// A throw-away nats-server for tests and benchmarks: started on a free
// loopback port with its own store folder (removed at the end), with or
// without JetStream, optionally with a smaller largest payload or TLS; it can be
// killed with SIGKILL and started again on the same folder and port.
//
// Every stop waits for the server's process to be gone, so its port and
// folder are free to use again when the call returns.
//
// One NatsServer is driven by one thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "sdk/base/error.h"

namespace orvel::node::jetstream::testing {

class NatsServer {
 public:
  struct Options {
    bool JetStream = true;
    // Written to a configuration file as max_payload when set.
    std::optional<int> MaxPayload;
    // More of the configuration file (users, permissions), when set.
    std::string Config;
    // Clients must speak TLS, to a certificate made for 127.0.0.1 (by the
    // openssl program) that CaFile() names.
    bool Tls = false;
    // "user:password" that the readiness probe logs in with, when the
    // configuration asks for users.
    std::string Probe;
  };

  // Empty when nats-server can be run; otherwise why tests skip.
  static std::string NotInstalled();

  static Result<std::unique_ptr<NatsServer>> Start(Options options);
  static Result<std::unique_ptr<NatsServer>> Start() { return Start(Options{}); }
  ~NatsServer();  // kills the server and removes its folder

  std::string Url() const;  // nats://, or tls:// with Tls
  const std::string& CaFile() const { return certFile_; }
  int Port() const { return port_; }
  const std::string& StoreDir() const { return storeDir_; }
  bool Running() const { return pid_ > 0; }

  // SIGKILL, then waits for the process to be gone.
  Error Kill();
  // SIGTERM, then waits for the process to be gone (about a second).
  Error Stop();
  // SIGSTOP: the server keeps its clients' connections open but reads and
  // answers nothing, until Kill ends it. Returns once it has stopped.
  Error Pause();
  // Starts the server again on the same port and store folder and waits
  // until it answers (with JetStream, until JetStream answers).
  Error Restart();

 private:
  NatsServer() = default;
  Error launch();
  Error waitReady();
  Error signalAndWait(int signal);

  Options options_;
  std::string folder_;
  std::string storeDir_;
  std::string configFile_;
  std::string logFile_;
  std::string certFile_;
  std::string keyFile_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port free now (a server's cluster port, say).
Result<int> FreeLoopbackPort();

// One server with JetStream for the whole process, started on first use and
// killed at exit; tests on it keep to states of their own.
Result<NatsServer*> SharedNatsServer();

}  // namespace orvel::node::jetstream::testing
