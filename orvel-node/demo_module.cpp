// orvel-node-demo: a small module built on the module library, for the
// demonstration of orvel-node and for the runtime's tests of child modules.
// Its name is ORVEL_SERVED_MODULE ("demo" when unset) and its tools are
// named after it:
//
//   <name>.echo      answers its arguments
//   <name>.caller    {"caller": the proven caller of the call}
//   <name>.env       {"module": ORVEL_SERVED_MODULE, "name": n, "value": $n or null} for {"name": n}
//   <name>.note      {"key": k, "text": t}: writes t under k in its state "notes"
//                    (create, or update on the revision read); answers {"key", "revision"}
//   <name>.announce  publishes its arguments on "orvel.seat.<name>.event.announced"
//   <name>.ask       {"key": address, "body": JSON}: asks that tool, answers its answer
//   <name>.fail      fails with {"why": text}, or "it fails"
//   <name>.count     {"key": k, "times": n}: adds 1 to the number under k in its state
//                    "counts" n times, each by compare-and-set (retried when another
//                    writer came first); answers {"key", "value": its last, "conflicts"}
//
// Once served it subscribes to "<name>.inbox.#" and publishes every event
// heard there on "orvel.seat.<name>.event.heard" as {"key", "body"}.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "sdk/json/value.h"
#include "sdk/json/writer.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"

namespace {

using orvel::Error;
using orvel::Fail;
using orvel::Result;
using orvel::json::Value;
namespace stdio = orvel::stdio;

std::string ModuleName() {
  const char* env = std::getenv("ORVEL_SERVED_MODULE");
  return env != nullptr && *env != '\0' ? env : "demo";
}

std::string StringArg(const Value& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<stdio::Tool> Tools(const std::string& name) {
  std::vector<stdio::Tool> tools;
  tools.push_back({name + ".echo", "Answers its arguments.", std::nullopt,
                   [](const stdio::Call& call) -> Result<Value> { return call.Arguments; }});
  tools.push_back({name + ".caller", "Answers the proven caller of the call.", std::nullopt,
                   [](const stdio::Call& call) -> Result<Value> { return Value{{"caller", call.Caller}}; }});
  tools.push_back({name + ".env", "Answers an environment variable of the module.",
                   Value{{"name", {{"type", "string"}}}}, [](const stdio::Call& call) -> Result<Value> {
                     const Value& args = call.Arguments;
                     std::string n = StringArg(args, "name");
                     const char* v = n.empty() ? nullptr : std::getenv(n.c_str());
                     return Value{{"module", ModuleName()}, {"name", n}, {"value", v ? Value(v) : Value()}};
                   }});
  tools.push_back({name + ".note", "Writes a text under a key of the state notes.",
                   Value{{"key", {{"type", "string"}}}, {"text", {{"type", "string"}}}},
                   [](const stdio::Call& call) -> Result<Value> {
                     const Value& args = call.Arguments;
                     std::string key = StringArg(args, "key");
                     if (key.empty()) return Fail(Error::New("a note needs a key"));
                     stdio::KeptState notes("notes");
                     Value text = StringArg(args, "text");
                     for (int attempt = 0; attempt < 8; ++attempt) {
                       auto entry = notes.Get(key);
                       if (!entry) return Fail(entry.error());
                       auto written = *entry ? notes.Update(key, text, (*entry)->Revision) : notes.Create(key, text);
                       if (written) return Value{{"key", key}, {"revision", *written}};
                       if (!orvel::is(written.error(), stdio::ErrChanged)) return Fail(written.error());
                     }
                     return Fail(Error::New(fmt::format("the note {} kept changing under this writer", key)));
                   }});
  tools.push_back({name + ".announce", "Publishes its arguments on the seat.", std::nullopt,
                   [name](const stdio::Call& call) -> Result<Value> {
                     const Value& args = call.Arguments;
                     std::string subject = fmt::format("orvel.seat.{}.event.announced", name);
                     if (Error err = stdio::SeatPublish(subject, orvel::json::Write(args), "")) return Fail(err);
                     return Value{{"published", subject}};
                   }});
  tools.push_back({name + ".ask", "Asks the tool at a call address and answers its answer.",
                   Value{{"key", {{"type", "string"}}}}, [](const stdio::Call& call) -> Result<Value> {
                     const Value& args = call.Arguments;
                     auto body = args.find("body");
                     auto got = stdio::Ask(StringArg(args, "key"),
                                           body == args.end() ? std::string("{}") : orvel::json::Write(*body));
                     if (!got) return Fail(got.error());
                     auto v = orvel::json::Parse(*got);
                     if (!v) return Fail(v.error());
                     return *v;
                   }});
  tools.push_back(
      {name + ".fail", "Fails with the text given.", std::nullopt, [](const stdio::Call& call) -> Result<Value> {
         std::string why = StringArg(call.Arguments, "why");
         return Fail(Error::New(why.empty() ? "it fails" : why));
       }});
  tools.push_back({name + ".count", "Adds 1 to a number of the state counts, again and again.",
                   Value{{"key", {{"type", "string"}}}, {"times", {{"type", "integer"}}}},
                   [](const stdio::Call& call) -> Result<Value> {
                     const Value& args = call.Arguments;
                     std::string key = StringArg(args, "key");
                     auto times = args.find("times");
                     if (key.empty() || times == args.end() || !times->is_number_integer() ||
                         times->get<std::int64_t>() < 1) {
                       return Fail(Error::New("a count needs a key and a number of times, at least 1"));
                     }
                     stdio::KeptState counts("counts");
                     std::int64_t value = 0, conflicts = 0;
                     for (std::int64_t i = 0; i < times->get<std::int64_t>(); ++i) {
                       for (;;) {
                         auto entry = counts.Get(key);
                         if (!entry) return Fail(entry.error());
                         std::int64_t now = 0;
                         if (*entry) {
                           auto read = orvel::json::Parse((*entry)->Value);
                           if (!read || !read->is_number_integer()) {
                             return Fail(Error::New(fmt::format("the count {} is not a whole number", key)));
                           }
                           now = read->get<std::int64_t>();
                         }
                         auto written = *entry ? counts.Update(key, Value(now + 1), (*entry)->Revision)
                                               : counts.Create(key, Value(now + 1));
                         if (written) {
                           value = now + 1;
                           break;
                         }
                         if (!orvel::is(written.error(), stdio::ErrChanged)) return Fail(written.error());
                         ++conflicts;
                       }
                     }
                     return Value{{"key", key}, {"value", value}, {"conflicts", conflicts}};
                   }});
  return tools;
}

}  // namespace

int main() {
  const std::string name = ModuleName();
  std::thread([name] {
    stdio::Served().Wait();
    const std::string heard = fmt::format("orvel.seat.{}.event.heard", name);
    Error err = stdio::Subscribe(name + ".inbox.#", [heard](const stdio::Envelope& e) -> Error {
      std::string body = fmt::format(R"({{"body":{},"key":{}}})", e.Body.empty() ? "null" : e.Body,
                                     orvel::json::Quoted(e.Key));
      return stdio::SeatPublish(heard, body, "");
    });
    if (err) std::fprintf(stderr, "not hearing %s.inbox: %s\n", name.c_str(), err.text().c_str());
  }).detach();
  if (Error err = stdio::ServeOn(name, Tools(name), 0, 1)) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
