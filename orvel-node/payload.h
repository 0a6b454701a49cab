// The payload limit of one bus message, and the one check every JSON text
// passes before the runtime keeps or carries it: a kept value, an event's
// body, an ask's body or answer, a seat publication.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::node {

// The most bytes one bus message carries, and the part of it kept for the
// message's headers.
inline constexpr std::size_t kMaxPayload = 262144;
inline constexpr std::size_t kHeaderRoom = 128;
inline constexpr std::string_view kPayloadExceeded = "maximum payload exceeded";

// Whether a text of `bytes` bytes leaves the headers no room in one message.
bool OverPayload(std::size_t bytes);

// A text the runtime has read as one JSON value already (a member of a
// module's line: blanks are never part of it): only the limit applies.
// Fails with kPayloadExceeded.
Error CheckPayload(std::string_view json);

// A JSON text from outside the wire (the runtime's own callers): it must
// read as JSON (else "<what> is not JSON: <cause>", `what` called only
// then), is trimmed of blanks and then passes CheckPayload. The trimmed
// text, a view into `text`.
Result<std::string_view> CheckJsonText(std::string_view text, const std::function<std::string()>& what);

}  // namespace orvel::node
