// The reader's own findings: the unanswered first view.
#include "views/findings.h"

#include <fmt/format.h>

#include "sdk/base/runes.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/finding.h"
#include "sdk/health/key.h"
#include "sdk/json/instant.h"

namespace orvel::views {

Result<KeyedFinding> NewFinding(std::string_view observer, std::string_view kind, std::string_view id,
                                std::string summary, std::string headline, std::string explanation, Instant at) {
  health::Finding f;
  f.Key = health::Key("module", id, kind);
  f.Kind = kind;
  f.Subject.Scope = "module";
  f.Subject.ID = id;
  f.Severity = health::kWarning;
  f.Summary = std::move(summary);
  f.Headline = std::move(headline);
  f.Explanation = std::move(explanation);
  // Copies f.Summary, because the parameter `summary` was moved from above.
  f.Evidence.push_back(health::Evidence{at, f.Summary});
  f.Source = fmt::format("{}.{}", observer, kind);
  f.Observer = observer;
  f.At = at;
  // A finding that does not encode is returned as the encoder's own error, so the caller gets
  // either a key with its bytes or neither.
  auto bytes = health::EncodeFinding(f);
  if (!bytes) return Fail(bytes.error());
  return KeyedFinding{f.Key, std::move(*bytes)};
}

Result<KeyedFinding> UnansweredFinding(std::string_view readerModule, const Status& status, Instant at) {
  // Joined as it stands: health::Key does the cleaning, so a state "wants of node 7" reads
  // "wants_of_node_7" in the key, while Subject.ID is set from this text unchanged.
  std::string id = fmt::format("{}.{}.{}", readerModule, status.Owner, status.State);
  // The instant is written in whole seconds (10:02:15.75 reads 10:02:15), and the error is trimmed
  // so that its outer tabs and line breaks stay out of the brackets.
  std::string summary = fmt::format("{} has no first view of {}'s {}: {} has not answered since {} ({})", readerModule,
                                    status.Owner, status.State, status.Tool, json::InstantSecondsText(status.Asked),
                                    orvel::TrimSpace(status.Error));
  std::string headline = fmt::format("{} waits for {}", readerModule, status.Owner);
  std::string explanation = fmt::format(
      "{} reads {}'s {} only through {}, and keeps asking it; it never reads the state itself. The answer clears "
      "this. Look at {}'s runtime of its own: is it running and connected?",
      readerModule, status.Owner, status.State, status.Tool, status.Owner);
  return NewFinding(readerModule, kUnansweredKind, id, std::move(summary), std::move(headline), std::move(explanation),
                    at);
}

}  // namespace orvel::views
