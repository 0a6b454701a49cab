// The keeper's conditions list asked in pages across the bus: a list too
// large for one bus message is asked with "paged" "true", then with "after"
// set to each answer's "next", and the pages are joined into the one answer
// the list would give whole.
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/value.h"

namespace orvel::node::natsbus {

// Whether an ask of `module`'s `tool` with `arguments` lists the open
// conditions (the keeper's conditions tool given no key and no history).
bool ListsConditions(std::string_view module, std::string_view tool, const json::Value& arguments);

// The "next" of one page's answer, none on the last page.
Result<std::optional<std::string>> NextPage(std::string_view answer);

// The pages' answers joined: the conditions of every page in order, the
// other members of the last page, no "next". One page is given back as it
// came.
Result<std::string> JoinPages(const std::vector<std::string>& pages);

}  // namespace orvel::node::natsbus
