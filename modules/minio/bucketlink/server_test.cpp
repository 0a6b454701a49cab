// The link tool in process: argument checks, callers, the grant file, the
// decision with its seat checks and their one-minute cache (on a clock of
// the test's own), the address and secret files, and the signed answer.
#include "modules/minio/bucketlink/server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "modules/minio/bucketlink/link_key.h"
#include "modules/minio/bucketlink/testing/link_files.h"
#include "sdk/base/testing/ok.h"
#include "sdk/objectlink/presign.h"

namespace orvel::bucketlink {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Drives a server through Link and the tool, with files the fixture writes, a clock moved by hand
// and a scripted seat reader. The fixture starts from a state where module "app" on any node may
// have bucket "photos", and a test changes just the part it is about. Refusals are mostly compared
// as whole texts, so a reworded message in the server or the readers it calls shows up here. The
// seat tests join clock and read counter to tell a cached decision from a fresh one.
const Instant kStart = sys_days{2025y / March / 14} + 12h + 250ms;
// Mixed case and signs make this text unlikely to turn up by chance, so the tests can search
// answers and errors for it.
const char kSecret[] = "s3cret-Value/with+signs";
// Stands at the end of the refusals that a failed seat read causes, after the wrapping texts.
const std::string kUnreadable = "the runtime did not answer orvel/state.keys in 30s";

// The server's clock, moved only by the test.
class FakeClock {
 public:
  // Locked because the concurrent test asks for the time from eight threads.
  Instant now() {
    std::lock_guard lock(mu_);
    return t_;
  }
  void advance(nanoseconds d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }

 private:
  std::mutex mu_;
  Instant t_ = kStart;
};

// The seat-holder records the runtime would give, counting the reads.
class FakeSeats {
 public:
  // The read is counted before it can fail, so failed reads show in reads() too. `during` runs
  // before the lock is taken, so a hook that sleeps or moves the clock does not hold up set() or
  // fail().
  Result<SeatRecords> read() {
    reads_.fetch_add(1);
    if (during) during();
    std::lock_guard lock(mu_);
    if (failing_) return Fail(Error::New(kUnreadable));
    return records_;
  }
  // Also ends a failure started by fail(), so one call brings the reader back to work.
  void set(SeatRecords records) {
    std::lock_guard lock(mu_);
    records_ = std::move(records);
    failing_ = false;
  }
  void fail() {
    std::lock_guard lock(mu_);
    failing_ = true;
  }
  int reads() const { return reads_.load(); }

  // Set it before starting threads: read() looks at it without the lock.
  std::function<void()> during;  // runs inside each read

 private:
  std::mutex mu_;
  SeatRecords records_;
  bool failing_ = false;
  std::atomic<int> reads_{0};
};

// Builds one record. With node "alpha" it holds "node":"alpha"; with an empty node that member is
// left out, which is the seat-wide form. `list` is raw JSON, the holder objects with commas
// between them and no brackets. Doubled braces are fmt's way to write one.
std::string holders(const std::string& seat, const std::string& node, const std::string& list) {
  std::string nodeMember = node.empty() ? "" : fmt::format(R"("node":"{}",)", node);
  return fmt::format(R"({{"v":1,"seat":"{}","scope":"node",{}"holders":[{}]}})", seat, nodeMember, list);
}

// A grant file with one entry for "photos".
std::string oneGrant(const std::string& from, const std::string& node, const std::string& shares) {
  // `from` is the consumer's module, and an empty `node` lets it in from any node. `shares` is raw
  // JSON for the inside of the list, so "" means no shares.
  return fmt::format(
      R"({{"given":[{{"from":"{}","node":"{}","values":{{"shares":[{}]}},"derived":{{"bucket":"photos"}}}}]}})", from,
      node, shares);
}

// Steps from the "?" to each "&" and compares the name right after it, so a name that is merely
// the tail of a longer one does not match. The value comes back still percent-encoded, and a
// missing name gives "".
std::string queryValue(const std::string& url, const std::string& name) {
  const std::string marker = name + "=";
  size_t at = url.find("?");
  while (at != std::string::npos) {
    if (url.compare(at + 1, marker.size(), marker) == 0) {
      size_t begin = at + 1 + marker.size();
      size_t end = url.find('&', begin);
      return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    at = url.find('&', at + 1);
  }
  return "";
}

class ServerTest : public ::testing::Test {
 protected:
  // srv_ is declared last, so the files, clock and seats it uses are built before it and outlive
  // it. The files may be written in the body, after the server is made, because its constructor
  // opens none.
  ServerTest()
      : srv_(
            files_.configPath(), files_.linksDir(), files_.receives(), [this] { return clock_.now(); },
            [this] { return seats_.read(); }) {
    files_.WriteConfig(R"({"scheme":"http","at":"127.0.0.1","port":"9000","region":"eu-west-1"})");
    // The line feed is there to be trimmed: signing with it would give another link.
    files_.WriteSecret("photos", std::string(kSecret) + "\n");
    files_.WriteGrants(oneGrant("app", "", ""));
  }

  Result<json::Value> call(const std::string& caller, json::Value arguments) { return srv_.Link(caller, arguments); }
  Result<json::Value> get(const std::string& caller, const std::string& bucket = "photos") {
    // No seconds are sent, so links made through this helper live the default 300.
    return call(caller, {{"bucket", bucket}, {"key", "a/b.jpg"}, {"method", "get"}});
  }

  // The error text of a call that must fail.
  std::string refusal(const Result<json::Value>& got) {
    // An unexpected answer is recorded as a failure and gives "", so the caller's comparison goes
    // on without touching an error that is not there.
    EXPECT_FALSE(got) << "answered " << (got ? got->dump() : "");
    return got ? "" : got.error().text();
  }

  testing::LinkFiles files_;
  FakeClock clock_;
  FakeSeats seats_;
  Server srv_;
};

TEST_F(ServerTest, SignsTheLinkWithTheBucketsOwnCredential) {
  auto got = call("alpha.app", {{"bucket", "photos"}, {"key", "a/b c.jpg"}, {"method", "put"}, {"seconds", 120}});
  ASSERT_OK(got);

  // The expected request is spelled out by hand and signed by the same Presign, so this checks
  // which values the server passes on, not the signing itself.
  objectlink::Request want;
  want.Method = "PUT";
  want.Endpoint = "http://127.0.0.1:9000";
  want.Bucket = "photos";
  want.Key = "a/b c.jpg";
  want.AccessKey = "lios48z4zns38iv85229";  // SHA-256 of "photos" begins 84a6dae49cf04812
  want.SecretKey = kSecret;                 // the file's line feed removed
  want.Region = "eu-west-1";
  want.Expires = 120s;
  want.Now = kStart;
  auto url = objectlink::Presign(want);
  ASSERT_OK(url);
  EXPECT_EQ((*got)["link"], *url);
  EXPECT_EQ((*got)["method"], "put");
  EXPECT_EQ((*got)["seconds"], 120);
  EXPECT_EQ((*got)["expires-at"], "2025-03-14T12:02:00Z");
  // With the four members checked above, the count shows that nothing else slipped into the
  // answer.
  EXPECT_EQ(got->size(), 4u);
  EXPECT_EQ(got->dump().find(kSecret), std::string::npos);

  // Shows that the check has teeth: the untrimmed secret gives a different link, so the equality
  // above could not hold by accident.
  want.SecretKey = std::string(kSecret) + "\n";
  EXPECT_NE((*got)["link"], *objectlink::Presign(want)) << "the secret must be trimmed";
}

TEST_F(ServerTest, DefaultsToFiveMinutesAndDatesTheEndFromTheSigningInstant) {
  auto got = get("alpha.app");
  ASSERT_OK(got);
  const std::string link = (*got)["link"];
  EXPECT_TRUE(link.starts_with("http://127.0.0.1:9000/photos/a/b.jpg?X-Amz-Algorithm=AWS4-HMAC-SHA256&")) << link;
  // The clock starts a quarter second past noon, and the signing date keeps whole seconds.
  EXPECT_EQ(queryValue(link, "X-Amz-Date"), "20250314T120000Z");
  EXPECT_EQ(queryValue(link, "X-Amz-Expires"), "300");
  // The parts are key id, day, region, service and a fixed ending. Their slashes stay as %2F
  // because queryValue does not decode.
  EXPECT_EQ(queryValue(link, "X-Amz-Credential"), "lios48z4zns38iv85229%2F20250314%2Feu-west-1%2Fs3%2Faws4_request");
  EXPECT_EQ((*got)["seconds"], 300);
  EXPECT_EQ((*got)["method"], "get");
  // X-Amz-Date plus 300 seconds.
  EXPECT_EQ((*got)["expires-at"], "2025-03-14T12:05:00Z");
}

TEST_F(ServerTest, ChecksTheArgumentsInOrder) {
  const std::string range = "is outside 1 to 600: a link lives at most ten minutes (ADR 0468 §3)";
  // Most rows break one thing. "other method" breaks two, and the method is told because it is
  // checked before the seconds. The number rows split on 64 bits: 1e18 and -9223372036854775808
  // fit and fail on the range, while 1e19 and 9223372036854775808, one past the largest, count as
  // no whole number. A null is refused too; only leaving the member out gives the default.
  struct Case {
    std::string name;
    json::Value arguments;
    std::string want;  // empty: signed
  } cases[] = {
      {"nothing", json::Value::object(), "link: bucket is needed"},
      {"bucket not a string", {{"bucket", 5}, {"key", "k"}, {"method", "get"}}, "link: bucket is needed"},
      {"no key", {{"bucket", "photos"}, {"method", "get"}}, "link: key is needed"},
      {"key null", {{"bucket", "photos"}, {"key", nullptr}, {"method", "get"}}, "link: key is needed"},
      {"no method", {{"bucket", "photos"}, {"key", "k"}}, R"(link: method "" is not get or put)"},
      {"capital method",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "GET"}},
       R"(link: method "GET" is not get or put)"},
      {"other method",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "delete"}, {"seconds", "x"}},
       R"(link: method "delete" is not get or put)"},
      {"zero seconds",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 0}},
       "link: seconds 0 " + range},
      {"601 seconds",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 601}},
       "link: seconds 601 " + range},
      {"negative",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", -5}},
       "link: seconds -5 " + range},
      {"fraction",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 30.5}},
       "link: seconds 30.5 is not a whole number"},
      {"text",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", "30"}},
       "link: seconds 30 is not a whole number"},
      {"null",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", nullptr}},
       "link: seconds <nil> is not a whole number"},
      {"beyond 64 bits",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 1e19}},
       "link: seconds 1e+19 is not a whole number"},
      {"beyond 64 bits exactly",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 9223372036854775808ull}},
       "link: seconds 9.223372036854776e+18 is not a whole number"},
      {"below 64 bits",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", json::Value::parse("-9223372036854775809")}},
       "link: seconds -9.223372036854776e+18 is not a whole number"},
      {"lowest 64-bit integer",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", json::Value::parse("-9223372036854775808")}},
       "link: seconds -9223372036854775808 " + range},
      {"huge whole number",
       {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 1e18}},
       "link: seconds 1000000000000000000 " + range},
      {"600 seconds", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 600}}, ""},
      {"one second", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 1}}, ""},
      {"whole float", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 60.0}}, ""},
  };
  for (const auto& c : cases) {
    auto got = call("alpha.app", c.arguments);
    if (c.want.empty()) {
      ASSERT_OK(got) << c.name << ": " << got.error().text();
      // The row with 60.0 must come back as 60: a float with no fraction is accepted as a whole
      // number.
      EXPECT_EQ((*got)["seconds"], c.arguments["seconds"].get<std::int64_t>()) << c.name;
    } else {
      EXPECT_EQ(refusal(got), c.want) << c.name;
    }
  }
  // The arguments are checked before the caller.
  EXPECT_EQ(refusal(call("unproven", {{"bucket", "photos"}, {"key", "k"}, {"method", "GET"}})),
            R"(link: method "GET" is not get or put)");
}

TEST_F(ServerTest, GivesNothingToACallerTheRuntimeDidNotProve) {
  // One name for each way to fail: the runtime's own word, empty, no dot, a second dot, an empty
  // node, an empty module, and both halves empty.
  for (std::string caller : {"unproven", "", "alpha", "alpha.app.extra", ".app", "alpha.", "."}) {
    EXPECT_EQ(refusal(get(caller)),
              fmt::format("link: the caller is \"{}\": the runtime did not prove who asks, and a link is not "
                          "given to an unproven caller",
                          caller))
        << caller;
  }
  EXPECT_EQ(seats_.reads(), 0);
}

TEST_F(ServerTest, TheToolRefusesWhatTheCallAloneRefusesAtOnceAndRunsTheRest) {
  // Takes the tool as the session would, so both Quick and Run are tried with the same call.
  stdio::Tool tool = LinkTool(srv_);
  ASSERT_TRUE(tool.Quick);
  struct Case {
    std::string caller;
    json::Value arguments;
    bool quick;  // answered at once, as Run answers it
  } cases[] = {
      {"alpha.app", json::Value::object(), true},
      {"alpha.app", {{"bucket", "photos"}, {"key", "k"}, {"method", "GET"}}, true},
      {"alpha.app", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}, {"seconds", 0}}, true},
      {"unproven", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}}, true},
      {"alpha.", {{"bucket", "photos"}, {"key", "k"}, {"method", "put"}}, true},
      // The grant file, the seats and the secret are the task's to read.
      {"alpha.app", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}}, false},
      {"beta.other", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}}, false},
      {"alpha.app", {{"bucket", "elsewhere"}, {"key", "k"}, {"method", "put"}}, false},
  };
  for (const auto& c : cases) {
    stdio::Call call;
    call.Caller = c.caller;
    // Arguments is filled and ArgumentText is left alone, so this goes through the JSON side of
    // argumentsOf.
    call.Arguments = c.arguments;
    auto quick = tool.Quick(call);
    // "beta.other" and bucket "elsewhere" would be refused as well, but by the grant file, so
    // Quick must stay silent about them.
    EXPECT_EQ(quick.has_value(), c.quick) << c.caller << " " << c.arguments.dump();
    // Run is not tried for these rows: what it says there depends on files, which the decision
    // tests cover.
    if (!quick) continue;
    auto run = tool.Run(call);
    ASSERT_FALSE(*quick) << c.arguments.dump();
    ASSERT_FALSE(run) << c.arguments.dump();
    // Both ways must give the same words, so a caller cannot tell which of them answered.
    EXPECT_EQ(quick->error().text(), run.error().text());
  }
  EXPECT_EQ(seats_.reads(), 0);
}

// One row of the decision table. `grants` is the whole text of the grant file, `seats` maps record
// keys to raw JSON, and `reason` is just the part after "in bucket photos: ", as the loop adds the
// rest.
struct DecisionCase {
  std::string name;
  std::string grants;
  std::string caller;
  std::string method;
  SeatRecords seats;
  // When set, `seats` is not used for the row: the reader fails instead.
  bool seatsFail = false;
  std::string reason;  // empty: allowed
};

TEST_F(ServerTest, DecidesWhoMayHaveTheLink) {
  // Used by most of the seat rows; it gives "get" and nothing else.
  const std::string seatShare = R"({"to":"seat:readers","methods":["get"]})";
  // The plain refusal, expected when no share names the caller and no seat read failed along the
  // way.
  const std::string noShare = "it is not the bucket's consumer and no share of the bucket names it for that method";
  const std::string seatMessage =
      "a share names seat readers and the placement seat's holders cannot be read to tell whether this caller "
      "holds it: " +
      kUnreadable;
  // Record key "readers.alpha" is what node alpha sees, and "readers" is the seat-wide record used
  // when the node has none of its own. Several rows differ from a neighbour in one detail, such as
  // node, method or order of shares, so that a change in one rule breaks few rows. An unreadable
  // seat matters only if no other share lets the caller in and the seat's share gives the asked
  // method.
  const DecisionCase cases[] = {
      {"consumer with no node, on any node", oneGrant("app", "", ""), "beta.app", "put", {}, false, ""},
      {"consumer on its node", oneGrant("app", "alpha", ""), "alpha.app", "get", {}, false, ""},
      {"consumer's module on another node", oneGrant("app", "alpha", ""), "beta.app", "get", {}, false, noShare},
      {"consumer's module on another node named by a share",
       oneGrant("app", "alpha", R"({"to":"app","methods":["get"]})"),
       "beta.app",
       "get",
       {},
       false,
       ""},
      {"consumer is matched exactly", oneGrant("App", "", ""), "alpha.app", "get", {}, false, noShare},
      {"share naming the module, on any node",
       oneGrant("app", "", R"({"to":"viewer","methods":["get","put"]})"),
       "gamma.viewer",
       "put",
       {},
       false,
       ""},
      {"share for get asked for put",
       oneGrant("app", "", R"({"to":"viewer","methods":["get"]})"),
       "alpha.viewer",
       "put",
       {},
       false,
       "the bucket's shares give this caller get, not put"},
      {"share for get and list asked for put",
       oneGrant("app", "", R"({"to":"viewer","methods":["get","list"]})"),
       "alpha.viewer",
       "put",
       {},
       false,
       "the bucket's shares give this caller get and list, not put"},
      {"share methods are matched exactly",
       oneGrant("app", "", R"({"to":"viewer","methods":["GET"]})"),
       "alpha.viewer",
       "get",
       {},
       false,
       "the bucket's shares give this caller GET, not get"},
      {"a node and module in 'to' name nobody",
       oneGrant("app", "", R"({"to":"alpha.viewer","methods":["get"]})"),
       "alpha.viewer",
       "get",
       {},
       false,
       noShare},
      {"seat held on the caller's node",
       oneGrant("app", "", seatShare),
       "alpha.viewer",
       "get",
       {{"readers.alpha", holders("readers", "alpha", R"({"module":"viewer","node":"alpha"})")}},
       false,
       ""},
      {"seat held by the seat-wide record",
       oneGrant("app", "", seatShare),
       "beta.viewer",
       "get",
       {{"readers", holders("readers", "", R"({"module":"other","node":"alpha"},{"module":"viewer","node":"beta"})")}},
       false,
       ""},
      {"the node's record hides the seat-wide one",
       oneGrant("app", "", seatShare),
       "alpha.viewer",
       "get",
       {{"readers.alpha", holders("readers", "alpha", R"({"module":"other","node":"alpha"})")},
        {"readers", holders("readers", "", R"({"module":"viewer","node":"alpha"})")}},
       false,
       noShare},
      {"another node's record does not count",
       oneGrant("app", "", seatShare),
       "alpha.viewer",
       "get",
       {{"readers.beta", holders("readers", "beta", R"({"module":"viewer","node":"alpha"})")}},
       false,
       noShare},
      {"the module holds the seat on another node",
       oneGrant("app", "", seatShare),
       "alpha.viewer",
       "get",
       {{"readers", holders("readers", "", R"({"module":"viewer","node":"beta"})")}},
       false,
       noShare},
      {"seat holders unreadable", oneGrant("app", "", seatShare), "alpha.viewer", "get", {}, true, seatMessage},
      {"seat holders unreadable, a later share names the module",
       oneGrant("app", "", seatShare + R"(,{"to":"viewer","methods":["get"]})"),
       "alpha.viewer",
       "get",
       {},
       true,
       ""},
      {"seat holders unreadable, an earlier share names the module",
       oneGrant("app", "", R"({"to":"viewer","methods":["get"]},)" + seatShare),
       "alpha.viewer",
       "get",
       {},
       true,
       ""},
      {"the last failure is the one told",
       oneGrant("app", "", R"({"to":"seat:","methods":["get"]},{"to":"seat:a.b","methods":["get"]})"),
       "alpha.viewer",
       "get",
       {},
       false,
       "a share names seat a.b and the placement seat's holders cannot be read to tell whether this caller holds "
       "it: delivery: the seat name \"a.b\" holds a dot, a wildcard, whitespace or a character a key refuses"},
      {"a record of another version",
       oneGrant("app", "", seatShare),
       "alpha.viewer",
       "get",
       {{"readers", R"({"v":2,"seat":"readers","holders":[{"module":"viewer","node":"alpha"}]})"}},
       false,
       "a share names seat readers and the placement seat's holders cannot be read to tell whether this caller "
       "holds it: delivery: the holders of readers are of version 2, and this reads 1"},
      {"a seat that cannot be checked does not name the caller for other methods",
       oneGrant("app", "", R"({"to":"seat:readers","methods":["put"]})"),
       "alpha.viewer",
       "get",
       {},
       true,
       noShare},
      {"a seat share for another method",
       oneGrant("app", "", R"({"to":"seat:readers","methods":["put"]})"),
       "alpha.viewer",
       "get",
       {{"readers", holders("readers", "", R"({"module":"viewer","node":"alpha"})")}},
       false,
       "the bucket's shares give this caller put, not get"},
      {"two grants for one bucket: the first decides",
       R"({"given":[{"from":"first","derived":{"bucket":"photos"}},{"from":"second","derived":{"bucket":"photos"}}]})",
       "alpha.second",
       "get",
       {},
       false,
       noShare},
      {"two grants for one bucket: the first lets its consumer in",
       R"({"given":[{"from":"first","derived":{"bucket":"photos"}},{"from":"second","derived":{"bucket":"photos"}}]})",
       "alpha.first",
       "get",
       {},
       false,
       ""},
      {"another bucket's grant does not count",
       R"({"given":[{"from":"viewer","derived":{"bucket":"photos-old"}},{"from":"app","derived":{"bucket":"photos"}}]})",
       "alpha.viewer",
       "get",
       {},
       false,
       noShare},
  };
  for (const auto& c : cases) {
    // The fixture is shared by all rows, so the file is replaced and the reader set afresh before
    // each call.
    files_.WriteGrants(c.grants);
    if (c.seatsFail) {
      seats_.fail();
    } else {
      seats_.set(c.seats);
    }
    // Sixty seconds is exactly the age at which Holds reads again. Without this step a row could
    // be decided by the records of an earlier row.
    clock_.advance(kSeatHoldersFresh);  // every case reads the records anew
    auto got = call(c.caller, {{"bucket", "photos"}, {"key", "k"}, {"method", c.method}});
    if (c.reason.empty()) {
      EXPECT_OK(got) << c.name << ": " << got.error().text();
      continue;
    }
    // Rebuilds the wrapping that Issue puts around the reason: "beta.app" and "get" give "link:
    // beta.app may not get in bucket photos: ".
    const size_t dot = c.caller.find('.');
    EXPECT_EQ(refusal(got), fmt::format("link: {}.{} may not {} in bucket photos: {}", c.caller.substr(0, dot),
                                        c.caller.substr(dot + 1), c.method, c.reason))
        << c.name;
  }
}

TEST_F(ServerTest, KeepsTheSeatsFailureAsTheCause) {
  files_.WriteGrants(oneGrant("app", "", R"({"to":"seat:readers","methods":["get"]})"));
  // Kept outside the reader so the test can ask for this error itself. FakeSeats makes its error
  // inside read() and keeps none, hence the separate server.
  Error cause;
  Server srv(
      files_.configPath(), files_.linksDir(), files_.receives(), [this] { return clock_.now(); },
      [&]() -> Result<SeatRecords> {
        cause = Error::New(kUnreadable);
        return Fail(cause);
      });
  auto got = srv.Link("alpha.viewer", {{"bucket", "photos"}, {"key", "k"}, {"method", "get"}});
  ASSERT_FALSE(got);
  // The cause has been wrapped twice, by Allowed with the seat's name and by Issue with the
  // caller's, and must still be found beneath both. Equal text alone would not show that.
  EXPECT_TRUE(is(got.error(), cause));
}

TEST_F(ServerTest, ReadsTheSeatHoldersOnceAMinute) {
  files_.WriteGrants(oneGrant("app", "", R"({"to":"seat:readers","methods":["get"]})"));
  seats_.set({{"readers", holders("readers", "", R"({"module":"viewer","node":"alpha"})")}});
  // Neither the consumer nor a module share needs the records.
  ASSERT_OK(get("alpha.app"));
  // "app" is the consumer, which Allowed lets in before it looks at any share.
  EXPECT_EQ(seats_.reads(), 0);

  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 1);
  // One second short of the limit: the records are still used.
  clock_.advance(59s);
  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 1);
  // The age is now 60 seconds, and the comparison includes the limit, so this call reads.
  clock_.advance(1s);  // 60 seconds after the read
  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 2);

  // The holder leaves: the cached records decide until the minute is over.
  seats_.set({});
  // Thirty seconds after the second read, so the removed holder is still let in.
  clock_.advance(30s);
  EXPECT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 2);
  // Sixty seconds after the second read: the third one finds no records, and the caller is
  // refused.
  clock_.advance(30s);
  EXPECT_FALSE(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 3);
}

TEST_F(ServerTest, DatesTheReadAfterItEnds) {
  files_.WriteGrants(oneGrant("app", "", R"({"to":"seat:readers","methods":["get"]})"));
  seats_.set({{"readers", holders("readers", "", R"({"module":"viewer","node":"alpha"})")}});
  // Each read moves the clock by 10 seconds, so the time it starts and the time it ends can be
  // told apart.
  seats_.during = [this] { clock_.advance(10s); };  // a slow runtime
  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 1);
  // Were the records dated from the start of the read, their age would be 65 seconds here and a
  // second read would follow.
  clock_.advance(55s);  // 65 s after the read began, 55 s after it ended
  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 1);
  // Brings the age to 60 seconds, counted from the end of the first read.
  clock_.advance(5s);
  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 2);
}

TEST_F(ServerTest, AFailedRefreshIsTriedAgainAtTheNextCheck) {
  files_.WriteGrants(oneGrant("app", "", R"({"to":"seat:readers","methods":["get"]})"));
  seats_.set({{"readers", holders("readers", "", R"({"module":"viewer","node":"alpha"})")}});
  ASSERT_OK(get("alpha.viewer"));
  // The good records are now just old enough to be read again, and that read is made to fail.
  clock_.advance(60s);
  seats_.fail();
  const std::string refused =
      "link: alpha.viewer may not get in bucket photos: a share names seat readers and the placement seat's "
      "holders cannot be read to tell whether this caller holds it: " +
      kUnreadable;
  // The older records still name the caller as holder, yet the answer is a refusal: once past
  // their minute they do not decide.
  EXPECT_EQ(refusal(get("alpha.viewer")), refused);
  EXPECT_EQ(seats_.reads(), 2);
  // The failure did not renew the time of the last read: the next check
  // reads again, at once.
  clock_.advance(1s);
  // Had the failure set a new time, this call would have been let in from the old records with no
  // third read.
  EXPECT_EQ(refusal(get("alpha.viewer")), refused);
  EXPECT_EQ(seats_.reads(), 3);
  // Ends the failure, so the next check reads with success although the clock has not moved.
  seats_.set({{"readers", holders("readers", "", R"({"module":"viewer","node":"alpha"})")}});
  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 4);
  // The minute now runs from the fourth read, the one that worked, so 59 seconds later it still
  // serves.
  clock_.advance(59s);
  ASSERT_OK(get("alpha.viewer"));
  EXPECT_EQ(seats_.reads(), 4);
}

TEST_F(ServerTest, ConcurrentSeatChecksShareOneRefresh) {
  files_.WriteGrants(oneGrant("app", "", R"({"to":"seat:readers","methods":["get"]})"));
  seats_.set({{"readers", holders("readers", "", R"({"module":"viewer","node":"alpha"})")}});
  // A read slow enough that the other calls come while it runs.
  seats_.during = [] { std::this_thread::sleep_for(20ms); };
  // Counted in an atomic, because the threads finish in any order and report into one number.
  std::atomic<int> allowed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      // A refused call is simply not counted, so it shows as a total below 8.
      if (get("alpha.viewer")) allowed.fetch_add(1);
    });
  }
  // All must be done before the totals are read and before the vector goes, as destroying a thread
  // not yet joined ends the process.
  for (auto& t : callers) t.join();
  EXPECT_EQ(allowed.load(), 8);
  // Holds keeps its lock through the read: the first thread reads and the others find its records
  // when they get in. If the lock were let go during the read, several threads would see no
  // records and each would ask. The clock stands still, so age cannot cause a second read.
  EXPECT_EQ(seats_.reads(), 1);
}

TEST_F(ServerTest, TellsWhatIsWrongWithTheGrantFile) {
  // A `want` that ends in ": " is only the beginning of the message, because the rest is the JSON
  // reader's own account. The row with a bad second entry fails although the first one names the
  // bucket: the file must be readable as a whole before any grant counts.
  struct Case {
    std::string name;
    std::string text;  // empty: no file
    std::string want;
  } cases[] = {
      {"missing", "",
       fmt::format("link: the grant file is unreadable ({0}): open {0}: no such file or directory", files_.receives())},
      {"not JSON", "{given", fmt::format("link: the grant file {} is not JSON: json: ", files_.receives())},
      {"an array", "[]", fmt::format("link: the grant file {} is not JSON: json: ", files_.receives())},
      {"given not a list", R"({"given":{"from":"app"}})",
       fmt::format("link: the grant file {} is not JSON: json: the member \"given\": json: ", files_.receives())},
      {"a bad entry after the bucket's", R"({"given":[{"from":"app","derived":{"bucket":"photos"}},{"from":7}]})",
       fmt::format("link: the grant file {} is not JSON: json: the member \"given\": json: the member \"from\": ",
                   files_.receives())},
      {"methods not texts", R"({"given":[{"from":"app","values":{"shares":[{"to":"x","methods":[1]}]}}]})",
       fmt::format("link: the grant file {} is not JSON: ", files_.receives())},
      {"no such bucket", R"({"given":[{"from":"app","derived":{"bucket":"Photos"}}]})",
       "link: no grant names bucket photos: nobody is given it"},
      {"nothing given", R"({"other":1})", "link: no grant names bucket photos: nobody is given it"},
      {"null", "null", "link: no grant names bucket photos: nobody is given it"},
  };
  for (const auto& c : cases) {
    // Clears the file of the row before, so a row with empty text really has none.
    std::filesystem::remove(files_.receives());
    if (!c.text.empty()) files_.WriteGrants(c.text);
    const std::string got = refusal(get("alpha.app"));
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    if (c.want.ends_with(": ")) {
      // The text must go on after the colon, or the cause was lost.
      EXPECT_GT(got.size(), c.want.size()) << c.name << ": the cause is told";
    }
  }
}

TEST_F(ServerTest, ReadsTheGrantFileLeniently) {
  // Member names are taken in any letter case and unknown members are passed over. This leniency
  // covers names only: values such as modules, buckets and methods are matched exactly.
  files_.WriteGrants(
      R"({"GIVEN":[{"From":"app","Node":"alpha","extra":[1,2],"Values":{"Shares":[{"TO":"viewer","Methods":["get"]}]},)"
      R"("Derived":{"BUCKET":"photos","other":true}}],"version":3})");
  EXPECT_OK(get("alpha.app"));
  // Let in by the share, which does not look at the node.
  EXPECT_OK(get("beta.viewer"));
  // The entry ties the consumer to node alpha, and the share names another module, so nothing lets
  // this one in.
  EXPECT_FALSE(get("beta.app"));
}

TEST_F(ServerTest, ReadsTheFilesAnewOnEveryCall) {
  ASSERT_OK(get("alpha.app"));
  // The same server is kept throughout, so a changed answer shows that the file was read again and
  // not remembered from the first call.
  files_.WriteGrants(oneGrant("other", "", ""));
  EXPECT_FALSE(get("alpha.app"));
  files_.WriteGrants(oneGrant("app", "", ""));
  files_.WriteConfig(R"({"scheme":"https","at":"store.internal","port":"9443"})");
  auto got = get("alpha.app");
  ASSERT_OK(got);
  EXPECT_TRUE(std::string((*got)["link"]).starts_with("https://store.internal:9443/photos/a/b.jpg?"));
  // Taken after the address change, so the new secret is the only difference between this link and
  // the next. The clock stands still, so the date cannot make them differ.
  const std::string before = (*got)["link"];
  files_.WriteSecret("photos", "another secret");
  got = get("alpha.app");
  ASSERT_OK(got);
  EXPECT_NE((*got)["link"], before);
}

TEST_F(ServerTest, TellsWhatIsWrongWithTheAddressFile) {
  const std::string path = files_.configPath();
  // Every row has a grant that allows the call, so it reaches the address file. In the last row
  // the file itself reads well and Presign refuses the endpoint built from it.
  struct Case {
    std::string name;
    std::string text;  // empty: no file
    std::string want;
  } cases[] = {
      {"missing", "",
       fmt::format("the store's address is unreadable ({0}): open {0}: no such file or directory", path)},
      {"not JSON", "scheme=http", fmt::format("the store's address file {} is not JSON: json: ", path)},
      {"port as a number", R"({"scheme":"http","at":"h","port":9000})",
       fmt::format("the store's address file {} is not JSON: json: the member \"port\": ", path)},
      {"no port", R"({"scheme":"http","at":"h"})",
       fmt::format("the store's address file {} lacks a scheme, an at or a port", path)},
      {"empty at", R"({"scheme":"http","at":"","port":"1"})",
       fmt::format("the store's address file {} lacks a scheme, an at or a port", path)},
      {"no scheme", R"({"at":"h","port":"1"})",
       fmt::format("the store's address file {} lacks a scheme, an at or a port", path)},
      {"a scheme the signer refuses", R"({"scheme":"ftp","at":"h","port":"21"})",
       R"(objectlink: endpoint "ftp://h:21" is not http(s)://host[:port])"},
  };
  for (const auto& c : cases) {
    // The fixture wrote a good address file, so it is removed first or the "missing" row would
    // succeed.
    std::filesystem::remove(path);
    if (!c.text.empty()) files_.WriteConfig(c.text);
    const std::string got = refusal(get("alpha.app"));
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    // It counts most for the refused scheme: by then the secret has been read and handed to the
    // signer, and the error must not repeat it.
    EXPECT_EQ(got.find(kSecret), std::string::npos) << c.name;
  }
}

TEST_F(ServerTest, SignsInUsEast1WhenTheAddressNamesNoRegion) {
  // Has no region, and tries odd letter case in member names and scheme: "HTTP" must come out as
  // "http" in the link.
  files_.WriteConfig(R"({"Scheme":"HTTP","AT":"10.0.0.7","Port":"80"})");
  auto got = get("alpha.app");
  ASSERT_OK(got);
  const std::string link = (*got)["link"];
  EXPECT_TRUE(link.starts_with("http://10.0.0.7:80/photos/")) << link;
  // The region is the third part of the credential, after key id and day.
  EXPECT_EQ(queryValue(link, "X-Amz-Credential"), "lios48z4zns38iv85229%2F20250314%2Fus-east-1%2Fs3%2Faws4_request");
}

TEST_F(ServerTest, NeedsTheBucketsSecretAndNeverTellsIt) {
  const std::string want = fmt::format(
      "link: bucket photos has no link key secret yet ({}); minio's provisioner makes it", files_.secretFile("photos"));
  for (const std::string text : {"", " \t\r\n ", "<none>"}) {
    std::filesystem::remove(files_.secretFile("photos"));
    if (text != "<none>") files_.WriteSecret("photos", text);
    EXPECT_EQ(refusal(get("alpha.app")), want) << "secret file " << text;
  }
  // A grant for a bucket with no secret, and a directory where a file should be.
  files_.WriteGrants(
      R"({"given":[{"from":"app","derived":{"bucket":"album"}},{"from":"app","derived":{"bucket":"dir"}}]})");
  // A directory can be found at the path but not read as a file, and it is told like a missing
  // secret.
  std::filesystem::create_directory(files_.secretFile("dir"));
  EXPECT_EQ(refusal(get("alpha.app", "album")),
            fmt::format("link: bucket album has no link key secret yet ({}); minio's provisioner makes it",
                        files_.secretFile("album")));
  EXPECT_EQ(refusal(get("alpha.app", "dir")),
            fmt::format("link: bucket dir has no link key secret yet ({}); minio's provisioner makes it",
                        files_.secretFile("dir")));
}

TEST_F(ServerTest, JoinsTheSecretPathAsTheProvisionerDoes) {
  // Needs its own server, since the fixture's was built with the directory as it stands, without
  // the two extra slashes.
  Server srv(
      files_.configPath(), files_.linksDir() + "//", files_.receives(), [this] { return clock_.now(); },
      [this] { return seats_.read(); });
  files_.WriteGrants(R"({"given":[{"from":"app","derived":{"bucket":"album"}}]})");
  auto got = srv.Link("alpha.app", {{"bucket", "album"}, {"key", "k"}, {"method", "get"}});
  ASSERT_FALSE(got);
  // The path in the message has one slash before the file name, so the doubled ones were dropped
  // in joining.
  EXPECT_EQ(got.error().text(),
            fmt::format("link: bucket album has no link key secret yet ({}/album.secret); minio's provisioner makes it",
                        files_.linksDir()));
  EXPECT_EQ(SecretPath("/run/links/", "b"), "/run/links/b.secret");
  EXPECT_EQ(SecretPath("/run//links", "b"), "/run/links/b.secret");
  // A bucket that begins with a slash stays beneath the directory. Joining with std::filesystem's
  // "/" would drop the directory for an absolute right side.
  EXPECT_EQ(SecretPath("/run/links", "/b"), "/run/links/b.secret");
}

TEST_F(ServerTest, ReadsNoFileForABucketTheGrantFileDoesNotName) {
  // A secret exists for "album", but no grant names it: the answer is about
  // the grant, not the secret, whatever the bucket's name.
  files_.WriteSecret("album", "x");
  // Two of the names hold path steps. They are compared as plain text with the grant's buckets and
  // repeated as they came, because no path is formed before a grant has matched.
  for (std::string bucket : {"album", "../links/photos", "photos/../photos"}) {
    EXPECT_EQ(refusal(get("alpha.app", bucket)),
              fmt::format("link: no grant names bucket {}: nobody is given it", bucket));
  }
}

TEST(LinkKeyID, IsLinkAndSixteenHexDigitsOfTheBucketsDigest) {
  // Digests from sha256sum: "photos" 84a6dae4..., "my.bucket-1" 15399896...
  EXPECT_EQ(LinkKeyID("photos"), "lios48z4zns38iv85229");
  // A bucket name with a dot and a dash goes into the digest as it is.
  EXPECT_EQ(LinkKeyID("my.bucket-1"), "link153998965eeb4335");
  // Four letters of "link" and sixteen hex digits.
  EXPECT_EQ(LinkKeyID("photos").size(), 20u);
}

TEST(NewServer, NeedsTheThreeVariables) {
  const std::map<std::string, std::string> all = {
      {"BUCKETLINK_CONFIG", "/c"}, {"ORVEL_MINIO_LINKS", "/l"}, {"ORVEL_RECEIVES", "/r"}};
  // Leaves out one variable at a time in three ways: absent, empty and white space. Nine calls in
  // all, each of which must name the variable left out.
  for (const auto& [missing, ignored] : all) {
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t\n")}) {
      auto got = NewServer([&](std::string_view name) -> std::optional<std::string> {
        if (name == missing) return value;
        return all.at(std::string(name));
      });
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), missing + " is not given: the manifest names it");
    }
  }
  // None of the three paths needs to exist, as building the server opens no file.
  auto got = NewServer([&](std::string_view name) { return std::optional<std::string>(all.at(std::string(name))); });
  EXPECT_OK(got);
}

TEST(LinkTool, IsTheOneToolWithItsDescriptionAndInput) {
  // The paths and the empty seat reader are mere fillers: the one call below is refused before any
  // of them is used.
  Server srv("/c", "/l", "/r", [] { return kStart; }, [] { return Result<SeatRecords>(SeatRecords{}); });
  stdio::Tool tool = LinkTool(srv);
  // Name, description and input are written out again here instead of using the constants, so a
  // change to what callers see must be made in both places.
  EXPECT_EQ(tool.Name, "bucketlink.link");
  EXPECT_EQ(tool.Description,
            "A signed link to one object of a bucket, for one method, that lives at most ten minutes: the caller "
            "moves the bytes over HTTP to it and never over the bus. Allowed to the bucket's own consumer and to "
            "whoever the consumer's shares name for the method; the link is signed with a key that reaches that "
            "bucket's objects only.");
  ASSERT_TRUE(tool.Input);
  EXPECT_EQ(*tool.Input, json::Value::parse(R"js({
    "bucket": {"type": "string", "description": "the bucket"},
    "key": {"type": "string", "description": "the object's key"},
    "method": {"type": "string", "description": "get to read the object, put to write it"},
    "seconds": {"type": "integer", "description": "how long the link lives, 1 to 600 (default 300)"}})js"));
  // A call the runtime proved no caller for.
  auto got = tool.Run(stdio::Call{json::Value{{"bucket", "b"}, {"key", "k"}, {"method", "get"}}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "link: the caller is \"unproven\": the runtime did not prove who asks, and a link is not given to an "
            "unproven caller");
}

}  // namespace
}  // namespace orvel::bucketlink
