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

// The line an asynchronous error of the connection is logged with: the
// server's own text, which names the subject of a refusal.
std::string AsyncErrorLine(natsConnection* nc, natsStatus err);

}  // namespace orvel::node::jetstream
