// greeter: an example module built on the installed orvel-sdk, outside the
// orvel tree. It serves one tool and keeps one state:
//
//   greeter.greet  {"name": n}: counts the greeting in its kept state
//                  "greetings" under n (create, or update on the revision
//                  read, again when another writer came first) and answers
//                  {"greeting": "Hello, n", "times": how often n was greeted}
//
// Tool calls run on tasks of their own, several at once; the count is kept
// right by compare-and-set on the entry's revision, not by a lock.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sdk/json/value.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"

namespace {

using orvel::Error;
using orvel::Fail;
using orvel::Result;
using orvel::json::Value;
namespace stdio = orvel::stdio;

constexpr int kTries = 8;

Result<stdio::ToolAnswer> Greet(const stdio::Call& call) {
  auto name = call.Arguments.find("name");
  if (name == call.Arguments.end() || !name->is_string() || name->get<std::string>().empty()) {
    return Fail(Error::New("greeter: a greeting needs a name"));
  }
  const std::string who = name->get<std::string>();
  stdio::KeptState greetings("greetings");
  for (int attempt = 0; attempt < kTries; ++attempt) {
    auto entry = greetings.Get(who);
    if (!entry) return Fail(entry.error());
    std::int64_t times = 1;
    if (*entry) {
      auto stored = orvel::json::Parse((*entry)->Value);
      if (!stored || !stored->is_number_integer()) {
        return Fail(Error::New("greeter: the count of " + who + " is not a whole number"));
      }
      times = stored->get<std::int64_t>() + 1;
    }
    auto written = *entry ? greetings.Update(who, Value(times), (*entry)->Revision)
                          : greetings.Create(who, Value(times));
    if (written) return Value{{"greeting", "Hello, " + who}, {"times", times}};
    if (!orvel::is(written.error(), stdio::ErrChanged)) return Fail(written.error());
  }
  return Fail(Error::New("greeter: the count of " + who + " kept changing under this writer"));
}

}  // namespace

int main() {
  std::vector<stdio::Tool> tools;
  tools.push_back({"greeter.greet", "Greets someone and counts how often they were greeted.",
                   Value{{"name", {{"type", "string"}}}}, Greet});
  if (Error err = stdio::ServeOn("greeter", std::move(tools), 0, 1)) {
    std::fprintf(stderr, "greeter: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
