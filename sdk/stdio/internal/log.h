// The runtime library's diagnostics: single lines on standard error, each
// beginning "[orvel-sdk] ". Safe from any thread; lines never interleave.
#pragma once

#include <functional>
#include <string_view>

namespace orvel::stdio {

// Standard error lines of the runtime library: "[orvel-sdk] " + text. The
// sink can be replaced by tests; it is called from many threads.
void SdkLog(std::string_view text);
void SetSdkLogSink(std::function<void(std::string_view line)> sink);

}  // namespace orvel::stdio
