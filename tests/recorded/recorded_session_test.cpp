// Recorded sessions of both programs: each runs under the stand-in runtime
// (orvel-conditions beside the stand-in assigner, bucketlink with its
// provisioned files) through the steps of a *.steps file, and the
// transcript of what it said (greeting answers, tool answers, kept-state
// changes, seat publications) must equal the *.expected file byte for byte.
// Only what truly varies from run to run is normalised: instants of now,
// keys made from them, and the date and signature of a signed link.
//
// Steps, one per line ("#" starts a comment):
//   call <caller> <tool> [<json>]   a tool call; caller "-" proves nobody
//   put <state> <key> <json>        a write as the state's owner would
//   delete <state> <key>
//   view <state> <key> <json>       a write of the assigner with its view event
//   file <name> <text>              rewrites a provisioned file of bucketlink
//   advance <seconds>               moves the runtime's clock of lifetimes
//   await <text>                    waits for a line holding text since the
//                                   last step that was not an await
// After each step the test waits until the module has been quiet a moment.
//
// ORVEL_RECORD=1 in the environment writes the expected files instead.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "modules/minio/bucketlink/testing/link_files.h"
#include "orvel-node/clock.h"
#include "orvel-node/runtime.h"

namespace orvel::recorded {
namespace {

using namespace std::chrono_literals;

constexpr char kAssigner[] = "orvel-delivery-assigner";
constexpr char kAssignerCreated[] = "2026-01-01T00:00:00Z";
constexpr auto kWait = 10s;
// How long the module must stay quiet before the next step.
constexpr auto kQuiet = 150ms;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines a session said, in order, shared with the runtime's observers.
class Transcript {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::size_t Size() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  bool HoldsSince(std::size_t from, const std::string& text) {
    std::lock_guard lock(mu_);
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Instants, nanosecond counts and signing days within a day of the run are
// the run's own, and so is the keeper's mark in its shared records.
class Normaliser {
 public:
  Normaliser() : start_(std::chrono::system_clock::now()) {}

  std::string Apply(std::string line) const {
    line = replace(line, instant_, [&](const std::smatch& m) { return near(m.str()) ? "<now>" : m.str(); });
    line = replace(line, nanos_, [&](const std::smatch& m) {
      std::int64_t ns = std::stoll(m.str(2));
      return nearNanos(ns) ? m.str(1) + "<now-ns>" : m.str();
    });
    line = replace(line, scopeDate_, [&](const std::smatch& m) { return nearDay(m.str(1)) ? "%2F<today>%2F" : m.str(); });
    line = std::regex_replace(line, amzDate_, "X-Amz-Date=<now>");
    line = std::regex_replace(line, amzSignature_, "X-Amz-Signature=<signature>");
    line = std::regex_replace(line, keeperToken_, "\"by\":\"<keeper>\"");
    for (const auto& [from, to] : paths_) {
      for (std::size_t at; (at = line.find(from)) != std::string::npos;) line.replace(at, from.size(), to);
    }
    return line;
  }
  void Path(std::string from, std::string to) { paths_.emplace_back(std::move(from), std::move(to)); }

 private:
  template <class F>
  static std::string replace(const std::string& s, const std::regex& re, F f) {
    std::string out;
    auto last = s.cbegin();
    for (std::sregex_iterator it(s.begin(), s.end(), re), end; it != end; ++it) {
      out.append(last, s.cbegin() + it->position());
      out += f(*it);
      last = s.cbegin() + it->position() + it->length();
    }
    out.append(last, s.cend());
    return out;
  }
  bool near(const std::string& text) const {
    std::tm tm{};
    std::istringstream in(text.substr(0, 19));
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail()) return false;
    auto t = std::chrono::system_clock::from_time_t(timegm(&tm));
    return t > start_ - 24h && t < start_ + 24h;
  }
  // A signature's scope names the day it was made: the run's, or the one
  // before when it began just before midnight.
  bool nearDay(const std::string& yyyymmdd) const {
    std::tm tm{};
    std::istringstream in(yyyymmdd);
    in >> std::get_time(&tm, "%Y%m%d");
    if (in.fail()) return false;
    auto t = std::chrono::system_clock::from_time_t(timegm(&tm));
    return t > start_ - 48h && t < start_ + 24h;
  }
  bool nearNanos(std::int64_t ns) const {
    auto t = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
    return t > start_ - 24h && t < start_ + 24h;
  }

  std::chrono::system_clock::time_point start_;
  const std::regex instant_{R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"};
  const std::regex nanos_{R"((^|[^0-9])0*(\d{19})(?![0-9]))"};
  const std::regex scopeDate_{R"(%2F(\d{8})%2F)"};
  const std::regex amzDate_{R"(X-Amz-Date=[0-9TZ]+)"};
  const std::regex amzSignature_{R"(X-Amz-Signature=[0-9a-f]+)"};
  // The keeper process's own mark in its shared records, random each run.
  const std::regex keeperToken_{R"("by":"[0-9a-f]{16}")"};
  std::vector<std::pair<std::string, std::string>> paths_;
};

class RecordedSession {
 public:
  explicit RecordedSession(const std::string& module) : module_(module) {
    node::Options options;
    options.log = [](std::string_view) {};
    options.clock = &clock_;
    options.onPublication = [this](const node::Publication& p) {
      said_.Add(fmt::format("published {} {}", p.subject, p.body));
    };
    options.onChange = [this](const node::Change& c) {
      std::string line = fmt::format("change {} {} {} {}", c.State, c.Key, c.Op, c.Revision);
      if (c.Op == "put") line += " " + c.Value;
      said_.Add(line);
    };
    runtime_ = std::make_unique<node::Runtime>(options);
  }

  node::Runtime& runtime() { return *runtime_; }
  Normaliser& normaliser() { return normaliser_; }

  // The greeting's answers, as the module sent them.
  void Greeted() {
    for (const auto& sent : runtime_->Sent(module_)) {
      if (sent.method == "initialize" || sent.method == "tools/list") {
        said_.Add(fmt::format("{} {}", sent.method, sent.answered ? sent.result : "unanswered"));
      }
    }
  }

  void Run(const std::string& stepsFile, const std::function<void(const std::string&, const std::string&)>& file) {
    std::istringstream steps(readFile(stepsFile));
    std::size_t mark = said_.Size();
    for (std::string line; std::getline(steps, line);) {
      if (line.empty() || line[0] == '#') continue;
      SCOPED_TRACE(line);
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      std::string a, b, rest;
      if (verb == "await") {
        std::getline(words >> std::ws, rest);
        EXPECT_TRUE(runtime_->WaitUntil([&] { return said_.HoldsSince(mark, rest); }, kWait))
            << "no line holds " << rest;
        awaitQuiet();
        continue;
      }
      mark = said_.Size();
      said_.Add("> " + line);
      if (verb == "call") {
        words >> a >> b;
        std::getline(words >> std::ws, rest);
        auto got = runtime_->CallTool(module_, b, rest, a == "-" ? "" : a, 30s);
        if (!got) {
          said_.Add("error " + got.error().text());
        } else {
          said_.Add(fmt::format("{} {}", got->isError ? "failed" : "answer", got->text));
        }
      } else if (verb == "put") {
        words >> a >> b;
        std::getline(words >> std::ws, rest);
        auto put = runtime_->Put(a, b, rest);
        if (!put) said_.Add("error " + put.error().text());
      } else if (verb == "delete") {
        words >> a >> b;
        if (!runtime_->Delete(a, b)) said_.Add("none " + a + " " + b);
      } else if (verb == "view") {
        words >> a >> b;
        std::getline(words >> std::ws, rest);
        auto revision = runtime_->Put(std::string(kAssigner) + "." + a, b, rest);
        ASSERT_TRUE(revision) << revision.error().text();
        std::string event = fmt::format(
            R"({{"v":1,"owner":"{}","state":"{}","key":"{}","revision":{},"created":"{}","value":{}}})", kAssigner, a,
            b, *revision, kAssignerCreated, rest);
        ASSERT_FALSE(runtime_->Publish(fmt::format("{}.views.{}", kAssigner, a), event));
      } else if (verb == "file") {
        words >> a;
        std::getline(words >> std::ws, rest);
        file(a, rest);
      } else if (verb == "advance") {
        int seconds = 0;
        words >> seconds;
        clock_.Advance(std::chrono::seconds(seconds));
        runtime_->ExpireDue();
      } else {
        ADD_FAILURE() << "not a step: " << line;
      }
      awaitQuiet();
    }
  }

  void Stop() {
    Error err = runtime_->Stop(module_);
    said_.Add(err ? "ended " + err.text() : "ended");
  }

  // Compares the transcript with `expectedFile`, or writes it there.
  void Compare(const std::string& expectedFile) {
    std::string got;
    for (const auto& line : said_.Lines()) got += normaliser_.Apply(line) + "\n";
    if (const char* record = std::getenv("ORVEL_RECORD"); record && std::string(record) == "1") {
      std::ofstream(expectedFile, std::ios::binary | std::ios::trunc) << got;
      return;
    }
    std::string want = readFile(expectedFile);
    if (got == want) return;
    std::istringstream g(got), w(want);
    std::string gl, wl;
    for (int n = 1;; ++n) {
      bool hg = static_cast<bool>(std::getline(g, gl)), hw = static_cast<bool>(std::getline(w, wl));
      if (!hg && !hw) break;
      if (gl != wl || hg != hw) {
        ADD_FAILURE() << expectedFile << ":" << n << " differs\n  recorded: " << (hw ? wl : "<end>")
                      << "\n  now:      " << (hg ? gl : "<end>");
        return;
      }
    }
  }

 private:
  // Waits until no line has come for kQuiet.
  void awaitQuiet() {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    std::size_t seen = said_.Size();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      std::size_t now = said_.Size();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= kQuiet) {
        return;
      }
    }
  }

  std::string module_;
  Transcript said_;
  Normaliser normaliser_;
  // Declared before the runtime, which reads it, so that it outlives it.
  node::ManualClock clock_;
  std::unique_ptr<node::Runtime> runtime_;
};

TEST(RecordedSessionTest, OrvelConditionsAnswersAsRecorded) {
  RecordedSession session("orvel-conditions");
  node::Runtime& runtime = session.runtime();
  ASSERT_FALSE(runtime.Start(kAssigner, FAKE_ASSIGNER_PROGRAM));
  ASSERT_FALSE(runtime.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
  session.Greeted();
  // Every first view answered, so that view events from here on apply.
  ASSERT_TRUE(runtime.WaitUntil(
      [&] {
        auto got = runtime.CallTool("orvel-conditions", "orvel_conditions_first_views", "", "");
        if (!got) return false;
        std::size_t answered = 0;
        for (std::size_t at = 0; (at = got->text.find("\"answered\"", at)) != std::string::npos; ++at) ++answered;
        return answered == 3;
      },
      kWait));
  session.Run(std::string(RECORDED_DIR) + "/conditions.steps", [](const std::string&, const std::string&) {
    ADD_FAILURE() << "orvel-conditions has no provisioned files";
  });
  session.Stop();
  session.Compare(std::string(RECORDED_DIR) + "/conditions.expected");
}

TEST(RecordedSessionTest, BucketlinkAnswersAsRecorded) {
  bucketlink::testing::LinkFiles files;
  files.WriteConfig(R"({"scheme":"http","at":"127.0.0.1","port":"9000"})");
  files.WriteSecret("photos", "a-secret-of-photos\n");
  files.WriteGrants(R"({"given":[{"from":"app","node":"node-a","values":{"shares":[)"
                    R"({"to":"seat:readers","methods":["get"]},{"to":"writer","methods":["put"]}]},)"
                    R"("derived":{"bucket":"photos"}}]})");
  RecordedSession session("bucketlink");
  session.normaliser().Path(files.dir(), "<files>");
  ASSERT_FALSE(session.runtime().Start("bucketlink", BUCKETLINK_PROGRAM, {},
                                       {{"BUCKETLINK_CONFIG", files.configPath()},
                                        {"ORVEL_MINIO_LINKS", files.linksDir()},
                                        {"ORVEL_RECEIVES", files.receives()}}));
  session.Greeted();
  session.Run(std::string(RECORDED_DIR) + "/bucketlink.steps", [&](const std::string& name, const std::string& text) {
    bucketlink::testing::LinkFiles::WriteFile(files.dir() + "/" + name, text);
  });
  session.Stop();
  session.Compare(std::string(RECORDED_DIR) + "/bucketlink.expected");
}

}  // namespace
}  // namespace orvel::recorded
