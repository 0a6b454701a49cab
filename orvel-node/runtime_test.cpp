// The runtime driven by a session of the module library served in this
// process (the module "keeper"); a second module, where one is needed, is
// the demo program started as a child, since a process has one current
// session. The kept-state and watch cases run on both backends: in memory
// and on JetStream buckets of a throw-away nats-server.
#include "orvel-node/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "sdk/json/value.h"
#include "sdk/kvlimit/kvlimit.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/internal/session.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"
#include "sdk/stdio/testing/fake_clock.h"
#include "sdk/stdio/watch.h"

namespace orvel::node {
namespace {

using namespace std::chrono_literals;
using stdio::KeptState;

// Drives a Runtime from two sides and checks one against the other: the module library's calls
// made as the module keeper, and the Runtime's own calls made as the world around it.
// RuntimeFixture attaches the keeper and collects the log; KeptStateTest adds a choice of backend
// and TwoModulesTest a child process. What handlers receive on other threads is gathered in Seen
// and, where it arrives late, awaited with WaitUntil before it is compared. Revisions count per
// state from 1, so the expected numbers follow from the order of the writes in a test, and moving
// a write changes them.
constexpr auto kWait = 5000ms;

// What a module's handlers were handed, read from the test's thread.
template <class T>
class Seen {
 public:
  void Add(T v) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(v));
  }
  // Returns a copy made under the lock, so a test can walk the items while handlers go on adding.
  std::vector<T> Items() {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::size_t Size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::mutex mu_;
  std::vector<T> items_;
};

// One line per change, with the empty parts left out. Revision 2 of key a with value 1, sent as a
// current entry, reads "held a put 2 current 1"; an expiry has no value and reads "leases t expire
// 2".
std::string Show(const stdio::StateChange& c) {
  return fmt::format("{} {} {} {}{}{}", c.State, c.Key, c.Op, c.Revision, c.Current ? " current" : "",
                     c.Value.empty() ? "" : " " + c.Value);
}

// The keeper's tools: one that names its caller, one that fails.
std::vector<stdio::Tool> KeeperTools() {
  // The order counts: the greeting test expects the runtime to list the tools just so, and it is
  // not alphabetical.
  return {
      {"keeper.whoami", "Names the caller.", std::nullopt,
       [](const stdio::Call& call) -> Result<json::Value> { return json::Value{{"caller", call.Caller}}; }},
      {"keeper.broken", "Fails.", std::nullopt,
       [](const stdio::Call&) -> Result<json::Value> { return Fail(Error::New("the keeper is broken")); }},
  };
}

// Null when the error holds no refusal, for example when the request timed out, so a test asserts
// on it before reading the code.
const stdio::Refused* RefusalOf(const Error& err) { return err.As<stdio::Refused>(); }

// Where a test's runtime keeps its states: null in memory (the runtime's
// own, by the test's clock); otherwise a backend handed in, with whatever
// must outlive it (its server, its clock) and the way to move its clock on.
struct MadeBackend {
  // Declared first because members are destroyed in reverse order: the states, and the raw pointer
  // inside passTime, go before the server and the clock they use.
  std::shared_ptr<void> keep;  // destroyed last
  std::shared_ptr<StateBackend> states;
  std::function<void(std::chrono::seconds)> passTime;
  Error failed;  // why it could not be made
};

class RuntimeFixture : public ::testing::Test {
 protected:
  explicit RuntimeFixture(MadeBackend made = {}) : made_(std::move(made)) {}

  void SetUp() override {
    // An Error is true when it holds a failure, so ASSERT_FALSE on an Error means success here and
    // in the tests below. A Result is the other way round: true when it holds a value. A backend
    // that could not be made is reported here, since the constructor cannot end a test.
    ASSERT_FALSE(made_.failed) << made_.failed.text();
    ASSERT_FALSE(runtime.AttachInProcess(
        "keeper", [](int in, int out) { return stdio::ServeOn("keeper", KeeperTools(), in, out); }));
    // Has to follow the attaching, which brings the process's current session into being.
    session_ = stdio::live().value();
  }

  // Sends one raw request from the module and waits `timeout` for it.
  Result<json::Raw> Ask(std::string_view method, std::string_view params, stdio::Duration timeout = 5s) {
    return session_->ask(method, params, timeout);
  }

  // Moves the clock of lifetimes on and lets every entry due by then go.
  void passTime(std::chrono::seconds d) {
    // A backend handed in goes by its own clock. The in-memory states go by clock_, and as a clock
    // is given there is no sweeper, so ExpireDue has to let the due entries go.
    if (made_.passTime) return made_.passTime(d);
    clock_.Advance(d);
    runtime.ExpireDue();
  }

  Options TestOptions() {
    Options o;
    o.clock = &clock_;
    o.log = [this](std::string_view line) {
      // Log lines may come from any thread of the runtime while a test reads them.
      std::lock_guard lock(logMu_);
      logged_.emplace_back(line);
    };
    o.states = made_.states;
    return o;
  }

  std::vector<std::string> Logged() {
    std::lock_guard lock(logMu_);
    return logged_;
  }

  // The runtime's requests of a method to the keeper, answered or not.
  std::vector<SentRequest> SentOf(const std::string& method) {
    std::vector<SentRequest> out;
    for (auto& s : runtime.Sent("keeper")) {
      if (s.method == method) out.push_back(s);
    }
    return out;
  }

  // The order of these members matters. TestOptions runs while runtime is being made: it reads
  // made_, hands out the address of clock_ and gives a log callback that uses logMu_ and logged_.
  // All four must exist before runtime and outlive it, because the runtime may still log while it
  // stops.
  MadeBackend made_;
  ManualClock clock_;
  std::mutex logMu_;
  std::vector<std::string> logged_;
  Runtime runtime{TestOptions()};
  std::shared_ptr<stdio::Session> session_;
};

// The runtime with its states in memory.
class RuntimeTest : public RuntimeFixture {};

// The kept-state and watch cases, run on each backend: in memory, and on
// JetStream (a server of the test's own, so that revisions start afresh).
struct BackendCase {
  std::string name;
  // Whether a watch sees every change, even one a later write of its key
  // replaced before the watch read it (JetStream keeps each key's last only).
  bool keepsEveryChange = true;
  std::function<std::string()> unavailable;  // empty when it can run here
  // Called only after unavailable came back empty.
  std::function<MadeBackend()> make;
};

// With states null the runtime keeps the states itself, and with passTime unset the fixture moves
// its own clock_ instead.
MadeBackend InMemory() { return {}; }

MadeBackend OnJetStream() {
  MadeBackend made;
  auto server = jetstream::testing::NatsServer::Start();
  if (!server) {
    // Kept for SetUp to report: an ASSERT returns without a value, so it cannot be used in a
    // function that returns a MadeBackend.
    made.failed = server.error();
    return made;
  }
  auto clock = std::make_shared<jetstream::ShiftedWallClock>();
  jetstream::JetStreamOptions options;
  options.Url = (*server)->Url();
  // A plain pointer, so the clock must outlive the states; made.keep holds it for that long.
  options.Clock = clock.get();
  auto states = jetstream::JetStreamStates::Connect(options);
  if (!states) {
    made.failed = states.error();
    return made;
  }
  std::shared_ptr<jetstream::JetStreamStates> js = std::move(*states);
  made.states = js;
  // Captures the clock by shared pointer but the states by raw pointer, so passTime may be called
  // only while made.states or the runtime still holds them.
  made.passTime = [clock, raw = js.get()](std::chrono::seconds d) {
    clock->Advance(d);
    raw->ExpireDue();
  };
  // A shared_ptr<void> made from a typed one still runs the pair's own destructor, so dropping
  // keep lets go of the server and the clock without the fixture knowing their types.
  made.keep = std::make_shared<
      std::pair<std::shared_ptr<jetstream::testing::NatsServer>, std::shared_ptr<jetstream::ShiftedWallClock>>>(
      std::move(*server), clock);
  return made;
}

const BackendCase kBackends[] = {
    {"InMemory", true, [] { return std::string(); }, InMemory},
    {"JetStream", false, [] { return jetstream::testing::NatsServer::NotInstalled(); }, OnJetStream},
};

class KeptStateTest : public RuntimeFixture, public ::testing::WithParamInterface<BackendCase> {
 protected:
  // The base is built before SetUp can skip the test, so availability is asked here as well;
  // otherwise a missing server would be started in vain. An empty MadeBackend gives a runtime that
  // is never used.
  KeptStateTest() : RuntimeFixture(GetParam().unavailable().empty() ? GetParam().make() : MadeBackend{}) {}

  void SetUp() override {
    // GTEST_SKIP returns from this function, so neither the fixture's SetUp nor the test's body
    // runs.
    if (std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
    RuntimeFixture::SetUp();
  }
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of BackendCase;
// without it a failing case would be printed as raw bytes.
void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

// The case's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, KeptStateTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return info.param.name; });

TEST_F(RuntimeTest, GreetsTheModuleAndKnowsItsTools) {
  EXPECT_EQ(runtime.Tools("keeper"), (std::vector<std::string>{"keeper.whoami", "keeper.broken"}));
  auto sent = runtime.Sent("keeper");
  // At least two, since the test depends only on how the greeting begins.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "initialize");
  EXPECT_TRUE(sent[0].answered);
  EXPECT_NE(sent[0].result.find(R"("protocolVersion":"2025-03-26")"), std::string::npos) << sent[0].result;
  EXPECT_EQ(sent[1].method, "tools/list");
  EXPECT_TRUE(runtime.Running("keeper"));
  EXPECT_TRUE(runtime.AttachInProcess("keeper", [](int, int) { return Error(); }));  // the name is taken
}

TEST_P(KeptStateTest, KeptStateOperationsWithCompareAndSet) {
  KeptState conditions("conditions");
  EXPECT_EQ(conditions.Create("k", json::Value{{"n", 1}}).value(), 1u);

  auto again = conditions.Create("k", json::Value{{"n", 2}});
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), stdio::ErrChanged));
  EXPECT_EQ(again.error().text(), "the key exists");
  ASSERT_TRUE(RefusalOf(again.error()));
  EXPECT_EQ(RefusalOf(again.error())->code, -32010);

  // The state stands at revision 1, so 7 cannot match. The refused update uses up no revision,
  // which is why the next one gets 2.
  auto stale = conditions.Update("k", json::Value{{"n", 3}}, 7);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(is(stale.error(), stdio::ErrChanged));
  EXPECT_EQ(stale.error().text(), "the revision is not the latest");
  // The trailing zero is the point: parsing the number and printing it again would give 1.5.
  EXPECT_EQ(conditions.Update("k", stdio::JsonText{R"({"n":1.50})"}, 1).value(), 2u);

  auto entry = conditions.Get("k").value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Key, "k");
  EXPECT_EQ(entry->Value, R"({"n":1.50})");  // as written, byte for byte
  EXPECT_EQ(entry->Revision, 2u);
  EXPECT_FALSE(conditions.Get("missing").value());

  ASSERT_TRUE(conditions.Create("a", json::Value(true)));
  // The keys come sorted, not in the order written: a was created after k.
  EXPECT_EQ(conditions.Keys().value(), (std::vector<std::string>{"a", "k"}));
  EXPECT_TRUE(KeptState("nothing").Keys().value().empty());

  EXPECT_FALSE(conditions.Delete("k"));
  EXPECT_FALSE(conditions.Get("k").value());
  EXPECT_FALSE(conditions.Delete("k"));  // deleting nothing is no error
  // The state is the keeper's own, qualified; its counter went on growing.
  EXPECT_FALSE(runtime.Get("keeper.conditions", "k"));
  // The count so far: k created 1, k updated 2, a created 3, k deleted 4. The refused writes and
  // the second delete took no number, so this create gets 5, and a deleted key does not start
  // again at 1.
  EXPECT_EQ(conditions.Create("k", json::Value(1)).value(), 5u);
  EXPECT_EQ(runtime.Get("keeper.conditions", "k")->Revision, 5u);
  EXPECT_EQ(KeptState("keeper.conditions").Get("k").value()->Revision, 5u);  // the same state, qualified
}

TEST_P(KeptStateTest, ADeleteThatNamesARevisionTakesOnlyThatOne) {
  KeptState conditions("conditions");
  const std::uint64_t first = conditions.Create("k", json::Value(1)).value();
  const std::uint64_t latest = conditions.Update("k", json::Value(2), first).value();
  // Sends the raw request with the revision as JSON text, so the cases can carry what the
  // library's typed call could not: a string, a negative number or null. The doubled braces are
  // literal ones for fmt, so k at 2 gives {"key":"k","revision":2,"state":"conditions"}.
  auto deleteAt = [&](std::string_view key, std::string_view revision) {
    return Ask("orvel/state.delete",
               fmt::format(R"({{"key":"{}","revision":{},"state":"conditions"}})", key, revision));
  };

  // Refused as a stale update is, and nothing deleted.
  struct Refusal {
    const char* key;
    std::string revision;
    std::int64_t code;
  } refusals[] = {
      {"k", std::to_string(first), -32010},
      {"k", std::to_string(latest + 1), -32010},
      {"k", "0", -32010},
      {"missing", std::to_string(latest), -32010},
      {"k", "\"2\"", -32602},
      {"k", "-1", -32602},
  };
  // The first four cases are well formed but name no standing revision and get -32010; a 0 is
  // compared like any other number and does not mean "no revision". The last two are malformed and
  // get -32602. The string "2" spells the latest revision, so k would be gone if strings were
  // accepted as numbers.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.key) + " at " + r.revision);
    auto got = deleteAt(r.key, r.revision);
    ASSERT_FALSE(got);
    ASSERT_TRUE(RefusalOf(got.error()));
    EXPECT_EQ(RefusalOf(got.error())->code, r.code);
    // Holds both ways: the library reports ErrChanged for -32010 and must not do so for a
    // malformed request, which reading again would not cure.
    EXPECT_EQ(is(got.error(), stdio::ErrChanged), r.code == -32010);
    auto stands = runtime.Get("keeper.conditions", "k");
    ASSERT_TRUE(stands);
    EXPECT_EQ(stands->Value, "2");
    EXPECT_EQ(stands->Revision, latest);
  }
  EXPECT_FALSE(runtime.Get("keeper.conditions", "missing"));
  // The module library's form, and the sdk's reading of the refusal.
  EXPECT_TRUE(is(conditions.Delete("k", first), stdio::ErrChanged));

  // On the latest revision it goes, once.
  EXPECT_TRUE(deleteAt("k", std::to_string(latest)));
  EXPECT_FALSE(runtime.Get("keeper.conditions", "k"));
  // The delete took a revision of its own, so the number that matched a moment ago no longer
  // stands for a value.
  EXPECT_TRUE(is(conditions.Delete("k", latest), stdio::ErrChanged));

  // Without a revision, or with null, whatever stands goes, as before.
  const std::uint64_t again = conditions.Create("k", json::Value(3)).value();
  // Moves k past the revision its create returned, so the delete that follows removes a value
  // whose revision it never named.
  ASSERT_TRUE(conditions.Update("k", json::Value(4), again));
  EXPECT_FALSE(conditions.Delete("k"));
  EXPECT_FALSE(runtime.Get("keeper.conditions", "k"));
  ASSERT_TRUE(conditions.Create("n", json::Value(5)));
  EXPECT_TRUE(deleteAt("n", "null"));
  EXPECT_FALSE(runtime.Get("keeper.conditions", "n"));
  EXPECT_FALSE(conditions.Delete("n"));  // deleting nothing is still no error
}

TEST_P(KeptStateTest, AnotherModulesStateIsReadButNotWritten) {
  // The runtime's own calls write any module's state, so the observer need not be running.
  ASSERT_TRUE(runtime.Put("observer.findings", "f1", R"({"v":1})"));
  KeptState findings("observer.findings");
  auto entry = findings.Get("f1").value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Value, R"({"v":1})");
  EXPECT_EQ(findings.Keys().value(), (std::vector<std::string>{"f1"}));

  auto written = findings.Create("f2", json::Value(1));
  ASSERT_FALSE(written);
  // The refusal must not look like a lost race, or a compare-and-set loop would try again for
  // ever.
  EXPECT_FALSE(is(written.error(), stdio::ErrChanged));
  EXPECT_EQ(written.error().text(), "the state observer.findings is kept by observer: keeper may only read it");
  // True means the delete was refused; the entry still stands afterwards.
  EXPECT_TRUE(findings.Delete("f1"));
  EXPECT_TRUE(runtime.Get("observer.findings", "f1"));
}

TEST_P(KeptStateTest, LifetimesRunOutByTheClockAndWatchersSeeExpire) {
  Seen<std::string> changes;
  ASSERT_FALSE(KeptState("leases").Watch("", [&](const stdio::StateChange& c) {
    changes.Add(Show(c));
    return Error();
  }));
  EXPECT_EQ(KeptState("leases").CreateTTL("t", json::Value("x"), 90s).value(), 1u);
  passTime(89s);
  EXPECT_TRUE(KeptState("leases").Get("t").value());
  // 89 + 1 = 90 seconds, exactly the lifetime: an entry is already due at the moment its lifetime
  // ends, while at 89 it can still be read.
  passTime(1s);
  ASSERT_TRUE(runtime.WaitUntil([&] { return changes.Size() == 2; }, kWait));
  // The expiry is a change like the others: it takes revision 2 and carries no value.
  EXPECT_EQ(changes.Items(), (std::vector<std::string>{"leases t put 1 \"x\"", "leases t expire 2"}));
  EXPECT_FALSE(KeptState("leases").Get("t").value());
  EXPECT_TRUE(KeptState("leases").Keys().value().empty());
}

TEST_P(KeptStateTest, AWatchGetsTheCurrentEntriesFirstThenEveryLaterChangeInOrder) {
  // b gets revision 1 and a revision 2, so that key order and revision order differ in what the
  // watch sees first.
  ASSERT_TRUE(runtime.Put("keeper.held", "b", "2"));
  ASSERT_TRUE(runtime.Put("keeper.held", "a", "1"));
  Seen<std::string> all, onlyA, other;
  ASSERT_FALSE(stdio::Watch("held", "", [&](const stdio::StateChange& c) {
    all.Add(Show(c));
    return Error();
  }));
  // Watch returns once the entries that came before the acceptance are handled.
  EXPECT_EQ(all.Items(), (std::vector<std::string>{"held a put 2 current 1", "held b put 1 current 2"}));
  ASSERT_FALSE(stdio::Watch("held", "a", [&](const stdio::StateChange& c) {
    onlyA.Add(Show(c));
    return Error();
  }));
  ASSERT_FALSE(stdio::Watch("observer.findings", "", [&](const stdio::StateChange& c) {
    other.Add(Show(c));
    return Error();
  }));

  ASSERT_TRUE(runtime.Put("keeper.held", "c", "3"));
  // The update names 2, the revision of a from its first write. With c at 3 it becomes 4 and the
  // delete of b 5; the observer's state counts by itself and starts at 1.
  ASSERT_TRUE(runtime.Update("keeper.held", "a", "10", 2));
  ASSERT_TRUE(runtime.Delete("keeper.held", "b"));
  ASSERT_TRUE(runtime.Put("observer.findings", "f", "{}"));
  ASSERT_TRUE(runtime.WaitUntil([&] { return all.Size() == 5 && onlyA.Size() == 2 && other.Size() == 1; }, kWait));
  EXPECT_EQ(all.Items(), (std::vector<std::string>{"held a put 2 current 1", "held b put 1 current 2", "held c put 3 3",
                                                   "held a put 4 10", "held b delete 5"}));
  EXPECT_EQ(onlyA.Items(), (std::vector<std::string>{"held a put 2 current 1", "held a put 4 10"}));
  EXPECT_EQ(other.Items(), (std::vector<std::string>{"observer.findings f put 1 {}"}));

  // Every change went as a request of the runtime's own, answered {}.
  ASSERT_TRUE(runtime.WaitUntil(
      [&] {
        auto s = SentOf("orvel/state");
        // Eight requests: five changes for the watch on all of held, two for the one on a and one
        // for the observer's state. A change of a is sent once for each watch it matches.
        return s.size() == 8 && std::all_of(s.begin(), s.end(), [](auto& r) { return r.answered; });
      },
      kWait));
  for (const auto& s : SentOf("orvel/state")) {
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(s.id.rfind("node-", 0), 0u) << s.id;
    EXPECT_EQ(s.result, "{}") << s.params;
    EXPECT_FALSE(s.error);
  }
  // The front is certain to belong to the first watch, because its current entries were handled
  // before the other watches were opened.
  EXPECT_EQ(
      SentOf("orvel/state").front().params,
      R"({"change":{"current":true,"key":"a","op":"put","revision":2,"state":"held","value":1},"watch":"bundle-1"})");
  // Watches of different states keep no order between them on a shared engine.
  auto sent = SentOf("orvel/state");
  // Found by its watch's name and not by position, since its place among the other watches'
  // requests is not fixed.
  auto third = std::find_if(sent.begin(), sent.end(), [](const SentRequest& r) {
    return r.params.find(R"("watch":"bundle-3")") != std::string::npos;
  });
  ASSERT_NE(third, sent.end());
  EXPECT_EQ(
      third->params,
      R"({"change":{"current":false,"key":"f","op":"put","revision":1,"state":"observer.findings","value":{}},"watch":"bundle-3"})");
}

TEST_P(KeptStateTest, ChangesFromManyWritersReachTheWatchInRevisionOrder) {
  Seen<stdio::StateChange> changes;
  ASSERT_FALSE(stdio::Watch("counts", "", [&](const stdio::StateChange& c) {
    changes.Add(c);
    return Error();
  }));
  constexpr int kWriters = 4, kWrites = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // A failed ASSERT in here ends only this writer. The count then falls short of kLast, so the
    // wait below fails as well.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i)
        ASSERT_TRUE(runtime.Put("keeper.counts", fmt::format("k{}", w), std::to_string(i)));
    });
  }
  for (auto& t : writers) t.join();
  constexpr std::uint64_t kLast = kWriters * kWrites;
  // Waits for revision 4 * 50 = 200 and not for 200 changes, as a backend may skip a value that
  // was soon replaced. The last revision is nobody's predecessor, so it is delivered on both
  // backends.
  ASSERT_TRUE(runtime.WaitUntil(
      [&] {
        auto seen = changes.Items();
        return !seen.empty() && seen.back().Revision == kLast;
      },
      kWait));
  std::uint64_t last = 0;
  std::map<std::string, std::string> lastValue;
  for (const auto& c : changes.Items()) {
    if (GetParam().keepsEveryChange) {
      // Starting from last = 0 this also demands that the first change is revision 1, so a lost,
      // repeated or swapped change fails at once.
      EXPECT_EQ(c.Revision, last + 1);
    } else {
      // Gaps are allowed here, but a step back or a repeat is not.
      EXPECT_GT(c.Revision, last);
    }
    last = c.Revision;
    lastValue[c.Key] = c.Value;
  }
  if (GetParam().keepsEveryChange) {
    EXPECT_EQ(changes.Size(), kLast);
  }
  // Each key's last write reached the watch.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(lastValue[fmt::format("k{}", w)], std::to_string(kWrites - 1)) << w;
}

TEST_P(KeptStateTest, CompareAndSetWritersFromManyThreadsLoseNoUpdate) {
  KeptState counter("counter");
  ASSERT_TRUE(counter.Create("n", json::Value(0)));
  constexpr int kThreads = 6, kIncrements = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        // Tries until its own increment lands. If two threads read 7 at revision 8, one writes 8
        // as revision 9; the other is refused, reads 8 and writes 9. Without the revision both
        // would write 8 and one increment would be lost.
        for (;;) {
          auto entry = counter.Get("n");
          ASSERT_TRUE(entry && *entry);
          const stdio::StateEntry& e = **entry;
          int n = json::Parse(e.Value).value().get<int>();
          auto written = counter.Update("n", json::Value(n + 1), e.Revision);
          if (written) break;
          // Losing the race is the one failure expected; any other ends the thread and fails the
          // test.
          ASSERT_TRUE(is(written.error(), stdio::ErrChanged)) << written.error().text();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto entry = runtime.Get("keeper.counter", "n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Value, std::to_string(kThreads * kIncrements));
  // One create and 6 * 20 = 120 updates make 121; refused attempts leave no trace in the count.
  EXPECT_EQ(entry->Revision, 1u + kThreads * kIncrements);
}

TEST_F(RuntimeTest, SubscriptionsGetMatchingEventsOncePerModule) {
  Seen<stdio::Envelope> heard, second;
  ASSERT_FALSE(stdio::Subscribe("orvel.seat.*.event.#", [&](const stdio::Envelope& e) {
    heard.Add(e);
    return Error();
  }));
  ASSERT_FALSE(stdio::Subscribe("orvel.seat.x.#", [&](const stdio::Envelope& e) {
    second.Add(e);
    // Refuses a single event, to show that one listener's error becomes the answer to the whole
    // request although the other listener accepted it.
    return e.Key == "orvel.seat.x.event.bad" ? Error::New("the listener refuses it") : Error();
  }));
  EXPECT_EQ(runtime.Subscriptions("keeper"), (std::vector<std::string>{"orvel.seat.*.event.#", "orvel.seat.x.#"}));

  ASSERT_FALSE(runtime.Publish("orvel.seat.x.event.raised", R"({"n": 1})", {{"h", "v"}}));
  ASSERT_FALSE(runtime.Publish("orvel.seat.y.other", "1"));  // matches neither
  ASSERT_FALSE(runtime.Publish("orvel.seat.x.event.bad", "2", {}, "node-b"));
  ASSERT_TRUE(runtime.WaitUntil(
      [&] {
        auto s = SentOf("orvel/event");
        // Waits for the answers, not merely the sending. The sizes checked below rely on an event
        // being answered only after its listeners have run.
        return s.size() == 2 && s[0].answered && s[1].answered;
      },
      kWait));
  auto events = SentOf("orvel/event");  // one request per module, however many listeners match
  // The space in {"n": 1} survives, so the body goes into the envelope as it was written. With no
  // node named, the event carries the runtime's own, node-a.
  EXPECT_EQ(events[0].params,
            R"({"envelope":{"body":{"n": 1},"headers":{"h":"v"},"key":"orvel.seat.x.event.raised","node":"node-a"}})");
  EXPECT_EQ(events[0].result, "{}");
  ASSERT_TRUE(events[1].error);
  EXPECT_EQ(events[1].error->message, "the listener refuses it");
  // The module hands each event to its listeners on a task of its own, in no fixed order.
  ASSERT_EQ(heard.Size(), 2u);
  std::map<std::string, stdio::Envelope> byTopic;
  for (auto& e : heard.Items()) byTopic[e.Key] = e;
  ASSERT_TRUE(byTopic.contains("orvel.seat.x.event.raised"));
  const stdio::Envelope& first = byTopic["orvel.seat.x.event.raised"];
  EXPECT_EQ(first.Node, "node-a");
  EXPECT_EQ(first.Body, R"({"n": 1})");
  EXPECT_EQ(first.Headers, (std::map<std::string, std::string>{{"h", "v"}}));
  EXPECT_EQ(byTopic["orvel.seat.x.event.bad"].Node, "node-b");
  EXPECT_EQ(byTopic["orvel.seat.x.event.bad"].Body, "2");
  EXPECT_EQ(second.Size(), 2u);
}

TEST_F(RuntimeTest, SeatPublicationsAreLoggedAndDeliveredOnTheirSubject) {
  Seen<stdio::Envelope> heard;
  ASSERT_FALSE(stdio::Subscribe("orvel.seat.keeper.event.*", [&](const stdio::Envelope& e) {
    heard.Add(e);
    return Error();
  }));
  // Matches the subscription; the next subject lacks the event part, so it is logged but not
  // delivered.
  ASSERT_FALSE(stdio::SeatPublish("orvel.seat.keeper.event.condition-raised", R"({"key":"a.b"})", ""));
  ASSERT_FALSE(stdio::SeatPublish("orvel.seat.keeper.other", "[1]", "m-1"));
  // Read without waiting, which relies on a publication being logged before its request is
  // answered. Delivery comes later, so it is waited for below.
  auto log = runtime.Publications();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(runtime.PublicationCount(), 2u);
  EXPECT_EQ(log[0].module, "keeper");
  EXPECT_EQ(log[0].subject, "orvel.seat.keeper.event.condition-raised");
  EXPECT_EQ(log[0].body, R"({"key":"a.b"})");
  EXPECT_EQ(log[0].id, "");
  EXPECT_EQ(log[1].id, "m-1");
  ASSERT_TRUE(runtime.WaitUntil([&] { return heard.Size() == 1; }, kWait));
  EXPECT_EQ(heard.Items()[0].Body, R"({"key":"a.b"})");
  EXPECT_EQ(Ask("orvel/seat.publish", R"({"body":1})").error().text(), "orvel/seat.publish names no subject");
}

TEST_F(RuntimeTest, ToolsAreCalledAsTheCallerGiven) {
  struct Case {
    std::string caller;
    std::string text;
  } cases[] = {{"node-b.operator", R"({"caller":"node-b.operator"})"}, {"", R"({"caller":"unproven"})"}};
  // An empty caller sends no proof at all, and the library then names the caller "unproven".
  for (const auto& c : cases) {
    auto got = runtime.CallTool("keeper", "keeper.whoami", "{}", c.caller);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->text, c.text);
    EXPECT_FALSE(got->isError);
  }
  auto broken = runtime.CallTool("keeper", "keeper.broken", "", "x");
  // A tool that fails has still answered: the Result holds a value with isError set. The Result
  // itself fails when no tool was run, as in the calls below with an unknown tool, an unknown
  // module and arguments that are not an object.
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->isError);
  EXPECT_EQ(broken->text, "the keeper is broken");
  EXPECT_EQ(runtime.CallTool("keeper", "nope", "{}", "x").error().text(), "keeper has no tool nope");
  EXPECT_EQ(runtime.CallTool("nobody", "t", "{}", "x").error().text(), "no module nobody runs here");
  EXPECT_EQ(runtime.CallTool("keeper", "keeper.whoami", "[1]", "x").error().text(),
            "the arguments for keeper.whoami are not a JSON object");
}

TEST_P(KeptStateTest, ValuesOverThePayloadLimitAreRefused) {
  // Makes a JSON string whose whole text has the given size: the two quotes count, so 5 gives
  // three x between quotes. Needs bytes to be at least 2.
  auto stringOf = [](std::size_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; };
  // 256 KiB less the room for headers: 262144 - 128. One byte more has to fail.
  const std::size_t most = kMaxPayload - kHeaderRoom;  // 262016
  auto create = [&](const std::string& key, std::size_t bytes) {
    // Asks by raw request to get past the library's own size check; otherwise the runtime's limit
    // would never be reached.
    return Ask("orvel/state.create", fmt::format(R"({{"key":"{}","state":"big","value":{}}})", key, stringOf(bytes)));
  };
  EXPECT_TRUE(create("fits", most));
  auto over = create("over", most + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "maximum payload exceeded");
  EXPECT_FALSE(runtime.Get("keeper.big", "over"));
  EXPECT_EQ(runtime.Get("keeper.big", "fits")->Value.size(), most);

  // The module's own check sees the same limit first, and the bus's text.
  auto module = KeptState("big").Create("over", stdio::JsonText{stringOf(most + 1)});
  ASSERT_FALSE(module);
  EXPECT_TRUE(is(module.error(), kvlimit::ErrTooLarge));

  Error published = stdio::SeatPublish("orvel.seat.keeper.big", stringOf(most + 1), "");
  EXPECT_EQ(published.text(), "maximum payload exceeded");
  // A refused publication must not be logged either.
  EXPECT_TRUE(runtime.Publications().empty());
  EXPECT_EQ(runtime.PublicationCount(), 0u);
  EXPECT_EQ(runtime.Put("keeper.big", "x", stringOf(most + 1)).error().text(), "maximum payload exceeded");
  EXPECT_EQ(runtime.Publish("t", stringOf(most + 1)).text(), "maximum payload exceeded");
  EXPECT_EQ(stdio::Ask("keeper.whoami", stringOf(most + 1)).error().text(), "maximum payload exceeded");
}

TEST_F(RuntimeTest, UndeliveredRefusalsAreRetriedByTheModule) {
  stdio::testing::FakeClock retryClock;
  KeptState s("s", busretry::Options{&retryClock, [](std::string_view) {}});
  ASSERT_TRUE(s.Create("k", json::Value(1)));
  runtime.RefuseNext("orvel/state.get", 2, "nats: no responders available for request");
  runtime.RefuseNext("orvel/state.keys", 1, "nats: jetstream not enabled");
  auto entry = s.Get("k");
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ((*entry)->Revision, 1u);
  EXPECT_EQ(s.Keys().value(), (std::vector<std::string>{"k"}));
  // The two refusals of the get cost waits of 250 and 500 ms before its third try succeeds. The
  // one refusal of the keys starts again at 250, so the waits grow within one operation and not
  // across several.
  EXPECT_EQ(retryClock.sleeps(), (std::vector<std::chrono::nanoseconds>{250ms, 500ms, 250ms}));
}

TEST_F(RuntimeTest, ARefusedRequestIsNotCarriedOut) {
  runtime.RefuseNext("orvel/state.create", 1, "nats: maximum payload exceeded");
  auto created = KeptState("s").Create("k", json::Value(1));
  ASSERT_FALSE(created);
  // The value is a single digit, so the error can come only from the refusal's text, which the
  // library recognizes.
  EXPECT_TRUE(is(created.error(), kvlimit::ErrTooLarge));
  EXPECT_NE(created.error().text().find("(the bus: nats: maximum payload exceeded)"), std::string::npos);
  EXPECT_FALSE(runtime.Get("keeper.s", "k"));

  runtime.RefuseNext("orvel/state.get", 1, "wrong sequence", -32010);
  auto got = KeptState("s").Get("k");
  ASSERT_FALSE(got);
  // Here the code decides: -32010 is read as ErrChanged although the text is not one the runtime's
  // own refusals use.
  EXPECT_TRUE(is(got.error(), stdio::ErrChanged));

  runtime.RefuseNext("orvel/subscribe", 1, "not allowed");
  Error sub = stdio::Subscribe("a.b", [](const stdio::Envelope&) { return Error(); });
  EXPECT_EQ(sub.text(), "not allowed");
  EXPECT_TRUE(runtime.Subscriptions("keeper").empty());

  // A fault for another module, or another method, leaves these alone.
  runtime.RefuseNext("orvel/state.keys", 1, "not for keeper", -32000, "demo");
  runtime.RefuseNext("orvel/ask", 1, "not for states");
  EXPECT_TRUE(KeptState("s").Keys());
  // The keys call above did not use up this fault, as it waits for its own method. With a count of
  // 1 it is spent here, and the next ask goes through.
  EXPECT_EQ(stdio::Ask("keeper.whoami", "{}").error().text(), "not for states");
  EXPECT_TRUE(stdio::Ask("keeper.whoami", "{}"));
}

TEST_F(RuntimeTest, ADelayedAnswerComesLateWithoutHoldingUpOthers) {
  ASSERT_TRUE(KeptState("s").Create("k", json::Value(1)));
  runtime.DelayNext("orvel/state.get", 1, 400ms);
  const auto start = std::chrono::steady_clock::now();
  auto delayed = std::async(std::launch::async, [] { return KeptState("s").Get("k"); });
  EXPECT_EQ(KeptState("s").Keys().value(), (std::vector<std::string>{"k"}));
  // Bounds the keys call alone, made while the get may still be waiting for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  auto entry = delayed.get();
  // start was taken before the get was sent, so the full delay lies within this span however the
  // threads are scheduled.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(*entry);
  EXPECT_EQ((*entry)->Revision, 1u);
}

TEST_F(RuntimeTest, ADroppedAnswerNeverComesButTheRequestWasCarriedOut) {
  runtime.DropNext("orvel/state.create", 1);
  // Given 200 ms in place of the usual 5 s, since the answer never comes and the wait always runs
  // its full length.
  auto created = Ask("orvel/state.create", R"({"key":"k","state":"s","value":1})", 200ms);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text(), "the runtime did not answer orvel/state.create in 200ms");
  // This is what sets a drop apart from a refusal: the entry exists though the module was told
  // nothing, so a module that simply tried the create again would find the key taken.
  EXPECT_TRUE(runtime.Get("keeper.s", "k"));
  EXPECT_TRUE(KeptState("s").Get("k").value());  // the next answers come as usual
}

TEST_F(RuntimeTest, BadRequestsAreAnsweredWithErrors) {
  struct Case {
    const char* method;
    const char* params;
    const char* error;
    std::int64_t code;
  } cases[] = {
      {"orvel/nothing", "{}", "no orvel/nothing", -32601},
      {"orvel/state.get", R"({"key":"k"})", "orvel/state.get names no state", -32602},
      {"orvel/state.get", R"({"state":"s"})", "orvel/state.get names no key", -32602},
      {"orvel/state.create", R"({"state":"s","key":"k"})", "orvel/state.create carries no value", -32602},
      {"orvel/state.create", R"({"state":"s","key":"k","value":1,"ttl_seconds":0})",
       "orvel/state.create: ttl_seconds must be a whole number of seconds, at least 1", -32602},
      {"orvel/state.update", R"({"state":"s","key":"k","value":1})", "orvel/state.update carries no revision", -32602},
      {"orvel/subscribe", R"({})", "orvel/subscribe names no pattern", -32602},
      {"orvel/ask", R"({"key":"nobody.tool"})", "no responders: no module nobody runs on the node node-a", -32000},
      {"orvel/ask", R"({"key":"keeper.whoami@node-b"})",
       "no responders: the node node-b is not reached from the node node-a", -32000},
      {"orvel/ask", R"({"key":"seat:conditions.list"})",
       "no responders: no module on the node node-a holds the seat conditions", -32000},
      {"orvel/ask", R"({"key":"keeper"})", "\"keeper\" is not <module>.<tool>, and does not start seat:<seat>.<verb>",
       -32602},
      {"orvel/state.get", "[1]", "orvel/state.get carries params that are not an object", -32602},
  };
  // The codes tell the kinds of failure apart: -32601 for an unknown method, -32602 for params
  // that are wrong in themselves, and -32000 for a well-formed ask that nobody here can answer.
  for (const auto& c : cases) {
    auto got = Ask(c.method, c.params);
    ASSERT_FALSE(got) << c.method << " " << c.params;
    EXPECT_EQ(got.error().text(), c.error);
    ASSERT_TRUE(RefusalOf(got.error()));
    EXPECT_EQ(RefusalOf(got.error())->code, c.code) << c.error;
  }
  // A line that is not a message has no id to answer, so the log is the only place to see it.
  session_->say("not a message");
  ASSERT_TRUE(runtime.WaitUntil([&] { return !Logged().empty(); }, kWait));
  // Being the first entry, it also shows that the refused requests above logged nothing.
  EXPECT_EQ(Logged()[0], "the module keeper wrote a line that is not a message: not a message");
  EXPECT_TRUE(KeptState("s").Keys());  // and the module is served on
}

// ---- With a second module, the demo program as a child.

class TwoModulesTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The demo's subscription is awaited below because an event published before it exists would
    // not reach the demo, and the tests would then fail by chance.
    ASSERT_FALSE(runtime.Start("demo", ORVEL_NODE_DEMO, {}, {{"GREETING", "hello"}}));
    // Its subscription comes from a task of its own, once it is served.
    ASSERT_TRUE(runtime.WaitUntil([&] { return !runtime.Subscriptions("demo").empty(); }, kWait));
  }
};

TEST_F(TwoModulesTest, TheChildGetsItsNameAndEnvironment) {
  auto got = runtime.CallTool("demo", "demo.env", R"({"name":"GREETING"})", "x");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->text, R"({"module":"demo","name":"GREETING","value":"hello"})");
}

TEST_F(TwoModulesTest, AnAskReachesTheNamedModulesToolWithTheAskerAsCaller) {
  struct Case {
    const char* key;
    const char* body;
    const char* result;
  } cases[] = {
      {"demo.caller", "{}", R"({"caller":"node-a.keeper"})"},       // the tool "demo.caller", found by its verb
      {"demo.demo.caller@node-a", "{}", R"({"caller":"node-a.keeper"})"},  // its full name, on this node
      {"demo.echo", R"({"x":[1,2]})", R"({"x":[1,2]})"},
  };
  for (const auto& c : cases) {
    auto got = stdio::Ask(c.key, c.body);
    ASSERT_TRUE(got) << c.key << ": " << got.error().text();
    EXPECT_EQ(*got, c.result) << c.key;
  }
  auto failed = stdio::Ask("demo.fail", R"({"why":"the demo is broken"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "the demo is broken");
  // Through an ask, a tool's failure comes back as a refusal with -32000, unlike CallTool, which
  // returns it as an answer marked isError.
  EXPECT_EQ(RefusalOf(failed.error())->code, -32000);
  auto missing = stdio::Ask("demo.nothing", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "demo has no tool nothing");

  // The other way round: the child asks the keeper, which sees the child proven.
  auto back = runtime.CallTool("demo", "demo.ask", R"({"key":"keeper.whoami"})", "x");
  ASSERT_TRUE(back) << back.error().text();
  // The keeper sees node-a.demo and not x: the proof names the module that asks, not whoever
  // called that module's tool.
  EXPECT_EQ(back->text, R"({"caller":"node-a.demo"})");
  auto tools = SentOf("tools/call");
  // SentOf looks at the keeper alone, so the calls made to the demo do not count.
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].params, R"({"_meta":{"orvel/caller":"node-a.demo"},"arguments":{},"name":"keeper.whoami"})");
}

TEST_F(TwoModulesTest, EventsReachEveryModuleSubscribed) {
  Seen<stdio::Envelope> heard;
  ASSERT_FALSE(stdio::Subscribe("orvel.seat.demo.event.heard", [&](const stdio::Envelope& e) {
    heard.Add(e);
    return Error();
  }));
  // The demo hears its inbox and says so on its seat, which the keeper hears.
  ASSERT_FALSE(runtime.Publish("demo.inbox.note", R"({"hi":true})"));
  // Waits for the whole chain: the event reaches the demo, the demo publishes on its seat, and
  // that publication reaches the keeper as a second event.
  ASSERT_TRUE(runtime.WaitUntil([&] { return heard.Size() == 1; }, kWait));
  EXPECT_EQ(heard.Items()[0].Body, R"({"body":{"hi":true},"key":"demo.inbox.note"})");
  auto log = runtime.Publications();
  // Only the demo's seat publication is logged; the event the runtime published itself is not.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].module, "demo");
}

TEST_F(TwoModulesTest, AStoppedModuleIsNoLongerReached) {
  EXPECT_FALSE(runtime.Stop("demo"));
  EXPECT_FALSE(runtime.Running("demo"));
  auto got = stdio::Ask("demo.echo", "{}");
  ASSERT_FALSE(got);
  // A stopped module gives the same refusal as one that never ran.
  EXPECT_EQ(got.error().text(), "no responders: no module demo runs on the node node-a");
  EXPECT_EQ(runtime.Stop("demo").text(), "no module demo is attached");
  // Starts under the same name, which shows that stopping gave the name free.
  EXPECT_FALSE(runtime.Start("demo", ORVEL_NODE_DEMO));  // and may be started anew
}

TEST(RuntimeStart, AProgramThatCannotStartIsReported) {
  Runtime runtime;
  Error err = runtime.Start("x", "/nonexistent/module");
  ASSERT_TRUE(err);
  // The failure comes back from Start itself, with the system's own text, and leaves no module
  // behind.
  EXPECT_EQ(err.text(), "starting /nonexistent/module: No such file or directory");
  EXPECT_FALSE(runtime.Running("x"));
  // Given a program path other than the missing one, so the error is about the name. A dot would
  // blur where the module ends in names such as module.state and module.tool.
  EXPECT_EQ(runtime.Start("a.b", "/bin/true").text(), "\"a.b\" is not a module name: one token, no '.'");
}

TEST(RuntimeRealClock, LifetimesRunOutOnTheirOwn) {
  // Atomic because the sweeper's thread sets it while the test's thread reads it. It is declared
  // before runtime and so outlives the observer that refers to it.
  std::atomic<bool> expired{false};
  // The process's clock, with its sweeper: nothing here reads the state.
  Options options;
  options.onChange = [&](const Change& c) {
    // Sets a flag and nothing more, since an observer must not call back into the Runtime.
    if (c.Op == "expire") expired = true;
  };
  Runtime runtime(options);
  ASSERT_TRUE(runtime.Create("m.s", "t", "1", 1s));
  // The lifetime is 1 s, which leaves 2 s of slack. The wait sees the flag by its 10 ms re-check
  // even if nothing ticks.
  EXPECT_TRUE(runtime.WaitUntil([&] { return expired.load(); }, 3000ms));
}

}  // namespace
}  // namespace orvel::node
