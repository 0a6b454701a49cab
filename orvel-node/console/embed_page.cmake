# Writes OUT, a header holding each page file as a raw string literal, so
# that the console's page is part of the binary. Run at build time with
# -DOUT=... -DFILES="name=path|name=path|...".
set(text "// Generated from orvel-node/console/page at build time; do not edit.\n#pragma once\n#include <string_view>\nnamespace orvel::console::page {\n")
string(REPLACE "|" ";" pairs "${FILES}")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" body)
  string(FIND "${body}" ")orvelpage\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the literal's end marker")
  endif()
  string(APPEND text "inline constexpr std::string_view ${name} = R\"orvelpage(${body})orvelpage\";\n")
endforeach()
string(APPEND text "}  // namespace orvel::console::page\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
