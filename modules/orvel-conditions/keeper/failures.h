// Joining the failures of operations that go on past a failing key: one
// error whose text is their texts joined by "; ", counting as each of them.
//
// Pure function, safe from any thread.
#pragma once

#include <vector>

#include "sdk/base/error.h"

namespace orvel::conditions {

// Success for no failures, the failure itself for one, else their texts
// joined by "; " in an error that counts as every one (so is() still finds
// each cause).
Error joinFailures(std::vector<Error> failures);

}  // namespace orvel::conditions
