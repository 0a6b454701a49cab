// SseFrame: one server-sent event as the text/event-stream format frames it.
// The data may hold any bytes: each line break (CR LF, CR or LF) starts a
// new "data:" line, so no value can end the event early or forge a field;
// the event name and id lose their line breaks. Pure functions, safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::console {

std::string SseFrame(std::string_view event, std::string_view data, std::uint64_t id);

// A comment line, which the client ignores: keeps an idle stream open.
inline constexpr std::string_view kSseKeepAlive = ": keep-alive\n\n";

}  // namespace orvel::console
