// Names in the keys of package delivery: the check every key applies to the
// names it is made of, and the escaped form a module name takes as one part
// of a have or want key.
//
// A module name as a key part: letters, digits, "-", "/" and "_" stand as
// they are and every other byte is "=" and two lowercase hex digits, so
// "app.web" is "app=2eweb". Each module name has exactly one key part.
//
// Pure functions of their arguments and of patterns built once; safe from
// any number of threads at once.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::delivery {

// Whether `name` is non-empty and only ASCII letters, digits, "-", "/", "_"
// and "=". `kind` ("seat", "node", "module") names it in the message:
//   "delivery: the node name is empty"
//   "delivery: the node name \"a.b\" holds a dot, a wildcard, whitespace or
//    a character a key refuses"
// For this package's keys.
Error CheckName(std::string_view kind, std::string_view name);

// `name` written as a key part: bytes other than letters, digits, "-", "/"
// and "_" become "=" and two lowercase hex digits.
std::string EscapeName(std::string_view name);

// Reads a key part back, refusing an incomplete escape, an escape that is
// not "=" and two lowercase hex digits, and any unescaped byte that a key
// part escapes.
Result<std::string> UnescapeName(std::string_view part);

// Checks a module name (parts of letters, digits, "-", "/" and "_" joined by
// single dots) and writes it as a key part. For this package's keys.
Result<std::string> ModuleKeyPart(std::string_view module);

// Reads a module's key part back into the module name, refusing any part
// that is not exactly how ModuleKeyPart writes that name ("app=2Eweb",
// "ap=70p" and "=2eweb" are refused). For this package's keys.
Result<std::string> ParseModuleKeyPart(std::string_view part);

}  // namespace orvel::delivery
