#include "orvel-node/jetstream/refusal.h"

#include <cstring>

#include <fmt/format.h>

#include "orvel-node/jetstream/nats_faults.h"

namespace orvel::node::jetstream {
namespace {

// libnats hands out its connection's own error buffer and may rewrite it on
// its reading thread while we copy it (two refusals close together): the
// copy is bounded by that buffer's size, so a text torn by a rewrite is
// still a text and never a read past the buffer.
constexpr std::size_t kErrorTextBound = 256;

std::optional<std::string> LastErrorText(natsConnection* nc, natsStatus* status) {
  const char* text = nullptr;
  if (nc == nullptr) return std::nullopt;
  *status = natsConnection_GetLastError(nc, &text);
  if (text == nullptr) return std::nullopt;
  return std::string(text, ::strnlen(text, kErrorTextBound - 1));
}

std::optional<std::string> LastViolation(natsConnection* nc) {
  // Asked after every publication: the text is copied only when the last
  // error is a refusal.
  const char* unread = nullptr;
  if (nc == nullptr || natsConnection_GetLastError(nc, &unread) != NATS_NOT_PERMITTED) return std::nullopt;
  natsStatus status = NATS_OK;
  auto said = LastErrorText(nc, &status);
  if (!said || status != NATS_NOT_PERMITTED) return std::nullopt;
  if (said->find("Permissions Violation") == std::string::npos) return std::nullopt;
  return said;
}

}  // namespace

std::optional<std::string> Violation(natsConnection* nc, std::string_view what, std::string_view subject) {
  auto said = LastViolation(nc);
  if (!said) return std::nullopt;
  if (said->find(fmt::format("for {} to \"{}\"", what, subject)) == std::string::npos) return std::nullopt;
  return said;
}

std::optional<std::string> ViolationAbout(natsConnection* nc, std::string_view part) {
  auto said = LastViolation(nc);
  if (!said || said->find(part) == std::string::npos) return std::nullopt;
  return said;
}

const Error ErrRefused = Error::New("the bus refused it");

Error Refused(std::string_view doing, std::string_view said) {
  return Error::CountingAs(fmt::format("the bus refused {}: {}", doing, said), {ErrRefused});
}

Error RefusedPublish(natsConnection* nc, std::string_view subject, std::string_view doing, int waitMs) {
  natsConnection_FlushTimeout(nc, waitMs);
  if (auto said = Violation(nc, "Publish", subject)) return Refused(doing, *said);
  return Error();
}

Error RefusedProbes(natsConnection* nc, const std::vector<Probe>& probes, std::string_view doing, int waitMs) {
  for (const Probe& p : probes) {
    natsMsg* msg = nullptr;
    natsStatus s = natsMsg_Create(&msg, p.Subject.c_str(), nullptr, "", 0);
    if (s == NATS_OK && p.IntoStream) s = natsMsgHeader_Set(msg, "Nats-Expected-Stream", "orvel.permission.probe");
    if (s == NATS_OK) s = natsConnection_PublishMsg(nc, msg);
    natsMsg_Destroy(msg);
    if (s != NATS_OK) return Fault(s, static_cast<jsErrCode>(0), doing);
  }
  if (natsStatus s = natsConnection_FlushTimeout(nc, waitMs); s != NATS_OK) {
    return Fault(s, static_cast<jsErrCode>(0), doing);
  }
  for (const Probe& p : probes) {
    if (auto said = Violation(nc, "Publish", p.Subject)) return Refused(doing, *said);
  }
  return Error();
}

std::string AsyncErrorLine(natsConnection* nc, natsStatus err) {
  natsStatus status = NATS_OK;
  auto text = LastErrorText(nc, &status);
  if (text && status == err && !text->empty()) return fmt::format("nats: {}", *text);
  return fmt::format("nats: {}", natsStatus_GetText(err));
}

}  // namespace orvel::node::jetstream
