/*
 * Turns a stray command-line argument into a one-sentence complaint.
 */
#include "sdk/stdio/no_arguments.h"

namespace orvel::stdio {

std::string NoArguments(std::string_view program, int argc, const char* const* argv) {
  // Covers argc 0 too, so argv[1] is read only when present.
  if (argc <= 1) return "";
  return std::string(program) + " takes no options or arguments, only its environment from the node runtime: " +
         argv[1];
}

}  // namespace orvel::stdio
