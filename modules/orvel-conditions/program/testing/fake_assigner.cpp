// fake-assigner: a stand-in for orvel-delivery-assigner in the end-to-end
// tests of orvel-conditions. It serves the first views of its own kept
// states "wants", "placement" and "findings" as "assigner_read_<state>",
// each as one page holding every key with its value and the state's
// revision (the highest revision among its entries, so a state the test
// only ever puts into reads the revision of its last put).
//
// It publishes no view events: the test writes the states under
// "orvel-delivery-assigner.<state>" and publishes the events itself, with
// the creation instant kCreated below.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sdk/gofmt/gofmt.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"
#include "views/views.h"

namespace {

using orvel::Fail;
using orvel::Result;
namespace stdio = orvel::stdio;
namespace views = orvel::views;

constexpr char kOwner[] = "orvel-delivery-assigner";
// When every state of this stand-in was made; view events must carry it.
constexpr char kCreated[] = "2026-01-01T00:00:00Z";

Result<stdio::ToolAnswer> firstView(const std::string& state) {
  stdio::KeptState kept(state);
  auto keys = kept.Keys();
  if (!keys) return Fail(keys.error());
  views::Answer answer;
  answer.V = views::Version;
  answer.Owner = kOwner;
  answer.State = state;
  orvel::gofmt::ParseRfc3339(kCreated, answer.Created);
  for (const std::string& key : *keys) {
    auto entry = kept.Get(key);
    if (!entry) return Fail(entry.error());
    if (!*entry) continue;  // deleted between the listing and the read
    answer.Values[key] = (*entry)->Value;
    answer.Revision = std::max(answer.Revision, (*entry)->Revision);
  }
  answer.At = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return stdio::ToolAnswer(stdio::JsonText{views::EncodeAnswer(answer)});
}

}  // namespace

int main() {
  std::vector<stdio::Tool> tools;
  for (const char* state : {"wants", "placement", "findings"}) {
    tools.push_back({std::string("assigner_read_") + state,
                     std::string("The first view of the stand-in assigner's ") + state + ", in one page.",
                     std::nullopt, [s = std::string(state)](const orvel::json::Value&) { return firstView(s); }});
  }
  if (orvel::Error err = stdio::ServeOn(kOwner, std::move(tools), 0, 1)) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
