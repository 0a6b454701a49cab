#include "orvel-node/jetstream/refusal.h"

#include <fmt/format.h>

namespace orvel::node::jetstream {
namespace {

std::optional<std::string> LastViolation(natsConnection* nc) {
  const char* text = nullptr;
  if (nc == nullptr || natsConnection_GetLastError(nc, &text) != NATS_NOT_PERMITTED || text == nullptr) {
    return std::nullopt;
  }
  std::string said = text;
  if (said.find("Permissions Violation") == std::string::npos) return std::nullopt;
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

std::string AsyncErrorLine(natsConnection* nc, natsStatus err) {
  const char* text = nullptr;
  if (nc != nullptr && natsConnection_GetLastError(nc, &text) == err && text != nullptr && *text != '\0') {
    return fmt::format("nats: {}", text);
  }
  return fmt::format("nats: {}", natsStatus_GetText(err));
}

}  // namespace orvel::node::jetstream
