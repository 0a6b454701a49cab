// The reader served in a session of this process, with the test playing
// both the node runtime and the owner module on the other end of the pipes:
// it answers the subscriptions and the asks of the owner's first-view tool,
// and sends the owner's view events.
#include "sdk/base/testing/ok.h"
#include "views/reader.h"

#include <deque>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "orvel-node/testing/served_module.h"
#include "sdk/health/finding.h"
#include "sdk/json/writer.h"
#include "views/test_clock.h"

namespace orvel::views {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::TestClock;
using Picture = std::map<std::string, json::Raw>;

// Runs a Reader against a scripted owner. The fixture's Start follows the given states, serves the
// tools through a Runtime and starts the reader; a test then takes the module's requests in turn
// and replies to or refuses each. Reader tasks run on threads of their own, so tests poll with
// Eventually, or wait for a later message, before they read state. Callbacks record into Seen,
// which is shared and locked. Retry pauses go through TestClock, so minutes of backoff pass
// without real waiting.
constexpr const char* kOwner = "orvel-delivery-assigner";
const Instant kStart = At("2026-01-05T10:00:00Z");
// The creation instant that pages and events carry by default. As long as both agree the state
// counts as the same one; a test that passes another instant plays a state made again.
const Instant kCreated = At("2026-01-01T00:00:00Z");

// For "wants" this gives orvel-delivery-assigner.wants_first_view.
std::string ToolOf(const std::string& state) { return std::string(kOwner) + "." + state + "_first_view"; }

// An empty `next` marks the last page; a cursor such as "p2" makes the follower ask for another.
// The state is written as wants even where a test hands the page to the placement or findings
// tool.
std::string PageText(std::uint64_t revision, Picture values, std::string next = "", Instant created = kCreated) {
  return EncodeAnswer(Answer{1, kOwner, "wants", revision, created, std::move(values), std::move(next), kStart});
}

// Passing another `state` lets a test send an event on the wants topic that does not belong to it.
std::string EventText(std::uint64_t revision, std::string key, json::Raw value, Instant created = kCreated,
                      std::string state = "wants") {
  return EncodeEvent(
      Event{1, kOwner, std::move(state), std::move(key), revision, created, false, std::move(value), false});
}

// Waits up to five seconds for `done`.
bool Eventually(const std::function<bool()>& done) {
  // This deadline runs on the real steady clock, not on TestClock, since it waits for threads and
  // not for simulated time.
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the deadline catches a condition that came true during the final sleep.
  return done();
}

// The runtime's end of the module's pipes: requests of the module are kept
// in order, answers to the test's own messages by their ids.
class Runtime {
 public:
  explicit Runtime(std::vector<stdio::Tool> tools) : m_(std::move(tools)) {}

  // The module's next request; null when none came within `timeout`.
  json::Value Request(std::chrono::milliseconds timeout = 5000ms) {
    // The deadline is fixed once, so answers and other lines read along the way do not lengthen
    // the wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (requests_.empty()) {
      if (!pump(until)) return json::Value();
    }
    json::Value r = std::move(requests_.front());
    requests_.pop_front();
    return r;
  }
  // The module's next request, which must be of `method`.
  json::Value Expect(std::string_view method) {
    // A wrong method fails the test without stopping it, and the request is still handed back and
    // gone from the queue.
    json::Value r = Request();
    EXPECT_EQ(r.value("method", ""), method) << r.dump();
    return r;
  }
  // Passing costs the full 100 ms, since silence can only be seen by waiting. Requests still
  // queued from earlier count too, so a test must have taken those it expects before calling this.
  void ExpectNoRequest() {
    json::Value r = Request(100ms);
    EXPECT_TRUE(r.is_null()) << r.dump();
  }
  // The id is written back as JSON, so a number stays a number and text stays text. `result` is
  // spliced in as it stands and must itself be valid JSON.
  void Reply(const json::Value& request, std::string_view result) {
    m_.Send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", json::Write(request["id"]), result));
  }
  // The message is quoted here, so callers pass plain text. That text comes back in the follower's
  // error, in log lines and in the finding.
  void Refuse(const json::Value& request, std::string_view message) {
    m_.Send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":-32000,"message":{}}}}})",
                        json::Write(request["id"]), json::Quoted(message)));
  }
  // Sends a view event on `topic` and waits for the module's answer to it.
  json::Value Event(const std::string& topic, std::string_view body) {
    // Events and calls share one counter, giving ids such as event-1 and then call-2, so no two of
    // them collide in answers_.
    std::string id = fmt::format("event-{}", ++sent_);
    m_.Send(fmt::format(
        R"({{"jsonrpc":"2.0","id":"{}","method":"orvel/event","params":{{"envelope":{{"key":{},"node":"node-a","body":{}}}}}}})",
        id, json::Quoted(topic), body));
    // Requests the module sends before it answers the event are queued by pump, so a test can
    // still Expect them afterwards.
    return AnswerTo(id);
  }
  // Calls a tool; its answer comes with AnswerTo.
  std::string Call(std::string_view tool, std::string_view arguments) {
    std::string id = fmt::format("call-{}", ++sent_);
    m_.Send(fmt::format(R"({{"jsonrpc":"2.0","id":"{}","method":"tools/call","params":{{"name":{},"arguments":{}}}}})",
                        id, json::Quoted(tool), arguments));
    return id;
  }
  // Answers are looked up by id, so a slow tool call may be answered long after later messages.
  // Gives null when five seconds pass without one.
  json::Value AnswerTo(const std::string& id) {
    auto until = std::chrono::steady_clock::now() + 5000ms;
    while (!answers_.contains(id)) {
      if (!pump(until)) return json::Value();
    }
    return answers_[id];
  }
  // The text of a tool's answer, and whether it failed.
  static std::pair<std::string, bool> ToolText(const json::Value& answer) {
    // A tool that fails still answers with a result, marked by isError; a missing isError means
    // success.
    const json::Value& result = answer.at("result");
    return {result.at("content").at(0).at("text").get<std::string>(), result.value("isError", false)};
  }
  json::Value ToolsList() {
    // The fixed id cannot clash with the numbered event- and call- ids.
    m_.Send(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
    return AnswerTo("list");
  }

 private:
  // Reads one line and files it. True means only that a line was read, not that it was the one
  // wanted, so callers loop and check their own container; false means the time is up or no line
  // came.
  bool pump(std::chrono::steady_clock::time_point until) {
    // The cast drops fractions, so less than one millisecond left counts as none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    auto line = m_.Next(left);
    if (!line) return false;
    auto v = json::Parse(*line);
    EXPECT_OK(v) << *line;
    // A line that is not JSON has already failed the test above; reading goes on so that later
    // messages still arrive.
    if (!v) return true;
    // Requests carry an id as well, so the method has to be tested first to tell them from
    // answers.
    if (v->contains("method")) {
      requests_.push_back(std::move(*v));
    } else if (v->contains("id") && (*v)["id"].is_string()) {
      // The id is copied out before the value is moved into the map under it.
      std::string id = (*v)["id"].get<std::string>();
      answers_[id] = std::move(*v);
    }
    return true;
  }

  node::testing::ServedModule m_;
  std::deque<json::Value> requests_;
  std::map<std::string, json::Value> answers_;
  int sent_ = 0;
};

// What the reader told, kept apart from the test's frame so that a task of
// the reader that outlives a test touches nothing freed.
struct Seen {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> changed;
  std::vector<std::pair<std::string, std::string>> puts;
  std::vector<std::string> deletes;
  // What Sink returns after recording the call, so a refused put still shows up in `puts`. Left
  // empty they mean success. Tests set them before Start, while no reader task is running.
  Error failPut, failDelete;

  // `v` must be a member of this same Seen, because it is this `mu` that guards it. The caller
  // must not hold `mu` already, as it is not recursive.
  template <class T>
  std::vector<T> copy(std::vector<T>& v) {
    std::lock_guard lock(mu);
    return v;
  }
};

class Sink : public FindingsSink {
 public:
  explicit Sink(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  Error Put(const std::string& key, const std::string& value) override {
    std::lock_guard lock(seen_->mu);
    seen_->puts.emplace_back(key, value);
    return seen_->failPut;
  }
  Error Delete(const std::string& key) override {
    std::lock_guard lock(seen_->mu);
    seen_->deletes.push_back(key);
    return seen_->failDelete;
  }

 private:
  std::shared_ptr<Seen> seen_;
};

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() : reader_(Reader::Make()) {
    reader_->Module = "orvel-conditions";
    reader_->Findings = std::make_shared<Sink>(seen_);
    // The lambda owns Seen through its own pointer and does not capture the fixture, which may be
    // gone when a late task logs.
    reader_->Logf = [seen = seen_](std::string_view line) {
      std::lock_guard lock(seen->mu);
      seen->lines.emplace_back(line);
    };
    reader_->Changed = [seen = seen_](const std::string& followed, const std::string& key, const json::Raw& value,
                                      bool deleted) {
      std::lock_guard lock(seen->mu);
      // Entries read "<followed> a=1" for a value and "<followed> a deleted" for a deletion; the
      // tests compare this exact text.
      seen->changed.push_back(followed + " " + (deleted ? key + " deleted" : key + "=" + value));
    };
    reader_->Now = [clock = clock_] { return clock->Now(); };
    // Subscription retries and the followers' ask retries both pause here, so the clock's record
    // of pauses covers the two together.
    reader_->Pause = [clock = clock_](const Context& ctx, Duration d) { return clock->Pause(ctx, d); };
  }

  // Follows the states of the owner, serves the tools and starts.
  void Start(const std::vector<std::string>& states, Context ctx = Context::Background()) {
    // Follow copies Bound and Wait into the follower, so a test that needs them sets them before
    // calling this.
    for (const auto& s : states) followers_[s] = reader_->Follow(kOwner, s, ToolOf(s));
    // The session has to be served before the reader starts, because its tasks subscribe straight
    // away.
    rt_.emplace(reader_->Tools("orvel_conditions"));
    reader_->Start(ctx);
  }
  // Answers the subscription and the first ask of a single followed state.
  void Answer(const std::string& pageText) {
    json::Value sub = rt_->Expect("orvel/subscribe");
    EXPECT_EQ(sub["params"]["pattern"], "orvel-delivery-assigner.views.wants");
    rt_->Reply(sub, "{}");
    json::Value ask = rt_->Expect("orvel/ask");
    EXPECT_EQ(ask["params"]["key"], ToolOf("wants"));
    // The exact text also shows that a first ask carries no "after".
    EXPECT_EQ(json::Write(ask["params"]["body"]), R"({"values":true})");
    rt_->Reply(ask, pageText);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(Eventually([&] { return followers_["wants"]->Ready().Raised(); }));
    AskingEnds();
  }
  // Waits until no follower's ask loop runs, so that the next ask by hand
  // starts a loop of its own.
  void AskingEnds() {
    ASSERT_TRUE(Eventually([&] {
      for (auto& [state, f] : followers_)
        if (f->Asking()) return false;
      return true;
    }));
  }
  // Answers the subscriptions and first asks of `n` followed states, which
  // come in any order (one subscription before each state's ask); gives the
  // patterns subscribed to.
  std::set<std::string> AnswerStarts(int n, const std::function<std::string(const std::string& tool)>& page) {
    std::set<std::string> patterns;
    std::set<std::string> subscribedTools;
    // Two messages per state, a subscription and an ask, since each first view here fits on one
    // page: three states make six rounds.
    for (int i = 0; i < 2 * n; ++i) {
      json::Value r = rt_->Request();
      std::string method = r.value("method", "");
      if (method == "orvel/subscribe") {
        std::string pattern = r["params"]["pattern"].get<std::string>();
        patterns.insert(pattern);
        // From orvel-delivery-assigner.views.wants the part after the last dot is wants, which
        // gives the tool whose ask may now come.
        subscribedTools.insert(ToolOf(pattern.substr(pattern.rfind('.') + 1)));
        rt_->Reply(r, "{}");
      } else if (method == "orvel/ask") {
        std::string tool = r["params"]["key"].get<std::string>();
        // Tasks of different states interleave freely, so the order is checked per tool and not
        // across the whole sequence.
        EXPECT_TRUE(subscribedTools.contains(tool)) << tool << " was asked before its events were subscribed to";
        rt_->Reply(r, page(tool));
      } else {
        ADD_FAILURE() << "unexpected: " << r.dump();
      }
    }
    AskingEnds();
    return patterns;
  }
  // Needs "wants" among the states given to Start, otherwise the lookup would add an empty pointer
  // and follow it.
  Status WantsStatus() { return followers_["wants"]->Status(); }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>(kStart);
  std::shared_ptr<Reader> reader_;
  std::map<std::string, std::shared_ptr<Follower>> followers_;
  // Built in Start, once the tools exist. Being declared last it is destroyed first, before the
  // followers, the reader and the clock.
  std::optional<Runtime> rt_;
};

TEST_F(ReaderTest, ThreeStatesAreListedInTheOrderOfFollow) {
  const std::vector<std::string> states = {"wants", "placement", "findings"};
  Start(states);
  // Revisions 10, 20 and 30 differ so that a mix-up between followers would show; the loops below
  // expect 10 * (i + 1).
  const std::map<std::string, std::uint64_t> revisions = {
      {ToolOf("wants"), 10}, {ToolOf("placement"), 20}, {ToolOf("findings"), 30}};
  std::set<std::string> patterns = AnswerStarts(
      3, [&](const std::string& tool) { return PageText(revisions.at(tool), {{"k", "1"}}); });
  EXPECT_EQ(patterns,
            (std::set<std::string>{"orvel-delivery-assigner.views.wants", "orvel-delivery-assigner.views.placement",
                                   "orvel-delivery-assigner.views.findings"}));
  ASSERT_TRUE(Eventually([&] {
    for (const auto& s : states)
      if (!followers_[s]->Ready().Raised()) return false;
    return true;
  }));
  EXPECT_TRUE(reader_->Follows("orvel-delivery-assigner.placement"));
  // A bare state name is not enough: the key is owner, dot, state.
  EXPECT_FALSE(reader_->Follows("placement"));

  auto statuses = reader_->Statuses();
  ASSERT_EQ(statuses.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(statuses[i].State, states[i]);
    EXPECT_EQ(statuses[i].Tool, ToolOf(states[i]));
    EXPECT_EQ(statuses[i].Revision, 10u * (i + 1));
    EXPECT_EQ(statuses[i].Why, "start");
  }

  json::Value list = rt_->ToolsList();
  const json::Value& tools = list["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "orvel_conditions_first_views");
  EXPECT_EQ(tools[0]["description"],
            "Where each first view this module keeps stands (kestrow/hq ADR 0615): the owner and its tool, the "
            "revision the picture holds, when it was asked and answered, how many asks (by hand among them) and "
            "whether its condition is raised. (r)");
  EXPECT_EQ(tools[1]["name"], "orvel_conditions_first_view_again");
  EXPECT_EQ(tools[1]["description"],
            "Ask a first view again by hand, for the state named (<owner>.<state>), or every one with none: a hand "
            "act, for a picture the operator doubts. Answers where it stands after. (a)");
  EXPECT_EQ(
      json::Write(tools[1]["inputSchema"]),
      R"({"properties":{"state":{"description":"\u003cowner\u003e.\u003cstate\u003e; none asks every first view",)"
      R"("type":"string"}},"type":"object"})");

  // The listing answers whatever it is given.
  auto [text, failed] = Runtime::ToolText(rt_->AnswerTo(rt_->Call("orvel_conditions_first_views", R"({"x":[1]})")));
  // The call carried an argument the tool does not know; the listing ignores its arguments, so
  // this is no failure.
  EXPECT_FALSE(failed);
  // Each status in its fields' order.
  EXPECT_TRUE(text.starts_with(
      R"({"views":[{"owner":"orvel-delivery-assigner","tool":"orvel-delivery-assigner.wants_first_view",)"
      R"("state":"wants","revision":10,"created":"2026-01-01T00:00:00Z","keys":1,"asked":"2026-01-05T10:00:00Z",)"
      R"("answered":"2026-01-05T10:00:00Z","asks":1,"by-hand":0,"raised":false,"why":"start"},{"owner":)"))
      << text;
  auto listed = json::Parse(text);
  ASSERT_OK(listed);
  ASSERT_EQ((*listed)["views"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const json::Value& v = (*listed)["views"][i];
    EXPECT_EQ(v["state"], states[i]);
    EXPECT_EQ(v["owner"], kOwner);
    EXPECT_EQ(v["revision"], 10 * (i + 1));
    EXPECT_EQ(v["keys"], 1);
    EXPECT_EQ(v["asks"], 1);
    EXPECT_EQ(v["raised"], false);
    EXPECT_EQ(v["created"], "2026-01-01T00:00:00Z");
  }
}

TEST_F(ReaderTest, WatchWaitsForTheFirstViewThenHandsEveryKeyAndEveryChange) {
  Start({"wants"});
  auto watched = std::make_shared<std::vector<std::string>>();
  auto watchMu = std::make_shared<std::mutex>();
  // Watch blocks its caller until the first answer, and this test has to give that answer itself,
  // so Watch runs on another thread.
  auto watching = std::async(std::launch::async, [&, watched, watchMu] {
    return reader_->Watch("orvel-delivery-assigner.wants",
                          [=, seen = seen_](const std::string& key, const json::Raw& value, bool deleted) {
                            std::string said = deleted ? key + " deleted" : key + "=" + value;
                            {
                              std::lock_guard lock(*watchMu);
                              watched->push_back(said);
                            }
                            std::lock_guard lock(seen->mu);
                            seen->changed.push_back("watcher " + said);
                          });
  });
  json::Value sub = rt_->Expect("orvel/subscribe");
  rt_->Reply(sub, "{}");
  json::Value ask = rt_->Expect("orvel/ask");
  // The ask is already open but unanswered here, so a return within these 50 ms would mean that
  // Watch did not wait.
  EXPECT_EQ(watching.wait_for(50ms), std::future_status::timeout) << "Watch returned before the answer";
  rt_->Reply(ask, PageText(10, {{"a", "1"}, {"b", R"({"n": 2})"}}));
  ASSERT_EQ(watching.wait_for(5s), std::future_status::ready);
  EXPECT_OK(watching.get());
  {
    // Every key once at least: the answer's own changes may reach a watcher
    // that came in just after it, besides the copy it is handed.
    std::lock_guard lock(*watchMu);
    EXPECT_EQ(std::set<std::string>(watched->begin(), watched->end()), (std::set<std::string>{"a=1", R"(b={"n": 2})"}));
  }
  auto told = [&](const std::string& entry) {
    auto changed = seen_->copy(seen_->changed);
    return std::find(changed.begin(), changed.end(), entry) != changed.end();
  };
  // Changed may still be reporting the first answer when Watch returns. Both keys must be in
  // before the entries are counted, or a late one would upset the count below.
  ASSERT_TRUE(Eventually([&] {
    return told("orvel-delivery-assigner.wants a=1") && told(R"(orvel-delivery-assigner.wants b={"n": 2})");
  }));
  const std::size_t before = seen_->copy(seen_->changed).size();

  EXPECT_EQ(json::Write(rt_->Event("orvel-delivery-assigner.views.wants", EventText(11, "c", "[3]"))["result"]), "{}");
  auto changed = seen_->copy(seen_->changed);
  // One new entry from the watcher and one from Changed. They are read without polling, so this
  // also checks that both ran before the event was answered.
  ASSERT_EQ(changed.size(), before + 2);
  // The watcher first, then Changed.
  EXPECT_EQ(changed[before], "watcher c=[3]");
  EXPECT_EQ(changed[before + 1], "orvel-delivery-assigner.wants c=[3]");
}

TEST_F(ReaderTest, WatchOfAStateNotFollowedFails) {
  Start({"wants"});
  // Fails at once on the missing owner prefix, although nothing has been answered yet.
  Error err = reader_->Watch("wants", [](const std::string&, const json::Raw&, bool) {});
  EXPECT_EQ(err.text(), "wants is not a state this module follows");
  // An empty picture is a full answer too; giving it lets the start task finish before the test
  // ends.
  Answer(PageText(1, {}));
}

TEST_F(ReaderTest, AnOwnerThatNeverAnswersRaisesTheFindingOnceAndItsAnswerDeletesItOnce) {
  reader_->Bound = 2min;
  reader_->Wait = 5s;
  Start({"wants"});
  rt_->Reply(rt_->Expect("orvel/subscribe"), "{}");
  std::vector<Duration> failedAt;
  for (;;) {
    json::Value ask = rt_->Expect("orvel/ask");
    if (ask.is_null()) break;
    // Asks come at 0, 5, 15, 35, 75, 135, 195 and then 255 seconds. The first seven are refused,
    // and the one at 255 is the first past 200, so it is answered.
    if (clock_->Since() > 200s) {
      rt_->Reply(ask, PageText(7, {{"a", "1"}}));
      break;
    }
    failedAt.push_back(clock_->Since());
    rt_->Refuse(ask, "no responders available for request");
  }
  ASSERT_TRUE(Eventually([&] { return WantsStatus().Answered != Instant{}; }));
  // The gaps are 5, 10, 20, 40, 60 and 60 seconds: doubled from Wait and then held at a minute.
  EXPECT_EQ(failedAt, (std::vector<Duration>{0s, 5s, 15s, 35s, 75s, 135s, 195s}));

  const std::string key = "module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered";
  auto puts = seen_->copy(seen_->puts);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].first, key);
  auto finding = health::DecodeFinding(puts[0].second);
  ASSERT_OK(finding);
  EXPECT_EQ(finding->Kind, "first-view-unanswered");
  EXPECT_EQ(finding->Summary,
            "orvel-conditions has no first view of orvel-delivery-assigner's wants: "
            "orvel-delivery-assigner.wants_first_view has not answered since 2026-01-05T10:02:15Z (no responders "
            "available for request)");
  // With a bound of 120 seconds the failure at 75 is too early, so the one at 135 raises the
  // finding; the failure at 195 must not write a second.
  EXPECT_EQ(finding->At, kStart + 135s);
  // The answer is in the status before the finding's delete has gone out.
  ASSERT_TRUE(Eventually([&] { return !seen_->copy(seen_->deletes).empty(); }));
  EXPECT_EQ(seen_->copy(seen_->deletes), (std::vector<std::string>{key}));

  auto lines = seen_->copy(seen_->lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "the first view orvel-delivery-assigner.wants_first_view of orvel-delivery-assigner's wants is "
                      "unanswered past its bound: no responders available for request"),
            lines.end());
  Status s = WantsStatus();
  EXPECT_FALSE(s.Raised);
  EXPECT_EQ(s.Error, "");
  // Seven refused asks and the answered one.
  EXPECT_EQ(s.Asks, 8);
  rt_->ExpectNoRequest();
}

TEST_F(ReaderTest, AFindingThatCannotBeWrittenOrClearedIsLoggedAndTheFlagFollowsTheFollower) {
  seen_->failPut = Error::New("the state is full");
  seen_->failDelete = Error::New("the state is gone");
  reader_->Bound = 5s;  // raised on the second failure
  Start({"wants"});
  rt_->Reply(rt_->Expect("orvel/subscribe"), "{}");
  rt_->Refuse(rt_->Expect("orvel/ask"), "no responders");
  rt_->Refuse(rt_->Expect("orvel/ask"), "no responders");
  // A third ask means the second failure has been dealt with, so Raised can be read next without
  // polling.
  json::Value ask = rt_->Expect("orvel/ask");
  EXPECT_TRUE(WantsStatus().Raised);
  rt_->Reply(ask, PageText(7, {}));
  ASSERT_TRUE(Eventually([&] { return seen_->copy(seen_->deletes).size() == 1; }));
  // Two lines come from the refused asks. raise adds two, that the view is unanswered and that the
  // put failed, and clear adds the last; hence the indexes 3 and 4 below.
  ASSERT_TRUE(Eventually([&] { return seen_->copy(seen_->lines).size() == 5; }));
  auto lines = seen_->copy(seen_->lines);
  EXPECT_EQ(lines[3],
            "the finding of the unanswered first view orvel-delivery-assigner.wants_first_view could not be written: "
            "the state is full");
  EXPECT_EQ(lines[4],
            "the finding of the first view orvel-delivery-assigner.wants_first_view could not be cleared: the state is "
            "gone");
  // The flag drops although the delete failed: the sink's error is logged and does not reach the
  // follower.
  EXPECT_FALSE(WantsStatus().Raised);
}

TEST_F(ReaderTest, ThreePagesAreAskedWithTheirCursorsAndAFailingPageChangesNothing) {
  Start({"wants"});
  rt_->Reply(rt_->Expect("orvel/subscribe"), "{}");
  const std::vector<std::pair<std::string, std::string>> firstView = {
      {R"({"values":true})", PageText(10, {{"a", "1"}, {"b", "1"}}, "p2")},
      {R"({"after":"p2","values":true})", PageText(10, {{"b", "2"}}, "p3")},
      {R"({"after":"p3","values":true})", PageText(10, {{"c", "3"}})},
  };
  // Each page's cursor must appear as "after" in the next ask. Key b comes on two pages, and the
  // later value, 2, is the one kept.
  for (const auto& [body, page] : firstView) {
    json::Value ask = rt_->Expect("orvel/ask");
    EXPECT_EQ(json::Write(ask["params"]["body"]), body);
    rt_->Reply(ask, page);
  }
  ASSERT_TRUE(Eventually([&] { return followers_["wants"]->Ready().Raised(); }));
  AskingEnds();
  EXPECT_EQ(followers_["wants"]->Values(), (Picture{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  // Three pages make one ask; the count goes by attempts at the whole view, not by requests.
  EXPECT_EQ(WantsStatus().Asks, 1);

  // The blanks around the name check that the tool trims it.
  std::string call = rt_->Call("orvel_conditions_first_view_again", R"({"state":" orvel-delivery-assigner.wants "})");
  rt_->Reply(rt_->Expect("orvel/ask"), PageText(12, {{"a", "9"}}, "p2"));
  rt_->Refuse(rt_->Expect("orvel/ask"), "the page p2 is gone");
  json::Value again = rt_->Expect("orvel/ask");  // asked anew from the first page
  EXPECT_EQ(json::Write(again["params"]["body"]), R"({"values":true})");
  // The first page of the new attempt had already brought a=9, yet the old picture stands until
  // the last page is in.
  EXPECT_EQ(followers_["wants"]->Values(), (Picture{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  Status mid = WantsStatus();
  EXPECT_EQ(mid.Revision, 10u);
  EXPECT_EQ(mid.Error, "the page p2 is gone");
  rt_->Reply(again, PageText(12, {{"a", "9"}}, "p2"));
  rt_->Reply(rt_->Expect("orvel/ask"), PageText(12, {{"b", "2"}}));

  auto [text, failed] = Runtime::ToolText(rt_->AnswerTo(call));
  EXPECT_FALSE(failed) << text;
  auto listed = json::Parse(text);
  ASSERT_OK(listed);
  const json::Value& v = (*listed)["views"][0];
  EXPECT_EQ(v["revision"], 12);
  EXPECT_EQ(v["keys"], 2);
  EXPECT_EQ(v["by-hand"], 1);
  EXPECT_EQ(v["why"], "by hand: the operator asked");
  EXPECT_FALSE(v.contains("error"));
  EXPECT_EQ(followers_["wants"]->Values(), (Picture{{"a", "9"}, {"b", "2"}}));
  auto changed = seen_->copy(seen_->changed);
  // Against the old picture a went from 1 to 9 and c is gone. b is 2 in both, so nothing is told
  // about it.
  EXPECT_EQ(std::vector<std::string>(changed.end() - 2, changed.end()),
            (std::vector<std::string>{"orvel-delivery-assigner.wants a=9", "orvel-delivery-assigner.wants c deleted"}));
}

TEST_F(ReaderTest, ViewEventsInOrderOutOfOrderWithAGapAndFromAStateMadeAgain) {
  const std::string topic = "orvel-delivery-assigner.views.wants";
  Start({"wants"});
  Answer(PageText(10, {{"a", "1"}}));

  rt_->Event(topic, EventText(11, "b", "2"));
  EXPECT_EQ(WantsStatus().Revision, 11u);
  EXPECT_EQ(followers_["wants"]->Values(), (Picture{{"a", "1"}, {"b", "2"}}));

  // 13 comes before 12: a gap, and the first view is asked again by hand.
  EXPECT_EQ(json::Write(rt_->Event(topic, EventText(13, "d", "4"))["result"]), "{}");
  // The picture holds 11 and the event says 13, so 12 is missing and the whole view is asked
  // again. The page brings c as well as d.
  rt_->Reply(rt_->Expect("orvel/ask"), PageText(13, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
  ASSERT_TRUE(Eventually([&] { return WantsStatus().Revision == 13; }));
  AskingEnds();
  Status s = WantsStatus();
  // An ask caused by a gap goes through Again like the operator's, so it counts as by hand.
  EXPECT_EQ(s.ByHand, 1);
  EXPECT_EQ(s.Why, "by hand: orvel-delivery-assigner's wants at revision 13, the picture holds 11: 2 changes missed");
  // Revision 12 is below the 13 now held, so it neither changes the picture nor counts as a gap.
  rt_->Event(topic, EventText(12, "c", "3"));  // late, and stale now
  EXPECT_EQ(WantsStatus().Revision, 13u);
  rt_->ExpectNoRequest();

  // Another creation instant: the state was made again.
  const Instant remade = At("2026-01-05T09:00:00Z");
  // Revision 1 is below 13 and would be stale, but the different creation instant is what decides,
  // and a new first view is asked.
  rt_->Event(topic, EventText(1, "x", "1", remade));
  rt_->Reply(rt_->Expect("orvel/ask"), PageText(1, {{"x", "1"}}, "", remade));
  ASSERT_TRUE(Eventually([&] { return WantsStatus().Created == remade; }));
  AskingEnds();
  EXPECT_EQ(WantsStatus().ByHand, 2);
  EXPECT_EQ(followers_["wants"]->Values(), (Picture{{"x", "1"}}));
  // Nine in all: a from the first answer, b from its event, c and d from the second answer, then
  // four deletions and x from the third.
  ASSERT_TRUE(Eventually([&] { return seen_->copy(seen_->changed).size() == 9; }));
  auto changed = seen_->copy(seen_->changed);
  // A multiset, because the order among these five is not part of what is checked.
  std::multiset<std::string> last(changed.end() - 5, changed.end());
  EXPECT_EQ(last, (std::multiset<std::string>{
                      "orvel-delivery-assigner.wants a deleted", "orvel-delivery-assigner.wants b deleted",
                      "orvel-delivery-assigner.wants c deleted", "orvel-delivery-assigner.wants d deleted",
                      "orvel-delivery-assigner.wants x=1"}));

  auto lines = seen_->copy(seen_->lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "views: a gap in wants (orvel-delivery-assigner's wants at revision 13, the picture holds 11: 2 changes "
            "missed): its first view orvel-delivery-assigner.wants_first_view is asked once more");
  EXPECT_EQ(lines[1],
            "views: a gap in wants (orvel-delivery-assigner's wants was made again (or not marked when the first view "
            "was answered): created 2026-01-05T09:00:00Z, held 2026-01-01T00:00:00Z): its first view "
            "orvel-delivery-assigner.wants_first_view is asked once more");
}

TEST_F(ReaderTest, BadBodiesAreLoggedAndDroppedAndOtherStatesIgnored) {
  const std::string topic = "orvel-delivery-assigner.views.wants";
  Start({"wants"});
  Answer(PageText(10, {{"a", "1"}}));
  const Status before = WantsStatus();
  struct Case {
    std::string body;
    std::string line;  // empty: nothing is logged
  } cases[] = {
      {R"({"v":2,"owner":"orvel-delivery-assigner","state":"wants","key":"a","revision":11})",
       "views: orvel-delivery-assigner.views.wants is not a views event, dropped: views: unknown value version: this "
       "reader reads 1"},
      {R"({"v":1,"state":"wants","key":"a","revision":0})",
       "views: orvel-delivery-assigner.views.wants is not a views event, dropped: views: an event names no state, "
       "key or revision"},
      {R"("hello")",
       "views: orvel-delivery-assigner.views.wants is not a views event, dropped: views: value does not fit its "
       "shape: "},
      {EventText(11, "a", "2", kCreated, "placement"), ""},
  };
  // Even a body that cannot be decoded is answered with {}, so the bus sees no error for it.
  for (const auto& c : cases) {
    EXPECT_EQ(json::Write(rt_->Event(topic, c.body)["result"]), "{}") << c.body;
    auto lines = seen_->copy(seen_->lines);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.body;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.body;
      // Only the start is compared, since the decoder adds its own detail after "shape: ".
      EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    }
    {
      // Cleared under the lock, so each case is judged by its own lines alone.
      std::lock_guard lock(seen_->mu);
      seen_->lines.clear();
    }
    // The whole status is compared, so a dropped event may not even touch the ask counters.
    EXPECT_EQ(WantsStatus(), before) << c.body;
    EXPECT_EQ(followers_["wants"]->Values(), (Picture{{"a", "1"}})) << c.body;
  }
  rt_->ExpectNoRequest();
}

TEST_F(ReaderTest, ARefusedSubscriptionIsTriedAgainWithAGrowingPauseBeforeTheFirstAsk) {
  Start({"wants"});
  // Seven refusals are enough to reach the 60 second limit and to show that it holds. Each Expect
  // also proves that no ask slips in before the subscription stands.
  for (int i = 0; i < 7; ++i) rt_->Refuse(rt_->Expect("orvel/subscribe"), "not allowed");
  rt_->Reply(rt_->Expect("orvel/subscribe"), "{}");
  rt_->Reply(rt_->Expect("orvel/ask"), PageText(1, {}));
  ASSERT_TRUE(Eventually([&] { return followers_["wants"]->Ready().Raised(); }));
  // After 32 seconds doubling would give 64, which is cut to 60.
  EXPECT_EQ(clock_->pauses(), (std::vector<Duration>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
  auto lines = seen_->copy(seen_->lines);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "not hearing orvel-delivery-assigner's wants events yet (not allowed); asking again in 2s");
  EXPECT_EQ(lines[6], "not hearing orvel-delivery-assigner's wants events yet (not allowed); asking again in 1m0s");
}

TEST_F(ReaderTest, AnEndedContextEndsTheStartTasks) {
  // Cancelling from inside the pause ends the context at a known point, after a refusal and before
  // the next try. The hook stays in place for both halves of the test.
  clock_->OnPause([](const Context& ctx) { ctx.Cancel(); });
  Context ctx = Context::Cancellable();
  Start({"wants"}, ctx);
  rt_->Refuse(rt_->Expect("orvel/subscribe"), "not allowed");
  rt_->ExpectNoRequest();  // ended while waiting to subscribe again

  Context second = Context::Cancellable();
  // The first task has ended, so this starts a new one for the same follower, now with a context
  // that is still open.
  reader_->Start(second);
  rt_->Reply(rt_->Expect("orvel/subscribe"), "{}");
  rt_->Refuse(rt_->Expect("orvel/ask"), "no responders");
  // Three lines: the refused subscription from the first start, then the refused ask and the ended
  // start from the second.
  ASSERT_TRUE(Eventually([&] { return seen_->copy(seen_->lines).size() == 3; }));
  EXPECT_EQ(seen_->copy(seen_->lines)[2],
            "the first view orvel-delivery-assigner.wants_first_view was not answered: context canceled");
  rt_->ExpectNoRequest();
}

TEST_F(ReaderTest, TheAskAgainToolAsksTheNamedStateOrEveryOne) {
  Start({"wants", "placement"});
  // Both views must be answered and idle first, so that the requests below come from the tool
  // alone.
  AnswerStarts(2, [](const std::string&) { return PageText(1, {}); });
  ASSERT_TRUE(
      Eventually([&] { return followers_["wants"]->Ready().Raised() && followers_["placement"]->Ready().Raised(); }));

  auto [text, failed] = Runtime::ToolText(
      rt_->AnswerTo(rt_->Call("orvel_conditions_first_view_again", R"({"state":"orvel-delivery-assigner.nothing"})")));
  // An unknown name fails before anything is asked; unlike the error of Watch, this text puts the
  // name in quotes.
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, R"("orvel-delivery-assigner.nothing" is not a state this module follows)");

  // A state that is not text counts as none: every first view, one after the other.
  std::string call = rt_->Call("orvel_conditions_first_view_again", R"({"state":7})");
  json::Value first = rt_->Expect("orvel/ask");
  EXPECT_EQ(first["params"]["key"], ToolOf("wants"));
  rt_->ExpectNoRequest();  // the second waits for the first's answer
  // This answer lets the loop in askByHand move on to placement, the second state followed.
  rt_->Reply(first, PageText(2, {}));
  json::Value second = rt_->Expect("orvel/ask");
  EXPECT_EQ(second["params"]["key"], ToolOf("placement"));
  rt_->Reply(second, PageText(3, {}));
  auto [listing, againFailed] = Runtime::ToolText(rt_->AnswerTo(call));
  EXPECT_FALSE(againFailed) << listing;
  auto listed = json::Parse(listing);
  ASSERT_OK(listed);
  ASSERT_EQ((*listed)["views"].size(), 2u);
  // Both entries carry the operator's reason, which shows that one call reached each follower
  // once.
  for (const auto& v : (*listed)["views"]) {
    EXPECT_EQ(v["why"], "by hand: the operator asked");
    EXPECT_EQ(v["by-hand"], 1);
  }
  EXPECT_EQ((*listed)["views"][0]["revision"], 2);
  EXPECT_EQ((*listed)["views"][1]["revision"], 3);
}

}  // namespace
}  // namespace orvel::views
