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
//
// While its state "gate" holds a state's name as a key, the first view of
// that state is not answered (for at most kGateLimit): a test closes the
// gate to make certain of what the keeper takes in before that first view.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sdk/base/instant.h"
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
// The longest a closed gate holds an answer back, well within the asker's
// own time-out; and how often the gate is looked at.
constexpr auto kGateLimit = std::chrono::seconds(30);
constexpr auto kGateLook = std::chrono::milliseconds(10);

// Waits while the gate of `state` is closed; a gate that cannot be read
// counts as open.
void passGate(const std::string& state) {
  stdio::KeptState gate("gate");
  const auto until = std::chrono::steady_clock::now() + kGateLimit;
  while (std::chrono::steady_clock::now() < until) {
    auto entry = gate.Get(state);
    if (!entry || !*entry) return;
    std::this_thread::sleep_for(kGateLook);
  }
}

Result<stdio::ToolAnswer> firstView(const std::string& state) {
  passGate(state);
  stdio::KeptState kept(state);
  auto keys = kept.Keys();
  if (!keys) return Fail(keys.error());
  views::Answer answer;
  answer.V = views::kVersion;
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
  answer.At = orvel::SystemNow();
  return stdio::ToolAnswer(stdio::JsonText{views::EncodeAnswer(answer)});
}

}  // namespace

int main() {
  std::vector<stdio::Tool> tools;
  for (const char* state : {"wants", "placement", "findings"}) {
    tools.push_back({std::string("assigner_read_") + state,
                     std::string("The first view of the stand-in assigner's ") + state + ", in one page.", std::nullopt,
                     [s = std::string(state)](const stdio::Call&) { return firstView(s); }});
  }
  // A first view asked just before the input ended may still be answered on
  // its task; the process ends without running exit handlers, which would
  // tear down the session under it (as the programs end).
  if (orvel::Error err = stdio::ServeOn(kOwner, std::move(tools), 0, 1)) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    std::_Exit(1);
  }
  std::_Exit(0);
}
