#include "orvel-node/jetstream/nats_connection.h"

#include <string_view>

#include <fmt/format.h>

#include "orvel-node/diagnostics.h"
#include "orvel-node/jetstream/refusal.h"

namespace orvel::node::jetstream {
namespace {

void onAsyncError(natsConnection* nc, natsSubscription*, natsStatus err, void*) {
  diagnostics::Say(diagnostics::Level::Error, AsyncErrorLine(nc, err));
}

// The options every engine's connection is made with (the header says why).
void SetShared(natsOptions* opts) {
  natsOptions_SetSendAsap(opts, true);
  natsOptions_SetAllowReconnect(opts, true);
  natsOptions_SetMaxReconnect(opts, -1);
  natsOptions_SetNoRandomize(opts, true);
  natsOptions_SetReconnectWait(opts, 100);
  natsOptions_SetReconnectBufSize(opts, 1);
  natsOptions_SetFailRequestsOnDisconnect(opts, true);
  natsOptions_SetTimeout(opts, 2000);
  natsOptions_SetPingInterval(opts, 5000);
  natsOptions_SetMaxPingsOut(opts, 2);
  natsOptions_SetErrorHandler(opts, onAsyncError, nullptr);
}

}  // namespace

Error SetUpFailed(std::string_view urls, natsStatus status, std::string_view doing) {
  // libnats keeps its last error per thread: the text is its own only when
  // it was left by the call that just failed.
  natsStatus last = NATS_OK;
  const char* text = nats_GetLastError(&last);
  return Error::New(fmt::format("NATS at {}: {}: {}", Printable(urls), doing,
                                (last == status && text != nullptr && *text != '\0') ? text : natsStatus_GetText(status)));
}

Result<std::unique_ptr<NatsConnection>> NatsConnection::Open(const ServerLogin& login,
                                                             natsConnectionHandler disconnected, void* closure) {
  if (Error err = CheckLogin(login)) return Fail(err);
  auto failed = [&](natsStatus s, std::string_view doing) { return Fail(SetUpFailed(login.Url, s, doing)); };
  std::unique_ptr<NatsConnection> conn(new NatsConnection());
  natsStatus s = natsOptions_Create(&conn->opts_);
  if (s != NATS_OK) return failed(s, "no options");
  if (Error err = ApplyLogin(conn->opts_, login)) return Fail(err);
  SetShared(conn->opts_);
  conn->times_.Follow(conn->opts_, disconnected, closure);
  s = natsConnection_Connect(&conn->nc_, conn->opts_);
  if (s != NATS_OK && s != NATS_NOT_YET_CONNECTED) return failed(s, "connecting");
  if (s == NATS_OK) conn->times_.Found(ConnectionTimes::Clock::now());
  return conn;
}

NatsConnection::~NatsConnection() {
  natsConnection_Destroy(nc_);
  natsOptions_Destroy(opts_);
}

bool NatsConnection::Connected() const {
  return nc_ != nullptr && natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED;
}

std::string NatsConnection::ConnectedUrl() const {
  char url[512] = {};
  if (nc_ == nullptr || natsConnection_GetConnectedUrl(nc_, url, sizeof url) != NATS_OK) return "";
  return url;
}

void NatsConnection::Close() {
  if (nc_ != nullptr) natsConnection_Close(nc_);
}

}  // namespace orvel::node::jetstream
