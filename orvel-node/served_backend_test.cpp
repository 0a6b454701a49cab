// The runtime over a kept-state backend handed in, as an engine would be:
// the module's requests reach it and its refusals reach the module, and
// since each call may be a round trip they are served off the module's
// reading thread, without losing the order of one key's requests or of a
// watch's changes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/runtime.h"
#include "sdk/json/value.h"
#include "sdk/stdio/internal/session.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"
#include "sdk/stdio/watch.h"

namespace orvel::node {
namespace {

using namespace std::chrono_literals;
using stdio::KeptState;

constexpr auto kWait = 5000ms;

// An in-memory backend whose calls the test can fail, or hold on one key
// until it lets them go.
class TestBackend : public StateBackend {
 public:
  // Replaces what enter returns from now on. A default Error tests false, so FailWith(Error())
  // lets calls through again. A call already held also gets the new failure, since enter reads it
  // after its wait.
  void FailWith(Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }
  // Holds one key at a time by exact match. Calls that carry no key enter as "", so holding "k"
  // leaves Keys and a watch of a whole state running.
  void Hold(std::string key) {
    std::lock_guard lock(mu_);
    held_ = std::move(key);
  }
  // Whether `n` calls are waiting on the held key within `timeout`.
  bool AwaitHeld(int n, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mu_);
    // The count must equal n, not just reach it. On timeout the result is false, so a test can
    // also use this to show that a further call did not arrive.
    return cv_.wait_for(lock, timeout, [&] { return waiting_ == n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_.reset();
    cv_.notify_all();
  }

  // As in the other gated calls, enter runs first and a failure returns before inner_ is touched,
  // so a refused call changes nothing. enter has dropped mu_ by the time inner_ is called.
  Result<std::optional<StoredEntry>> Get(const std::string& state, const std::string& key) override {
    if (Error err = enter(key)) return Fail(err);
    return inner_.Get(state, key);
  }
  Result<std::vector<std::string>> Keys(const std::string& state) override {
    if (Error err = enter("")) return Fail(err);
    return inner_.Keys(state);
  }
  Result<std::uint64_t> Create(const std::string& state, const std::string& key, json::Raw value,
                               std::optional<std::chrono::seconds> ttl) override {
    if (Error err = enter(key)) return Fail(err);
    return inner_.Create(state, key, std::move(value), ttl);
  }
  Result<std::uint64_t> Update(const std::string& state, const std::string& key, json::Raw value,
                               std::uint64_t revision) override {
    if (Error err = enter(key)) return Fail(err);
    return inner_.Update(state, key, std::move(value), revision);
  }
  Result<std::uint64_t> Put(const std::string& state, const std::string& key, json::Raw value,
                            std::optional<std::chrono::seconds> ttl) override {
    if (Error err = enter(key)) return Fail(err);
    return inner_.Put(state, key, std::move(value), ttl);
  }
  Result<std::optional<std::uint64_t>> Delete(const std::string& state, const std::string& key,
                                              std::optional<std::uint64_t> revision) override {
    if (Error err = enter(key)) return Fail(err);
    return inner_.Delete(state, key, revision);
  }
  // On failure neither callback is passed on, so a refused watch is never reported as accepted and
  // delivers no changes.
  Result<WatchID> Watch(const std::string& state, const std::string& key, Observer onChange,
                        std::function<void()> accepted) override {
    if (Error err = enter(key)) return Fail(err);
    return inner_.Watch(state, key, std::move(onChange), std::move(accepted));
  }
  // Not gated, so a watch can be ended while a key is held or a failure is set.
  void Unwatch(WatchID id) override { inner_.Unwatch(id); }

 private:
  // Blocks while `key` is the held one, then returns the failure to report, if there is one.
  // Waiting gives up mu_, so calls on other keys, and Release itself, can still get in.
  Error enter(const std::string& key) {
    std::unique_lock lock(mu_);
    if (held_ && *held_ == key) {
      ++waiting_;
      // Wakes AwaitHeld, which shares this condition variable with the held calls; hence
      // notify_all here and a predicate on each wait.
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_ || *held_ != key; });
      --waiting_;
    }
    return failure_;
  }

  // Declared before inner_, whose initializer uses it.
  ManualClock clock_;
  KeptStates inner_{clock_};
  std::mutex mu_;
  std::condition_variable cv_;
  Error failure_;
  std::optional<std::string> held_;
  int waiting_ = 0;
};

// One line per change, such as "held a put 2 current 1": state, key, operation, revision, the mark
// of an entry that was there before the watch, then the value. An empty value leaves no trailing
// space.
std::string Show(const stdio::StateChange& c) {
  return fmt::format("{} {} {} {}{}{}", c.State, c.Key, c.Op, c.Revision, c.Current ? " current" : "",
                     c.Value.empty() ? "" : " " + c.Value);
}

// What a watch handler was handed, read from the test's thread.
class Seen {
 public:
  void Add(std::string v) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(v));
  }
  // Returns a copy, so a test can compare it while the handler goes on adding.
  std::vector<std::string> Items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> items_;
};

class ServedBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(
        runtime.AttachInProcess("keeper", [](int in, int out) { return stdio::ServeOn("keeper", {}, in, out); }));
    // Has to follow the attach, which starts the module's end of the session. Tests use it to send
    // raw requests and see the refusal codes.
    session_ = stdio::live().value();
  }
  // Runs before the fixture's members are destroyed, so a test that ends early leaves no call held
  // in the backend when the runtime goes away.
  void TearDown() override { backend_->Release(); }

  // Called from runtime's initializer, so it may use only members declared above runtime. The log
  // callback locks because lines can come from threads other than the test's.
  Options TestOptions() {
    Options o;
    o.states = backend_;
    o.log = [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      logged_.emplace_back(line);
    };
    return o;
  }
  std::vector<std::string> Logged() {
    std::lock_guard lock(logMu_);
    return logged_;
  }

  // Shared with the runtime through its options, so a test can fail, hold or read the very backend
  // that serves the module.
  std::shared_ptr<TestBackend> backend_ = std::make_shared<TestBackend>();
  std::mutex logMu_;
  std::vector<std::string> logged_;
  Runtime runtime{TestOptions()};
  std::shared_ptr<stdio::Session> session_;
};

TEST_F(ServedBackendTest, TheModulesRequestsAreServedByTheBackendHandedIn) {
  KeptState conditions("conditions");
  EXPECT_EQ(conditions.Create("k", json::Value{{"n", 1}}).value(), 1u);
  auto again = conditions.Create("k", json::Value(2));
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), stdio::ErrChanged));
  EXPECT_EQ(again.error().text(), "the key exists");
  auto stale = conditions.Update("k", json::Value(3), 7);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(is(stale.error(), stdio::ErrChanged));
  // Revision 2 shows that the refused create and update used up no revision. The trailing zero in
  // 1.50 shows that the text is stored as sent, not reprinted from a parsed number.
  EXPECT_EQ(conditions.Update("k", stdio::JsonText{R"({"n":1.50})"}, 1).value(), 2u);

  // The module says "conditions" and the backend sees "keeper.conditions": the runtime puts the
  // module's name in front.
  auto stored = backend_->Get("keeper.conditions", "k").value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Value, R"({"n":1.50})");
  EXPECT_EQ(conditions.Keys().value(), (std::vector<std::string>{"k"}));
  EXPECT_FALSE(conditions.Delete("k"));
  EXPECT_FALSE(backend_->Get("keeper.conditions", "k").value());

  // The runtime's own callers reach the same backend.
  ASSERT_TRUE(runtime.Put("observer.findings", "f", " {\"v\":1} "));
  // A name that already has a dot is used as it stands, without "keeper." in front. The spaces
  // around the value are gone by the time it is read back.
  EXPECT_EQ(KeptState("observer.findings").Get("f").value()->Value, R"({"v":1})");
  // Revision 1 again, although keeper.conditions had reached 2: each state counts its own.
  EXPECT_EQ(runtime.Get("observer.findings", "f")->Revision, 1u);
  EXPECT_EQ(runtime.Keys("observer.findings"), (std::vector<std::string>{"f"}));
}

TEST_F(ServedBackendTest, AWatchGetsItsCurrentEntriesBeforeItsAcceptanceAndThenEveryChangeInOrder) {
  // "b" is written first and gets revision 1, yet the watch hands over "a" first, so current
  // entries come in key order, not in order of writing.
  ASSERT_TRUE(runtime.Put("keeper.held", "b", "2"));
  ASSERT_TRUE(runtime.Put("keeper.held", "a", "1"));
  Seen all;
  ASSERT_FALSE(stdio::Watch("held", "", [&](const stdio::StateChange& c) {
    all.Add(Show(c));
    return Error();
  }));
  // Watch returns once the entries that came before the acceptance are handled.
  EXPECT_EQ(all.Items(), (std::vector<std::string>{"held a put 2 current 1", "held b put 1 current 2"}));

  constexpr int kWriters = 4, kWrites = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer has its own key, so no update is refused as stale. Revisions are counted
      // across the state, so the next update must pass the one returned, not the last plus one.
      KeptState held("held");
      const std::string key = fmt::format("w{}", w);
      auto revision = held.Create(key, json::Value(0));
      ASSERT_TRUE(revision);
      for (int i = 1; i < kWrites; ++i) {
        revision = held.Update(key, json::Value(i), *revision);
        ASSERT_TRUE(revision) << revision.error().text();
      }
    });
  }
  for (auto& t : writers) t.join();
  // Joining the writers only proves that their requests were answered; changes may still be on
  // their way to the handler. The total is 2 current entries plus 4 * 25 writes, 102.
  ASSERT_TRUE(runtime.WaitUntil([&] { return all.Items().size() == 2 + kWriters * kWrites; }, kWait));
  auto items = all.Items();
  for (std::size_t i = 2; i < items.size(); ++i) {
    // "held wN put <revision> <value>": revisions 3, 4, ... in order.
    EXPECT_NE(items[i].find(fmt::format(" put {} ", i + 1)), std::string::npos) << items[i];
  }
}

TEST_F(ServedBackendTest, TheBackendsFailuresAreRefusalsWithTheirText) {
  ASSERT_TRUE(runtime.Put("keeper.s", "k", "1"));
  struct Case {
    Error failure;
    // The code follows the wrapped error, not the text: ErrNotLatest and ErrKeyExists both become
    // kCodeChanged, and an error that wraps neither becomes kCodeFailed.
    std::int64_t code;
  } failures[] = {
      {Error::New("nats: timeout"), kCodeFailed},
      {Error::WrapWithText("nats: wrong last sequence: 4", ErrNotLatest), kCodeChanged},
      {Error::WrapWithText("nats: key exists", ErrKeyExists), kCodeChanged},
  };
  // Each request would succeed on its own: "k" is at revision 1 and "n" does not exist. A refusal
  // can therefore only come from the injected failure.
  const char* requests[][2] = {
      {"orvel/state.get", R"({"key":"k","state":"s"})"},
      {"orvel/state.keys", R"({"state":"s"})"},
      {"orvel/state.create", R"({"key":"n","state":"s","value":1})"},
      {"orvel/state.update", R"({"key":"k","revision":1,"state":"s","value":2})"},
      {"orvel/state.delete", R"({"key":"k","state":"s"})"},
  };
  for (const auto& f : failures) {
    backend_->FailWith(f.failure);
    for (const auto& [method, params] : requests) {
      auto got = session_->ask(method, params, 5s);
      ASSERT_FALSE(got) << method;
      EXPECT_EQ(got.error().text(), f.failure.text()) << method;
      auto refused = got.error().As<stdio::Refused>();
      ASSERT_TRUE(refused) << method;
      EXPECT_EQ(refused->code, f.code) << method << " " << f.failure.text();
    }
  }
  backend_->FailWith(Error::New("nats: no responders available for request"));
  auto watch = session_->ask("orvel/state.watch", R"({"key":"","state":"s"})", 5s);
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().text(), "nats: no responders available for request");

  // The runtime's own callers: writes fail with the backend's failure, reads
  // read nothing and say why.
  backend_->FailWith(Error::New("nats: timeout"));
  EXPECT_EQ(runtime.Put("keeper.s", "k", "2").error().text(), "nats: timeout");
  EXPECT_FALSE(runtime.Get("keeper.s", "k"));
  EXPECT_FALSE(runtime.Delete("keeper.s", "k"));
  EXPECT_TRUE(runtime.Keys("keeper.s").empty());
  // Compared as a whole, so it also shows that the failed Put, which returns its error, and the
  // module's refused requests are not logged.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"reading k in the state keeper.s failed: nats: timeout",
                                                "deleting k in the state keeper.s failed: nats: timeout",
                                                "listing the keys of the state keeper.s failed: nats: timeout"}));
  backend_->FailWith(Error());
  EXPECT_EQ(runtime.Get("keeper.s", "k")->Value, "1");  // nothing was carried out
}

TEST_F(ServedBackendTest, ASlowRequestHoldsUpNoOtherRequestOfTheModule) {
  ASSERT_TRUE(runtime.Put("keeper.s", "slow", "1"));
  ASSERT_TRUE(runtime.Put("keeper.s", "fast", "2"));
  // Set only after both puts, since a Put of "slow" would itself wait in enter.
  backend_->Hold("slow");
  auto slow = std::async(std::launch::async, [] { return KeptState("s").Get("slow"); });
  ASSERT_TRUE(backend_->AwaitHeld(1));
  auto fast = KeptState("s").Get("fast");
  ASSERT_TRUE(fast && *fast);
  EXPECT_EQ((*fast)->Value, "2");
  // Revision 3 follows the two puts, so this write was carried out while "slow" was still waiting.
  EXPECT_EQ(KeptState("s").Create("other", json::Value(3)).value(), 3u);
  // Not a state request: an answer shows that the module's messages are still being read.
  EXPECT_TRUE(session_->ask("ping", "{}", 5s));
  // Confirms that the slow call was still held throughout; otherwise the answers above would prove
  // nothing.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  backend_->Release();
  auto got = slow.get();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->Value, "1");
}

TEST_F(ServedBackendTest, TheRequestsOfOneKeyAreServedInTheOrderTheyCame) {
  backend_->Hold("k");
  auto create = std::async(std::launch::async, [] { return KeptState("s").Create("k", json::Value(1)); });
  ASSERT_TRUE(backend_->AwaitHeld(1));
  // Sent after the create reached the backend: it may only run once the
  // create is done, and then finds revision 1 the latest.
  auto update = std::async(std::launch::async, [] { return KeptState("s").Update("k", json::Value(2), 1); });
  // The update waits behind the create, not at the backend; other keys
  // are served meanwhile.
  EXPECT_FALSE(backend_->AwaitHeld(2, 100ms));
  // Keys enters the backend as "", so the hold on "k" does not stop it.
  EXPECT_TRUE(KeptState("s").Keys());
  EXPECT_EQ(update.wait_for(0ms), std::future_status::timeout);
  backend_->Release();
  EXPECT_EQ(create.get().value(), 1u);
  auto updated = update.get();
  ASSERT_TRUE(updated) << updated.error().text();
  // Had the update overtaken the create, it would have found no entry at revision 1 and been
  // refused.
  EXPECT_EQ(*updated, 2u);
}

}  // namespace
}  // namespace orvel::node
