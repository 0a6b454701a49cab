// Refusals by the server's permissions. The server answers a publication
// or subscription its user may not make with an error naming the subject
// ("Permissions Violation for Publish to \"<subject>\""), on the
// connection and not on the request, so a request it stopped would
// otherwise wait out its time for an answer that never comes. libnats
// keeps that error as the connection's last, set by its reading thread
// before it reads anything the server sent later: after a round trip
// (a flush) the error of a refused message is there to see.
//
// The last error stays until another replaces it, so a subject refused
// once counts as refused until then: the server's permissions change only
// when its configuration is reloaded.
//
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nats/nats.h>

#include "sdk/base/error.h"

namespace orvel::node::jetstream {

// The server's text when the connection's last error is a permissions
// violation naming `subject` for `what` ("Publish" or "Subscription").
std::optional<std::string> Violation(natsConnection* nc, std::string_view what, std::string_view subject);
// The server's text when the last error is a permissions violation whose
// subject holds `part` (a bucket's subjects, its stream's API).
std::optional<std::string> ViolationAbout(natsConnection* nc, std::string_view part);

// What every refusal counts as.
extern const Error ErrRefused;

// "the bus refused <doing>: <the server's text>", the one text of a
// refusal; it counts as ErrRefused.
Error Refused(std::string_view doing, std::string_view said);

// Flushes (a round trip within `waitMs`), then the refusal of publishing on
// `subject`, if the server refused it.
Error RefusedPublish(natsConnection* nc, std::string_view subject, std::string_view doing, int waitMs);

// A publication that asks nothing of the server but its permission check,
// made before a request the server would leave unanswered when refused (a
// JetStream call, which cannot be cut short, would wait out its time). It
// has no reply subject, so nothing is answered; a JetStream API subject
// gets an empty request, which changes nothing; on a subject a stream takes
// (a bucket's key) `intoStream` adds a header naming a stream no stream can
// be (stream names hold no '.'), so the stream refuses to store it, as it
// refuses a write on a stale revision.
struct Probe {
  std::string Subject;
  bool IntoStream = false;
};

// Publishes the probes in order, then a round trip within `waitMs`: the
// refusal of a refused probe (of the last one refused, which is what the
// connection keeps), a failure of the round trip as Fault() names it, or
// none when the server permits them all. Two callers probing at once on one
// connection may each see only the other's refusal: callers take turns.
Error RefusedProbes(natsConnection* nc, const std::vector<Probe>& probes, std::string_view doing, int waitMs);

// The line an asynchronous error of the connection is logged with: the
// server's own text, which names the subject of a refusal.
std::string AsyncErrorLine(natsConnection* nc, natsStatus err);

}  // namespace orvel::node::jetstream
