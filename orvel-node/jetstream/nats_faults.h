// The engine's failures as the module library reads them. The runtime hands
// a failure's text to the module, whose library retries on "no responders"
// and "jetstream not enabled" and reads "maximum payload exceeded" as a value
// too large; so these texts are fixed, and the library's own wording
// (capitalised, "No responders available for request") is never passed on.
//
// A request nobody answered is no responders here; JetStreamStates asks
// JetStream itself whether it is there before calling it not enabled.
//
// Fault() must be called on the thread whose libnats call failed, right after
// it: libnats keeps its last error per thread and never clears it on success.
//
// Thread safety: the sentinels are immutable; Fault() is safe from any thread.
#pragma once

#include <string_view>

#include <nats/nats.h>

#include "sdk/base/error.h"

namespace orvel::node::jetstream {

// No server reachable, or nothing answered on the subject.
extern const Error ErrNoResponders;
// The server answers, but without JetStream (or not for this account).
extern const Error ErrJetStreamNotEnabled;
// The message (value and headers) is over what the bus carries.
extern const Error ErrMaxPayload;
// The server refused a write whose expected last revision was not the key's
// (JetStream error 10071); callers turn it into the backend's refusals.
extern const Error ErrWrongLastSequence;

// JetStream answers that the stream is not there (error 10059).
extern const Error ErrStreamMissing;

inline constexpr jsErrCode kWrongLastSequence = JSStreamWrongLastSequenceErr;

// The Error for a failed libnats call: `status` and the JetStream error code
// it came with (0 when none), `doing` naming the request for other failures
// ("the state m.s, get k"). Connection-level failures (disconnected, closed,
// not yet connected, a reconnect under way) count as no responders, since
// the request never reached a JetStream that could answer it.
Error Fault(natsStatus status, jsErrCode code, std::string_view doing);

}  // namespace orvel::node::jetstream
