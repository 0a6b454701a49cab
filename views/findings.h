// The finding a reader writes about itself when an owner leaves one of its
// first views unanswered past the bound, and the builder of such findings.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "sdk/base/error.h"
#include "views/views.h"

namespace orvel::views {

// The kind, and the token of the key, of the unanswered finding.
inline constexpr std::string_view kUnansweredKind = "first-view-unanswered";

// A finding's key and its encoded bytes.
struct KeyedFinding {
  std::string key;
  std::string bytes;
};

// The unanswered finding of `readerModule` about the first view `status`
// stands for, made at `at` (taken in UTC): kind "first-view-unanswered",
// subject "module" <reader>.<owner>.<state>, severity "warning", and a
// summary naming the tool, when it was last asked and its last error. For
// "orvel-conditions" and orvel-delivery-assigner's wants the key is
// "module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered".
// Fails with the finding check's error when the finding does not pass it.
Result<KeyedFinding> UnansweredFinding(std::string_view readerModule, const Status& status, Instant at);

// A finding of any kind about the module subject `id`, observed by
// `observer` at `at`, with one evidence entry saying the summary, encoded
// with EncodeFinding.
Result<KeyedFinding> NewFinding(std::string_view observer, std::string_view kind, std::string_view id,
                                std::string summary, std::string headline, std::string explanation, Instant at);

}  // namespace orvel::views
