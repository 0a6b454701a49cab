// The command line of every program that takes options, on one convention:
// -h and --help print the usage on standard output and end the program with
// status 0; --version prints the program's name and the project's version on
// standard output and ends it with 0; an unknown option, a missing value or
// a value out of range is named on standard error ("NAME: what is wrong",
// then where the usage is) and ends it with 2.
//
// A program builds its CLI::App with App, adds one line per option, and
// hands its arguments to Parse; faults it finds after parsing (options that
// need each other, a required one missing) go through Refuse, so that they
// read the same. Required options are checked after Parse, not marked
// required(): CLI11 tells a missing required option before an unknown one,
// and an operator's mistyped option must be the fault named.
//
// One thread: a program parses its command line once, in main.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace orvel::cli {

// A new command line for the program `name`, described by `description` in
// its usage. `usageTail` follows "Usage: NAME [OPTIONS]" where the options
// are followed by more than CLI11 lists itself (" -- PROGRAM [ARGS ...]").
std::unique_ptr<CLI::App> App(const std::string& name, const std::string& description,
                              const std::string& usageTail = "");

// Parses argv[1] to argv[argc - 1]. Returns nothing when the program goes
// on; otherwise the usage, the version or the fault has been printed and the
// program ends with the status returned (0, or 2 for a fault).
std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);

// Prints a fault of the command line found after Parse as Parse prints its
// own, and returns 2.
int Refuse(const CLI::App& app, std::string_view why);

}  // namespace orvel::cli
