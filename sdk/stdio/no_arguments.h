// A module program's command line, which is empty: the node runtime
// configures a module only through its environment and the files it
// provisions, so an argument is a mistake of whoever started the program,
// told at once rather than ignored.
//
// A pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvel::stdio {

// The sentence telling that `program` takes no arguments and naming the
// first one given; empty when argv holds the program's path alone.
std::string NoArguments(std::string_view program, int argc, const char* const* argv);

}  // namespace orvel::stdio
