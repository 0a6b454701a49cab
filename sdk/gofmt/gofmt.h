// The message verbs of the system's texts, in the forms its peers (written
// in Go) print: "%q" quoting, "%v" of decoded JSON values, durations and
// instants. Messages are assembled with fmt::format from these pieces, so a
// text printed here reads byte for byte as the same message printed by a
// peer.
//
// All functions are pure and safe to call from any thread at once.
#pragma once

// Each verb has its own header; this one gathers them.
#include "sdk/gofmt/duration.h"
#include "sdk/gofmt/instant.h"
#include "sdk/gofmt/quote.h"
#include "sdk/gofmt/value.h"
