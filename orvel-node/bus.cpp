// The bus of one node: subscriptions and events, asks, seat publications
// and tool calls.
#include "orvel-node/bus.h"

#include <memory>

#include <fmt/format.h>

#include "orvel-node/handover.h"
#include "orvel-node/payload.h"
#include "sdk/calladdress/calladdress.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"
#include "sdk/stdio/bus.h"
#include "sdk/wire/bus.h"
#include "sdk/wire/methods.h"

namespace orvel::node {

namespace {

// The tool's answer in the result of a "tools/call" to `module`.
Result<CallAnswer> ToolAnswer(std::string_view result, const std::string& module) {
  auto got = DecodeToolAnswer(result);
  if (!got) return Fail(Error::New(fmt::format("the module {} answered tools/call with no tool result", module)));
  return std::move(*got);
}

// What an ask answers for a module's answer to its "tools/call".
AskOutcome OutcomeOf(const json::Raw& result, const std::optional<RpcError>& error, const std::string& module) {
  // The checks run from the outside in: a failed request first, then a result that is no tool
  // answer, then a tool that reports its own error. Each gives a failed outcome with its text, so
  // only a successful tool's text reaches the JSON step below.
  if (error) return {true, error->message};
  auto got = ToolAnswer(result, module);
  if (!got) return {true, got.error().text()};
  if (got->isError) return {true, got->text};
  // The tool's answer is JSON text; anything else travels as a string.
  std::string out = json::Parse(got->text) ? std::string(json::TrimBlanks(got->text)) : json::Quoted(got->text);
  // Checked after the quoting, since that is the text that travels: the text done has become
  // "done", two bytes longer, while {"a":1} went through as it was.
  if (Error err = CheckPayload(out)) return {true, err.text()};
  return {false, std::move(out)};
}

// A JSON text without its line breaks outside strings (JSON strings hold
// none), so that it stays within the one line it is written on to a module.
std::string OneLine(std::string_view json) {
  // Walks the text once, tracking whether it is inside a string and whether the last character
  // there was a backslash. A break between two members is dropped, while blanks and everything
  // within strings are copied unchanged. The input must already be valid JSON, or the quotes could
  // not be relied on to pair up.
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  bool escaped = false;
  for (char c : json) {
    if (inString) {
      // An escaped character is passed over whatever it is. In "a\"b" the middle quote thus does
      // not end the string, and in "a\\" the second backslash is used up, so the quote after it
      // does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '\n' || c == '\r') {
      continue;
    }
    out += c;
  }
  return out;
}

// A JSON text that came over the network, made fit for a module's line:
// read as JSON, trimmed, on one line, within the payload limit.
Result<std::string> FromNetwork(std::string_view text, const std::function<std::string()>& what) {
  auto checked = CheckJsonText(text, what);
  if (!checked) return Fail(checked.error());
  // Most texts need no rewriting: without a line break the checked text is copied as it stands,
  // and only otherwise is it walked character by character.
  if (checked->find_first_of("\r\n") == std::string_view::npos) return std::string(*checked);
  return OneLine(*checked);
}

void Settle(const Reply& reply, const AskOutcome& outcome) {
  if (outcome.failed) {
    reply.Refuse(kCodeFailed, outcome.text);
  } else {
    reply.Answer(outcome.text);
  }
}

}  // namespace

// A keep of 0 is raised to 1, so the log can hold at least the newest publication. A backend that
// fails to start does not fail the construction: its error is kept, and later operations that need
// the backend answer with it.
Bus::Bus(std::string node, ModuleLink& link, Progress& progress, std::function<void(const Publication&)> onPublication,
         std::shared_ptr<BusBackend> backend, std::size_t keep, metrics::RuntimeMetrics* metrics)
    : node_(std::move(node)),
      link_(link),
      progress_(progress),
      onPublication_(std::move(onPublication)),
      backend_(std::move(backend)),
      keep_(keep == 0 ? 1 : keep),
      metrics_(metrics) {
  if (backend_) {
    // The hooks capture this and may be called from the backend's threads before the constructor
    // returns. That works because the start comes last, when every member is already initialised.
    backendError_ = backend_->Start(
        node_, BusBackend::Hooks{
                   [this](BusBackend::SubscriptionID id, BusEvent event) { hear(id, std::move(event)); },
                   [this](IncomingAsk ask, AskDone done) { serveAsk(std::move(ask), std::move(done)); },
               });
  }
}

Bus::~Bus() {
  // Must come before any member is destroyed, because the hooks use the patterns, their lock and
  // the link.
  if (backend_) backend_->Stop();
}

void Bus::Attached(const std::string& module) {
  if (backend_ && !backendError_) (void)backend_->Serve(module);
}

// ---- Subscriptions and events

void Bus::Subscribe(const Reply& reply, const json::RawObject& params) {
  wire::Subscription s;
  std::string& pattern = s.Pattern;
  // A pattern that does not read stays empty.
  (void)wire::ReadSubscription(params, s);
  // An absent pattern and one that is not a string end up here alike, as both leave the field
  // empty.
  if (pattern.empty()) {
    reply.Refuse(kCodeInvalidParams, "orvel/subscribe names no pattern");
    return;
  }
  if (backend_) {
    subscribeThrough(reply, std::move(pattern));
    return;
  }
  {
    std::lock_guard lock(patternsMu_);
    // Forget runs once the module is marked ended: nothing is kept for it
    // afterwards.
    if (!reply.module->ended) patterns_[reply.module.get()].push_back({std::move(pattern), 0});
  }
  reply.Answer("{}");
}

// Subscribes at the backend first and records the owner afterwards, so the backend is not called
// with patternsMu_ held. An event that arrives between the two steps finds no owner in hear and is
// dropped.
void Bus::subscribeThrough(const Reply& reply, std::string pattern) {
  if (backendError_) {
    reply.Refuse(kCodeFailed, backendError_.text());
    return;
  }
  auto id = backend_->Subscribe(pattern);
  if (!id) {
    reply.Refuse(kCodeFailed, id.error().text());
    return;
  }
  bool kept = false;
  {
    std::lock_guard lock(patternsMu_);
    if (!reply.module->ended) {
      auto& mine = patterns_[reply.module.get()];
      // The size before the push is the index the new pattern will have: with two patterns already
      // kept, the third gets index 2. Indexes stay valid because patterns are only appended, and
      // removed only all at once by Forget.
      owners_[*id] = Owner{reply.module, mine.size()};
      mine.push_back({std::move(pattern), *id});
      kept = true;
    }
  }
  // The module ended while the backend was subscribing, so its Forget may already have run and
  // would never see this id. It has to be given back here.
  if (!kept) backend_->Unsubscribe(*id);
  reply.Answer("{}");
}

// Takes the module's entries out under the lock and calls the backend and the link only after
// releasing it. The map is keyed by the module's address, so the entry must go before that address
// can be reused by another module.
void Bus::Forget(const LinkedModule& m) {
  std::vector<Subscribed> gone;
  {
    std::lock_guard lock(patternsMu_);
    auto it = patterns_.find(&m);
    if (it != patterns_.end()) {
      gone = std::move(it->second);
      patterns_.erase(it);
    }
    // Without a backend the ids are all 0 and owners_ is empty, so this erases nothing.
    for (const auto& s : gone) owners_.erase(s.id);
  }
  if (!backend_) return;
  for (const auto& s : gone) backend_->Unsubscribe(s.id);
  // A module of the same name may have been attached anew meanwhile.
  auto now = link_.Find(m.name);
  // Serving goes by name, not by module object. It ends when no module has the name, when the name
  // still leads to the one being forgotten, or when its holder has ended too; a live successor
  // keeps being served.
  if (!now || now.get() == &m || now->ended) backend_->Unserve(m.name);
}

// Brings one backend event to the module that owns the subscription. The body is made fit first,
// without the lock; the owner is then looked up under it, and the request is sent after it is
// released.
void Bus::hear(BusBackend::SubscriptionID id, BusEvent event) {
  // Anyone may publish on the bus: what is not JSON never reaches a module.
  if (json::TrimBlanks(event.body).empty()) event.body = "null";
  auto body = FromNetwork(event.body, [] { return std::string("an event"); });
  if (!body) return;
  event.body = std::move(*body);
  std::shared_ptr<LinkedModule> to;
  {
    std::lock_guard lock(patternsMu_);
    auto owner = owners_.find(id);
    if (owner == owners_.end()) return;
    // The owner is held weakly, so a subscription does not keep a module alive. The shared pointer
    // taken here keeps it alive until the request below is made.
    to = owner->second.module.lock();
    if (!to || to->ended) return;
    auto mine = patterns_.find(to.get());
    if (mine == patterns_.end()) return;
    // Once per module: only the first of its patterns that matches passes it on.
    std::size_t first = mine->second.size();
    for (std::size_t i = 0; i < mine->second.size(); ++i) {
      if (stdio::TopicMatches(mine->second[i].pattern, event.topic)) {
        first = i;
        break;
      }
    }
    // Say patterns 0 and 2 of a module both match and the backend brings the event under both ids.
    // First is 0 each time, so the copy for index 0 passes and the one for index 2 is dropped. If
    // none matches, first equals the number of patterns, which no index reaches, and the event is
    // dropped too.
    if (first != owner->second.index) return;
  }
  // No callback is given: nothing here waits for the module's answer to an event.
  link_.Request(to, wire::kEvent, EventParams(event.topic, event.body, event.headers, event.node), nullptr);
  progress_.Tick();
}

// Lists the patterns in the order they were subscribed, repeats included; an unknown module gives
// an empty list.
std::vector<std::string> Bus::Subscriptions(const std::string& module) {
  auto m = link_.Find(module);
  if (!m) return {};
  std::lock_guard lock(patternsMu_);
  auto it = patterns_.find(m.get());
  std::vector<std::string> out;
  if (it != patterns_.end()) {
    for (const auto& s : it->second) out.push_back(s.pattern);
  }
  return out;
}

// The delivery used without a backend. Recipients are collected under the lock and sent to after
// it is released; the shared pointers keep them alive in between.
void Bus::deliver(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
                  const std::string& node) {
  std::vector<std::shared_ptr<LinkedModule>> to;
  {
    // Fetched before patternsMu_ is taken, so that the link is not called while the lock is held.
    auto running = link_.Running();
    std::lock_guard lock(patternsMu_);
    for (auto& m : running) {
      auto it = patterns_.find(m.get());
      if (it == patterns_.end()) continue;
      for (const auto& s : it->second) {
        if (stdio::TopicMatches(s.pattern, topic)) {
          to.push_back(std::move(m));
          // Stops at the first match, so a module with several matching patterns gets the event
          // once.
          break;
        }
      }
    }
  }
  if (to.empty()) return;
  const std::string params = EventParams(topic, body, headers, node);
  for (const auto& m : to) link_.Request(m, wire::kEvent, params, nullptr);
}

Error Bus::Publish(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
                   const std::string& node) {
  if (topic.empty()) return Error::New("an event needs a topic");
  auto checked = CheckJsonText(body, [&topic] { return fmt::format("the body of an event on {}", topic); });
  if (!checked) return checked.error();
  if (backend_) {
    if (backendError_) return backendError_;
    // Modules of this node are not served directly here: their copy comes back from the backend
    // through hear, and delivering it here as well would reach them twice.
    return backend_->Publish(BusEvent{topic, OneLine(*checked), headers, node.empty() ? node_ : node});
  }
  deliver(topic, *checked, headers, node.empty() ? node_ : node);
  progress_.Tick();
  return Error();
}

// ---- Seat publications

void Bus::PublishSeat(const Reply& reply, const json::RawObject& params) {
  wire::SeatPublication read;
  // Only a text can fail to read here, and one that fails stays empty.
  Error unread = wire::ReadSeatPublication(params, read);
  if (read.Subject.empty()) {
    reply.Refuse(kCodeInvalidParams, "orvel/seat.publish names no subject");
    return;
  }
  // Tested after the subject, so a request with neither a readable subject nor a readable id is
  // refused for the subject. An id that is a number, say, is refused here rather than logged as
  // empty.
  if (unread) {
    reply.Refuse(kCodeInvalidParams, "orvel/seat.publish: the id is not a string");
    return;
  }
  Publication p;
  p.module = reply.module->name;
  p.subject = std::move(read.Subject);
  p.id = std::move(read.Id);
  p.body = read.Body.empty() ? std::string("null") : std::move(read.Body);
  if (Error err = CheckPayload(p.body)) {
    reply.Refuse(kCodeFailed, err.text());
    return;
  }
  if (backend_) {
    Error err = backendError_;
    // Held across the backend's publish as well as the logging, so that two modules publishing at
    // once cannot go out in one order and be logged in the other.
    std::lock_guard lock(publicationsMu_);
    // Published before it is logged, so the log holds only what went out, in order.
    if (!err) err = backend_->Publish(BusEvent{p.subject, p.body, {}, node_});
    if (err) {
      reply.Refuse(kCodeFailed, err.text());
      return;
    }
    logLocked(p);
  } else {
    {
      std::lock_guard lock(publicationsMu_);
      logLocked(p);
    }
    // Runs once the log's lock is released, since deliver takes patternsMu_ and calls the link.
    deliver(p.subject, p.body, {}, node_);
  }
  reply.Answer("{}");
}

void Bus::logLocked(const Publication& p) {
  // Counts every logged publication and is not lowered when old ones are dropped, so
  // PublicationCount may exceed what Publications returns.
  ++published_;
  if (metrics_ != nullptr) metrics_->Published(p.module);
  publications_.push_back(p);
  keptBytes_ += p.body.size();
  // Drops the oldest until both limits hold: with a keep of 3, the fourth publication pushes out
  // the first. The byte limit leaves the last one standing, so a single body above it is still
  // kept, and it does not apply under kKeepEverything.
  while (publications_.size() > keep_ || (keep_ != ModuleLink::kKeepEverything && publications_.size() > 1 &&
                                          keptBytes_ > ModuleLink::kMostKeptBytes)) {
    keptBytes_ -= publications_.front().body.size();
    publications_.pop_front();
  }
  if (onPublication_) onPublication_(p);
}

std::vector<Publication> Bus::Publications() {
  std::lock_guard lock(publicationsMu_);
  return std::vector<Publication>(publications_.begin(), publications_.end());
}

std::size_t Bus::PublicationCount() {
  std::lock_guard lock(publicationsMu_);
  return published_;
}

// ---- Asks and tool calls

void Bus::Ask(const Reply& reply, const json::RawObject& params) {
  wire::AskParams ask;
  // A key that does not read stays empty.
  (void)wire::ReadAsk(params, ask);
  const std::string key = std::move(ask.Key);
  if (key.empty()) {
    reply.Refuse(kCodeInvalidParams, "orvel/ask names no call address");
    return;
  }
  const std::string body = ask.Body.empty() ? std::string("null") : std::move(ask.Body);
  if (Error err = CheckPayload(body)) {
    reply.Refuse(kCodeFailed, err.text());
    return;
  }
  auto address = calladdress::Parse(key);
  if (!address) {
    reply.Refuse(kCodeInvalidParams, address.error().text());
    return;
  }
  if (!address->Seat.empty()) {
    reply.Refuse(kCodeFailed,
                 fmt::format("no responders: no module on the node {} holds the seat {}", node_, address->Seat));
    return;
  }
  if (backend_) {
    if (backendError_) {
      reply.Refuse(kCodeFailed, backendError_.text());
      return;
    }
    // The callback holds copies of the reply and the key and no pointer to the bus, as it may run
    // long after this method has returned.
    backend_->Ask(address->Module, address->Tool, address->Node, reply.module->name, body,
                  [reply, key, metrics = metrics_](AskOutcome outcome) {
                    if (!outcome.failed) {
                      auto answer =
                          FromNetwork(outcome.text, [&key] { return fmt::format("the answer of {}", key); });
                      outcome =
                          answer ? AskOutcome{false, std::move(*answer)} : AskOutcome{true, answer.error().text()};
                    }
                    // Counted after the answer was checked, so an answer that is not acceptable
                    // JSON counts as a failed ask.
                    if (metrics != nullptr) metrics->Asked(outcome.failed);
                    Settle(reply, outcome);
                  });
    return;
  }
  // An address without a node, or with this one, goes on to the local lookup.
  if (!address->Node.empty() && address->Node != node_) {
    reply.Refuse(kCodeFailed,
                 fmt::format("no responders: the node {} is not reached from the node {}", address->Node, node_));
    return;
  }
  auto target = link_.Find(address->Module);
  if (!target || target->ended) {
    reply.Refuse(kCodeFailed, fmt::format("no responders: no module {} runs on the node {}", address->Module, node_));
    return;
  }
  std::string tool = link_.ServedTool(*target, address->Tool);
  // Built from the link's record of the asking module and not from its parameters, so a module
  // cannot name itself as another. The module web on the node n1 asks as n1.web.
  const std::string caller = node_ + "." + reply.module->name;
  link_.Request(target, wire::kToolsCall, ToolsCallParams(tool, body, caller),
                [reply, targetName = target->name, metrics = metrics_](const json::Raw& result,
                                                                      const std::optional<RpcError>& error) {
                  AskOutcome outcome = OutcomeOf(result, error, targetName);
                  if (metrics != nullptr) metrics->Asked(outcome.failed);
                  Settle(reply, outcome);
                });
}

// The backend's counterpart of the local part of Ask: it takes the caller from the ask instead of
// building it. Each path calls done once, either on a refusal here or when the module's answer
// arrives.
void Bus::serveAsk(IncomingAsk ask, AskDone done) {
  auto target = link_.Find(ask.module);
  if (!target || target->ended) {
    done({true, fmt::format("no responders: no module {} runs on the node {}", ask.module, node_)});
    return;
  }
  // The body came over the network: it reaches the module only as JSON.
  auto body = FromNetwork(ask.body,
                          [&ask] { return fmt::format("the body of an ask of {}.{}", ask.module, ask.tool); });
  if (!body) {
    done({true, body.error().text()});
    return;
  }
  std::string tool = link_.ServedTool(*target, ask.tool);
  link_.Request(target, wire::kToolsCall, ToolsCallParams(tool, *body, ask.caller),
                [done = std::move(done), targetName = target->name](const json::Raw& result,
                                                                    const std::optional<RpcError>& error) {
                  done(OutcomeOf(result, error, targetName));
                });
}

// Turns the link's callback into a blocking call. The calling thread waits here, so it must not be
// the one that has to bring the module's answer.
Result<CallAnswer> Bus::CallTool(const std::string& module, const std::string& tool, std::string_view arguments,
                                 const std::string& caller, std::chrono::milliseconds timeout) {
  auto m = link_.Find(module);
  if (!m || m->ended) return Fail(Error::New(fmt::format("no module {} runs here", module)));
  arguments = json::TrimBlanks(arguments);
  if (!arguments.empty()) {
    // Sent as they stand: a number no double holds is the module's to read.
    auto v = json::ParseHugeAsText(arguments);
    // Blank arguments skip this check and are passed on empty; {} passes it, while [1] or a bare
    // number is refused before the module sees anything.
    if (!v || !v->is_object()) return Fail(Error::New(fmt::format("the arguments for {} are not a JSON object", tool)));
  }
  // Shared with the callback, which may still run after this method has given up waiting; a local
  // object would be gone by then.
  auto got = std::make_shared<Handover<Result<CallAnswer>>>();
  std::string id = link_.Request(m, wire::kToolsCall, ToolsCallParams(tool, arguments, caller),
                                 [got, module](const json::Raw& result, const std::optional<RpcError>& error) {
                                   if (error) {
                                     got->Give(Fail(Error::New(error->message)));
                                     return;
                                   }
                                   got->Give(ToolAnswer(result, module));
                                 });
  auto answer = got->Await(timeout);
  if (!answer) {
    // After a timeout the link is told to drop the request, as nobody will take its answer any
    // more.
    link_.Forget(id);
    return Fail(
        Error::New(fmt::format("the module {} did not answer tools/call {} in {}", module, tool,
                               gofmt::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout)))));
  }
  return *answer;
}

}  // namespace orvel::node
