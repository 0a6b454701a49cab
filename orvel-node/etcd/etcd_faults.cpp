/*
 * Sorts a failed gRPC call by what its caller may do next: Fault() asks Passing(), which asks
 * OutcomeUnknown(), and only a failure neither claims is told as compacted, too large or in the
 * server's own words.
 */
#include "orvel-node/etcd/etcd_faults.h"

#include <string>

namespace orvel::node::etcd {

const Error ErrNoMember = Error::New("etcd: no responders: no member of the cluster answered with a leader in time");
const Error ErrMaxPayload = Error::New("maximum payload exceeded");
const Error ErrCompacted = Error::New("etcd: the revision was compacted");

bool OutcomeUnknown(const grpc::Status& status) {
  switch (status.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::INTERNAL: return true;
    default: return false;
  }
}

bool Passing(const grpc::Status& status) {
  if (OutcomeUnknown(status)) return true;
  // A member that lost its leader, or is being stopped.
  return status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED ||
         status.error_message().find("no leader") != std::string::npos;
}

Error Fault(const grpc::Status& status, std::string_view doing) {
  // Tested first, so an UNAVAILABLE whose message also holds "larger than max" is still
  // ErrNoMember.
  if (Passing(status)) return ErrNoMember;
  if (status.error_code() == grpc::StatusCode::OUT_OF_RANGE) return ErrCompacted;
  const std::string& said = status.error_message();
  if (said.find("request is too large") != std::string::npos ||
      said.find("larger than max") != std::string::npos) {
    return ErrMaxPayload;
  }
  std::string message(doing);
  message += ": etcd: ";
  // Without a message the code's number stands in: NOT_FOUND while doing "get" gives "get: etcd:
  // code 5".
  message += said.empty() ? "code " + std::to_string(static_cast<int>(status.error_code())) : said;
  return Error::New(std::move(message));
}

}  // namespace orvel::node::etcd
