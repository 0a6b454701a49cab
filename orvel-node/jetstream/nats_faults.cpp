#include "orvel-node/jetstream/nats_faults.h"

#include <string>

namespace orvel::node::jetstream {

const Error ErrNoResponders = Error::New("nats: no responders available for request");
const Error ErrJetStreamNotEnabled = Error::New("jetstream not enabled");
const Error ErrMaxPayload = Error::New("maximum payload exceeded");
const Error ErrWrongLastSequence = Error::New("wrong last sequence");
const Error ErrStreamMissing = Error::New("stream not found");

Error Fault(natsStatus status, jsErrCode code, std::string_view doing) {
  if (code == kWrongLastSequence) return ErrWrongLastSequence;
  if (code == JSStreamNotFoundErr) return ErrStreamMissing;
  // libnats gives every request nobody answered the code 10076, whether
  // JetStream is missing or only the stream is: only a server's own answer
  // tells JetStream is off.
  if (code == JSNotEnabledForAccountErr || (code == JSNotEnabledErr && status != NATS_NO_RESPONDERS)) {
    return ErrJetStreamNotEnabled;
  }
  switch (status) {
    case NATS_NO_RESPONDERS:
    case NATS_NO_SERVER:
    case NATS_CONNECTION_CLOSED:
    case NATS_CONNECTION_DISCONNECTED:
    case NATS_NOT_YET_CONNECTED:
    case NATS_INSUFFICIENT_BUFFER:
    case NATS_STALE_CONNECTION: return ErrNoResponders;
    case NATS_MAX_PAYLOAD: return ErrMaxPayload;
    default: break;
  }
  natsStatus last = NATS_OK;
  const char* text = nats_GetLastError(&last);
  // A text left over from an earlier failure of another kind is not this one's.
  std::string said = (last == status && text != nullptr && *text != '\0') ? text : natsStatus_GetText(status);
  std::string message(doing);
  message += ": nats: ";
  message += said;
  if (code != 0) message += " (JetStream error " + std::to_string(code) + ")";
  return Error::New(std::move(message));
}

}  // namespace orvel::node::jetstream
