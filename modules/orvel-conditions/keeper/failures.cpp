// One error standing for several failures.
#include "modules/orvel-conditions/keeper/failures.h"

#include <string>

namespace orvel::conditions {

Error joinFailures(std::vector<Error> failures) {
  if (failures.empty()) return Error();
  if (failures.size() == 1) return failures.front();
  std::string text;
  for (const Error& err : failures) {
    if (!text.empty()) text += "; ";
    text += err.text();
  }
  // The texts are gathered before `failures` is moved away; "a" and "b" become "a; b", with both
  // errors kept as causes.
  return Error::CountingAs(std::move(text), std::move(failures));
}

}  // namespace orvel::conditions
