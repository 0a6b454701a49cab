// The link issuer: one `Server` per process, serving the tool
// "bucketlink.link". A call names a bucket, an object key and a method;
// the proven caller gets a URL signed with the bucket's own link
// credential, living at most ten minutes, when it is the bucket's consumer
// or one of the consumer's shares names it for that method, directly or
// through a seat it holds.
//
// Thread safety: `Link`, `Allowed` and `Holds` may run on any number of
// threads at once. The grant file, the store's address file and the secret
// file are read anew on every call without locks; the seat-holder records
// are cached for a minute under `mu`, which `Holds` keeps for its whole
// check, refresh included, so concurrent checks wait for one refresh.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/minio/bucketlink/grant.h"
#include "modules/minio/bucketlink/link_arguments.h"
#include "sdk/base/error.h"
#include "sdk/base/instant.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"

namespace orvel::bucketlink {

using Instant = orvel::Instant;
using Clock = std::function<Instant()>;
// Every seat-holder record of the assigner's state: record key to raw JSON.
using SeatRecords = std::map<std::string, std::string>;
using SeatReader = std::function<Result<SeatRecords>()>;

// The variables the manifest sets, read once at start.
inline constexpr std::string_view kConfigVariable = "BUCKETLINK_CONFIG";
inline constexpr std::string_view kLinksVariable = "ORVEL_MINIO_LINKS";
inline constexpr std::string_view kReceivesVariable = "ORVEL_RECEIVES";

// The kept state of the delivery assigner that says who holds which seat.
inline constexpr std::string_view kSeatHoldersState = "orvel-delivery-assigner.seat-holders";
// How long a read of the seat-holder records is used before it is read again.
inline constexpr std::chrono::seconds kSeatHoldersFresh{60};

// The one tool's name, description and lifetime bounds.
inline constexpr std::string_view kLinkToolName = "bucketlink.link";
extern const char kLinkToolDescription[];
inline constexpr std::int64_t kDefaultSeconds = 300;
inline constexpr std::int64_t kLongestSeconds = 600;

// Every seat-holder record, listed and read one by one through the session's
// kept-state requests; a key whose value is gone when it is read is left
// out. The first failure of the listing or of a read is returned.
Result<SeatRecords> AskSeats();

class Server {
 public:
  Server(std::string configPath, std::string linksDir, std::string receives, Clock now, SeatReader seats);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One call of the tool for `caller` (the bus user the runtime proved, or
  // "unproven") with the call's argument object: {"link", "method",
  // "seconds", "expires-at"}, or the first failing step's error ("link: ..."
  // for the arguments, the caller, the grant, the decision and the secret;
  // the address file's own messages; Presign's messages). The secret never
  // shows in the answer or in any error.
  Result<json::Value> Link(std::string_view caller, const json::Value& arguments);
  // The same for arguments already read.
  Result<json::Value> Issue(std::string_view caller, const LinkArguments& arguments);

  // Whether the caller `node`.`module` may use `method` on the bucket of
  // `g`: no error when it may, the reason otherwise.
  Error Allowed(std::string_view node, std::string_view module, std::string_view method, const Grant& g);

  // Whether `node`.`module` holds `seat`, by the seat-holder records as seen
  // from `node`, read through `seats` when none were read yet or the last
  // good read is 60 seconds old or more. A failed read is returned and
  // keeps the older records without renewing their time.
  Result<bool> Holds(std::string_view seat, std::string_view node, std::string_view module);

 private:
  // Whether share `s` names the caller: its module exactly, or a seat it holds.
  Result<bool> names(const Share& s, std::string_view node, std::string_view module);

  const std::string configPath_;  // the store's address file
  const std::string linksDir_;    // the per-bucket secret files
  const std::string receives_;    // the grant file
  const Clock now_;
  const SeatReader seats_;

  std::mutex mu_;  // guards the three below
  SeatRecords keys_;
  Instant readAt_{};
  bool haveSet_ = false;
};

// Reads the three variables through `lookup` (a value that is empty or only
// white space counts as missing) and builds the server with the system
// clock and AskSeats. A missing variable fails with
// "<NAME> is not given: the manifest names it".
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
Result<std::unique_ptr<Server>> NewServer(const Lookup& lookup);
// The process environment, for NewServer.
std::optional<std::string> EnvironmentValue(std::string_view name);

// The tool "bucketlink.link" over `s`, which must outlive the session.
stdio::Tool LinkTool(Server& s);

}  // namespace orvel::bucketlink
