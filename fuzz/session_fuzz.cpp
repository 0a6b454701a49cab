// Fuzz target of the session's line handling: one whole ServeOn is fed the
// input from a file and writes into another, with three tools (one echoes
// its arguments, one fails, one answers a ready JSON text). Every line it
// writes must be one well-formed message, and every line that is a request
// with an id (or a method always answered) must be answered exactly once.
//
// What each input line asks for is worked out independently of the session,
// with nlohmann-json as the reader. Lines where the two readers may fairly
// differ (names that differ only in letter case, very deep nesting) are
// "unsure": they may be answered once or not at all. Tool calls are answered from tasks that may still run
// after ServeOn returns, so the target waits, within a bound, for the answers
// it expects.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/check.h"
#include "sdk/base/write_all.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"

using namespace orvel;
using fuzz::Require;
using namespace std::chrono_literals;

namespace {

constexpr auto kAnswersWithin = 20s;

// Named as the session tests name theirs, so that their lines, the seeds,
// reach a tool.
std::vector<stdio::Tool> Tools() {
  return {
      stdio::Tool{
          "args", "Echoes its arguments.", std::nullopt,
          [](const stdio::Call& call) -> Result<stdio::ToolAnswer> { return stdio::ToolAnswer(call.Arguments); }},
      stdio::Tool{"fails", "Fails.", json::Value{{"why", {{"type", "string"}}}},
                  [](const stdio::Call&) -> Result<stdio::ToolAnswer> {
                    return Fail(Error::New("the tool failed on purpose"));
                  }},
      stdio::Tool{"ok", "Answers a ready text.", json::Value{{"type", "object"}},
                  [](const stdio::Call&) -> Result<stdio::ToolAnswer> {
                    return stdio::ToolAnswer(stdio::JsonText{R"({"a":"\u003c\u0026\u003e"})"});
                  }},
  };
}

std::string Folded(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A whole JSON text read by nlohmann-json, with what a classification needs
// to know about its top-level names.
struct Read {
  json::Value value;
  bool ok = false;
  bool sureNames = true;             // no top-level names that collide or vary in case
  std::vector<std::string> topKeys;  // in the order written
  int depth = 0;
};

const std::set<std::string> kMessageNames = {"id", "method", "params", "result", "error", "jsonrpc"};

Read ReadJson(const std::string& text, const std::set<std::string>& known) {
  Read r;
  int level = 0;
  std::set<std::string> top;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) r.depth = std::max(r.depth, ++level);
    if (event == E::object_end || event == E::array_end) --level;
    if (event == E::key && depth == 1) {
      std::string key = parsed.get<std::string>();
      r.topKeys.push_back(key);
      std::string folded = Folded(key);
      if (!top.insert(folded).second) r.sureNames = false;
      if (known.contains(folded) && folded != key) r.sureNames = false;
    }
    return true;
  };
  r.value = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
  // nlohmann-json takes a NUL byte for the end of the text; in JSON it is
  // an error wherever it stands.
  r.ok = !r.value.is_discarded() && text.find('\0') == std::string::npos;
  return r;
}

// `s` with every escape of a lone UTF-16 surrogate (outside a pair) made
// \ufffd, which is how Go's decoder reads one; nlohmann-json refuses them.
// `changed` tells whether there was any.
std::string GoSurrogates(std::string_view s, bool& changed) {
  auto unit = [&](size_t at) -> int {  // the code unit of "\uXXXX" at `at`, or -1
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      char c = s[i];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  bool inString = false;
  changed = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inString) {
      inString = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
    } else if (c != '\\' || i + 1 >= s.size()) {
      out += c;
    } else if (int u = unit(i); u >= 0xD800 && u <= 0xDFFF) {
      int next = unit(i + 6);
      if (u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 11;
      } else {
        out += "\\ufffd";
        changed = true;
        i += 5;
      }
    } else {
      out.append(s.substr(i, 2));  // any other escape, kept whole
      ++i;
    }
  }
  return out;
}

enum class Expect { Nothing, Answer, Unsure };

struct Line {
  Expect expect = Expect::Nothing;
  std::string idKey = "null";  // the id as nlohmann-json writes it
  std::string method;
};

const std::set<std::string> kAlwaysAnswered = {"initialize",  "tools/list",      "tools/call",
                                               "orvel/state", "orvel/provision", "orvel/log",
                                               "orvel/work",  "orvel/proof",     "orvel/event"};

Line Classify(std::string_view text) {
  Line line;
  // Bytes that are not UTF-8 are read as U+FFFD, as the session reads them,
  // and so are escapes of lone surrogates, as Go's decoder reads them.
  bool loneSurrogates = false;
  std::string s = GoSurrogates(json::ReplaceInvalidUtf8(text), loneSurrogates);
  Read r = ReadJson(s, kMessageNames);
  if (r.depth > 500 || (r.ok && !r.sureNames)) {
    line.expect = Expect::Unsure;
    return line;
  }
  if (!r.ok || !r.value.is_object()) return line;
  const json::Value& m = r.value;
  if (m.contains("method") && !m["method"].is_null()) {
    if (!m["method"].is_string()) return line;
    line.method = m["method"].get<std::string>();
  }
  if (m.contains("error") && !m["error"].is_null()) {
    const json::Value& e = m["error"];
    if (!e.is_object()) return line;
    for (const auto& [k, v] : e.items()) {
      std::string f = Folded(k);
      if ((f == "code" || f == "message") && f != k) {
        line.expect = Expect::Unsure;
        return line;
      }
    }
    if (e.contains("code") && !e["code"].is_null()) {
      const json::Value& c = e["code"];
      bool fits = c.is_number_integer() &&
                  (!c.is_number_unsigned() || c.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
      if (!fits) return line;
    }
    if (e.contains("message") && !e["message"].is_null() && !e["message"].is_string()) return line;
  }
  bool hasID = m.contains("id") && !m["id"].is_null();
  if (hasID) line.idKey = m["id"].dump();
  if (line.method.empty() && hasID) return line;  // an answer; the module waits for none
  if (kAlwaysAnswered.contains(line.method) || (hasID && line.method != "notifications/initialized")) {
    line.expect = Expect::Answer;
  }
  return line;
}

// The lines ServeOn reads from `input`: split at "\n", a "\r" before it
// dropped, a last line without newline read too.
std::vector<std::string_view> LinesOf(std::string_view input) {
  std::vector<std::string_view> lines;
  while (!input.empty()) {
    size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  return lines;
}

int FileWith(std::string_view bytes) {
  int fd = ::memfd_create("session-fuzz", MFD_CLOEXEC);
  Require(fd >= 0, "a memory file opens");
  Require(orvel::WriteAll(fd, bytes), "the input is written");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// The whole lines written to `fd` so far.
std::vector<std::string> WrittenLines(int fd) {
  struct stat st{};
  ::fstat(fd, &st);
  std::string all(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = ::pread(fd, all.data(), all.size(), 0);
  all.resize(n < 0 ? 0 : static_cast<size_t>(n));
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.emplace_back(all.substr(start, nl - start));
  }
  return lines;
}

// Checks one written line and gives its id as nlohmann-json writes it.
std::string CheckAnswer(const std::string& line) {
  Read r = ReadJson(line, {});
  Require(r.ok && r.value.is_object(), "every written line is one JSON object", line);
  for (size_t i = 1; i < r.topKeys.size(); ++i) {
    Require(r.topKeys[i - 1] < r.topKeys[i], "members come in sorted order, each once", line);
  }
  const json::Value& m = r.value;
  Require(m.contains("jsonrpc") && m["jsonrpc"] == "2.0", "every message says jsonrpc 2.0", line);
  Require(m.contains("id"), "every answer carries an id", line);
  Require(!m.contains("method"), "the module asks nothing of its own here", line);
  Require(m.contains("result") != m.contains("error"), "an answer has a result or an error, never both", line);
  if (m.contains("error")) {
    const json::Value& e = m["error"];
    Require(e.is_object() && e.size() == 2 && e.contains("code") && e["code"].is_number_integer() &&
                e.contains("message") && e["message"].is_string(),
            "an error is a code and a message", line);
  } else if (m["result"].is_object() && m["result"].contains("content")) {
    const json::Value& content = m["result"]["content"];
    Require(content.is_array() && content.size() == 1 && content[0]["type"] == "text" && content[0]["text"].is_string(),
            "a tool's answer is one text", line);
    if (!m["result"].contains("isError")) {
      Require(json::Parse(content[0]["text"].get<std::string>()).has_value(), "a tool's success is a JSON text", line);
    } else {
      Require(m["result"]["isError"] == true, "a failure says isError true", line);
    }
  }
  return m["id"].dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  std::map<std::string, int> expected;
  std::map<std::string, std::string> methodOf;  // for ids that only one line carries
  int unsure = 0;
  for (std::string_view text : LinesOf(input)) {
    Line line = Classify(text);
    if (line.expect == Expect::Unsure) ++unsure;
    if (line.expect != Expect::Answer) continue;
    if (++expected[line.idKey] == 1)
      methodOf[line.idKey] = line.method;
    else
      methodOf.erase(line.idKey);
  }

  int in = FileWith(input);
  int out = ::memfd_create("session-fuzz-out", MFD_CLOEXEC);
  Require(out >= 0, "a memory file opens");
  Error err = stdio::ServeOn("fuzz", Tools(), in, out);
  Require(!err, "reading a whole file ends without an error", err.text());

  std::map<std::string, int> got;
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + kAnswersWithin;
  for (;;) {
    lines = WrittenLines(out);
    got.clear();
    bool all = true;
    for (const std::string& l : lines) ++got[CheckAnswer(l)];
    for (const auto& [id, n] : expected) all = all && got[id] >= n;
    if (all) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (const auto& [id, n] : expected) {
        Require(got[id] >= n, "every request with an id is answered", std::to_string(got[id]) + " answers of " + id,
                std::to_string(n));
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  int extra = 0;
  for (const auto& [id, n] : got) extra += n - expected[id];
  Require(extra <= unsure, "nothing is answered twice, and nothing that asked for no answer is answered",
          std::to_string(extra) + " answers beyond those asked", std::to_string(unsure) + " unsure lines");

  // What a few methods answer, where one line alone carries the id.
  if (unsure == 0) {
    for (const std::string& l : lines) {
      json::Value m = *json::Parse(l);
      auto it = methodOf.find(m["id"].dump());
      if (it == methodOf.end()) continue;
      const std::string& method = it->second;
      if (method == "ping") {
        Require(m.contains("result") && m["result"] == json::Value::object(), "a ping is answered {}", l);
      } else if (method == "initialize") {
        Require(m["result"]["serverInfo"]["name"] == "fuzz", "initialize names the module", l);
      } else if (method == "tools/list") {
        Require(m["result"]["tools"].size() == 3, "tools/list lists every tool", l);
      } else if (!kAlwaysAnswered.contains(method)) {
        Require(m["error"]["code"] == -32601 && m["error"]["message"] == "no " + method,
                "an unknown method is refused by name", l);
      }
    }
  }
  ::close(in);
  ::close(out);
  return 0;
}
