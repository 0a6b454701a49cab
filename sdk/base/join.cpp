// One error standing for several failures.
#include "sdk/base/join.h"

#include <string>

namespace orvel {

Error JoinFailures(std::vector<Error> failures) {
  // Successes must go first: the size checks below then count failures alone, and no empty text
  // leaves a stray "; " in the joined one.
  std::erase_if(failures, [](const Error& err) { return err.ok(); });
  if (failures.empty()) return Error();
  if (failures.size() == 1) return failures.front();
  std::string text;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "; ";
    text += failures[i].text();
  }
  return Error::CountingAs(std::move(text), std::move(failures));
}

}  // namespace orvel
