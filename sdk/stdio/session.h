// The session's face to a module: serving tools on the link to the node
// runtime (standard input and output, one JSON-RPC 2.0 message per line),
// the call a tool runs with, the changes of watched kept states, bus events,
// and what a refused request counts as.
//
// A module builds its tools and hands them to Serve, which returns when the
// runtime closes the link. Tool calls, bus events and watched changes run on
// tasks of their own (a tool's Quick alone runs on the reader), so a tool's
// Run and Quick and the handlers may be called from many threads at once; everything declared here is a plain value or
// safe to call from any thread. How the session works inside is in internal/.
//
// Two rules of reading: a line longer than 16,777,215 bytes before its
// newline ends the session with an error, however the pipe delivers it; a
// tool's argument holding a number no double holds reads as that number's
// text, and the other arguments as given (Call::Arguments).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/stdio/signal.h"
#include "sdk/wire/bus.h"
#include "sdk/wire/state.h"

namespace orvel::stdio {

using Duration = std::chrono::nanoseconds;

// What every compare-and-set conflict counts as.
extern const Error ErrChanged;

// The detail of a refusal: the runtime answered one of the module's requests
// with an error. Its text is `message` alone; it counts as ErrChanged when
// `code` is wire::kCodeChanged.
struct Refused {
  std::string message;
  std::int64_t code = 0;
};
Error MakeRefused(std::string message, std::int64_t code);

// A value already written as JSON text in the system's form (records encode
// themselves, with their fields in declared order); sent embedded as it is.
struct JsonText {
  std::string text;
};

// What a tool answers: a value, or a JSON text its code already wrote.
class ToolAnswer {
 public:
  ToolAnswer(json::Value value) : value_(std::move(value)) {}  // NOLINT: answers convert implicitly
  ToolAnswer(JsonText text) : text_(std::move(text.text)), isText_(true) {}  // NOLINT
  // The answer's JSON text.
  std::string Write() const;
  // The text, when the tool wrote it itself; nothing for a value.
  const std::string* Text() const { return isText_ ? &text_ : nullptr; }

 private:
  json::Value value_;
  std::string text_;
  bool isText_ = false;
};

// The word for a call the runtime proved no caller for.
inline constexpr std::string_view kUnproven = "unproven";

// One call of a tool, as its Run receives it. A plain value: a copy carries
// the same arguments and the same caller, and stays valid after Run returns,
// so work a tool hands to another task takes the call along. Tools never
// learn their caller any other way.
struct Call {
  // The call's argument object; an empty object when the call carried none.
  // A number no double holds (1e400, 1e309, -1E400, an integer of 400
  // digits) reads as a text of the number as it was written ("1e400"), so
  // the member holding it is refused as any text where a number belongs
  // would be, and every other member reads as given; only arguments that
  // are not one JSON object read as an empty one.
  json::Value Arguments = json::Value::object();
  // The bus user the runtime proved for this very call (a module is its
  // node and its name joined by ".": "node-a.orvel-conditions"), or
  // "unproven" when the runtime proved none or named it in another form.
  std::string Caller = std::string(kUnproven);
  // For a tool that reads its arguments' text itself (Tool::ReadsArgumentText,
  // and then Arguments stays an empty object): the argument object as it
  // came, or nothing when the call carried none. Such a tool reads a number
  // no double holds by the same rule (json::ParseHugeAsText).
  std::optional<json::RawObject> ArgumentText = std::nullopt;
};

// One tool the module serves, handed to the session at start.
struct Tool {
  std::string Name;
  std::string Description;
  // A whole JSON Schema object (it has "type"), or only its properties, or
  // absent.
  std::optional<json::Value> Input;
  // Runs the tool for one call.
  std::function<Result<ToolAnswer>(const Call& call)> Run;
  // Optional: tried first, on the session's reader thread, for a call it
  // can answer from memory alone (a count, a refusal that needs nothing but
  // the call); its answer goes out like Run's, without a task. Nothing means
  // the call runs Run on a task of its own. It must never wait: no request
  // to the runtime (one made on the reader fails at once, since only the
  // reader could route its answer), no file, no lock held across a wait.
  std::function<std::optional<Result<ToolAnswer>>(const Call& call)> Quick = nullptr;
  // Set for a tool that reads a few members of its arguments from
  // Call::ArgumentText, which costs less than building their value.
  bool ReadsArgumentText = false;
};

// Serves `tools` on standard input and output; ServeOn with an empty name.
Error Serve(std::vector<Tool> tools);

// Runs a session on the file descriptors `in` and `out` until `in` ends:
// no error at the end of input, the read error otherwise (a line that does
// not fit in 16 MiB is such an error). An empty `name` is taken from
// ORVEL_SERVED_MODULE, and "bundle" stands in when that is empty too.
Error ServeOn(std::string name, std::vector<Tool> tools, int in, int out);

// Raised when the first session has been set up; background work that needs
// the runtime waits for it.
const Signal& Served();

// One change of a watched kept state: the wire's record (sdk/wire/state.h),
// with its State, Key, Op, Value, Revision and Current.
using StateChange = wire::StateChange;
using ChangeHandler = std::function<Error(const StateChange&)>;

// One bus event: the wire's record (sdk/wire/bus.h), with its Key (the
// topic), Node, Body and Headers.
using Envelope = wire::Envelope;
using EventHandler = std::function<Error(const Envelope&)>;

}  // namespace orvel::stdio
