// Durations in Go's compact form ("30s", "1m0s", "250ms").
//
// Pure functions, safe to call from any thread at once.
#pragma once

#include <string>

#include "sdk/base/instant.h"

namespace orvel::gofmt {

// The nanosecond count of a duration, as sdk/base names it.
using Nanos = orvel::Nanos;

// A duration in Go's compact form: "0s", "1ns", "1.5µs" (U+00B5), "250ms",
// "999.999999ms", "1.5s", "1m0s", "2m40s", "168h0m0s", "-5s".
std::string Duration(Nanos d);

}  // namespace orvel::gofmt
