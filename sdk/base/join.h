// JoinFailures: one error standing for the failures of an operation that
// goes on past a failing part (every key of a resync, every hold of a
// release). Its text is theirs joined by "; ", and it counts as each, so
// is() still finds every cause. Pure function, safe from any thread.
#pragma once

#include <vector>

#include "sdk/base/error.h"

namespace orvel {

// Success when no failure is among `failures` (successes are passed over),
// the failure itself when there is one, else their texts joined by "; " in
// an error that counts as every one.
Error JoinFailures(std::vector<Error> failures);

}  // namespace orvel
