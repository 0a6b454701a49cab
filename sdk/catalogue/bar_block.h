// The shape of the blocks the node bar receives (each describes one block of
// a status bar: where it stands, what it shows and with which options), the
// check that lists a block's problems in words, and the state read a block
// asks for.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "sdk/catalogue/seat.h"
#include "sdk/json/value.h"

namespace orvel::catalogue {

// A new Shape of bar blocks: placed by "bar" (bottom, top) and "place"
// (resources, status), ordered by "order", text values, five examples, with
// BarBlockProblems and BarBlockReads as its Check and Reads.
Shape BarBlockShape();

// The problems of one block (a JSON object; anything else counts as a block
// without fields), in words, in a fixed order: unknown fields, then the
// kind, the options, and the required options it lacks. Empty when the
// block is sound.
std::vector<std::string> BarBlockProblems(const json::Value& block);

// The state read a block asks for: one when it shows "state" with a non-empty
// "state" option (and its "key" option when that is a text), else none.
std::vector<StateRead> BarBlockReads(const json::Value& block);

}  // namespace orvel::catalogue
