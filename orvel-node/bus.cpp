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

namespace orvel::node {

namespace {

// The tool's answer in the result of a "tools/call" to `module`.
Result<CallAnswer> ToolAnswer(std::string_view result, const std::string& module) {
  auto got = DecodeToolAnswer(result);
  if (!got) return Fail(Error::New(fmt::format("the module {} answered tools/call with no tool result", module)));
  return std::move(*got);
}

}  // namespace

Bus::Bus(std::string node, ModuleLink& link, Progress& progress, std::function<void(const Publication&)> onPublication)
    : node_(std::move(node)), link_(link), progress_(progress), onPublication_(std::move(onPublication)) {}

// ---- Subscriptions and events

void Bus::Subscribe(const Reply& reply, const json::RawObject& params) {
  std::string pattern;
  if (json::Member(params, "pattern", pattern) || pattern.empty()) {
    reply.Refuse(kCodeInvalidParams, "orvel/subscribe names no pattern");
    return;
  }
  {
    std::lock_guard lock(patternsMu_);
    // Forget runs once the module is marked ended: nothing is kept for it
    // afterwards.
    if (!reply.module->ended) patterns_[reply.module.get()].push_back(std::move(pattern));
  }
  reply.Answer("{}");
}

void Bus::Forget(const LinkedModule& m) {
  std::lock_guard lock(patternsMu_);
  patterns_.erase(&m);
}

std::vector<std::string> Bus::Subscriptions(const std::string& module) {
  auto m = link_.Find(module);
  if (!m) return {};
  std::lock_guard lock(patternsMu_);
  auto it = patterns_.find(m.get());
  return it == patterns_.end() ? std::vector<std::string>() : it->second;
}

void Bus::deliver(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
                  const std::string& node) {
  std::vector<std::shared_ptr<LinkedModule>> to;
  {
    auto running = link_.Running();
    std::lock_guard lock(patternsMu_);
    for (auto& m : running) {
      auto it = patterns_.find(m.get());
      if (it == patterns_.end()) continue;
      for (const std::string& pattern : it->second) {
        if (stdio::TopicMatches(pattern, topic)) {
          to.push_back(std::move(m));
          break;
        }
      }
    }
  }
  if (to.empty()) return;
  const std::string params = EventParams(topic, body, headers, node);
  for (const auto& m : to) link_.Request(m, "orvel/event", params, nullptr);
}

Error Bus::Publish(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
                   const std::string& node) {
  if (topic.empty()) return Error::New("an event needs a topic");
  auto checked = CheckJsonText(body, [&topic] { return fmt::format("the body of an event on {}", topic); });
  if (!checked) return checked.error();
  deliver(topic, *checked, headers, node.empty() ? node_ : node);
  progress_.Tick();
  return Error();
}

// ---- Seat publications

void Bus::PublishSeat(const Reply& reply, const json::RawObject& params) {
  Publication p;
  p.module = reply.module->name;
  if (json::Member(params, "subject", p.subject) || p.subject.empty()) {
    reply.Refuse(kCodeInvalidParams, "orvel/seat.publish names no subject");
    return;
  }
  if (json::Member(params, "id", p.id)) {
    reply.Refuse(kCodeInvalidParams, "orvel/seat.publish: the id is not a string");
    return;
  }
  auto b = params.Find("body");
  p.body = b ? std::string(*b) : std::string("null");
  if (Error err = CheckPayload(p.body)) {
    reply.Refuse(kCodeFailed, err.text());
    return;
  }
  {
    std::lock_guard lock(publicationsMu_);
    publications_.push_back(p);
    if (onPublication_) onPublication_(p);
  }
  deliver(p.subject, p.body, {}, node_);
  reply.Answer("{}");
}

std::vector<Publication> Bus::Publications() {
  std::lock_guard lock(publicationsMu_);
  return publications_;
}

// ---- Asks and tool calls

void Bus::Ask(const Reply& reply, const json::RawObject& params) {
  std::string key;
  if (json::Member(params, "key", key) || key.empty()) {
    reply.Refuse(kCodeInvalidParams, "orvel/ask names no call address");
    return;
  }
  auto b = params.Find("body");
  const std::string body = b ? std::string(*b) : std::string("null");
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
    reply.Refuse(kCodeFailed, fmt::format("no responders: no module on the node {} holds the seat {}", node_, address->Seat));
    return;
  }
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
  const std::string caller = node_ + "." + reply.module->name;
  link_.Request(target, "tools/call", ToolsCallParams(tool, body, caller),
                [reply, targetName = target->name](const json::Raw& result, const std::optional<RpcError>& error) {
                  if (error) {
                    reply.Refuse(kCodeFailed, error->message);
                    return;
                  }
                  auto got = ToolAnswer(result, targetName);
                  if (!got) {
                    reply.Refuse(kCodeFailed, got.error().text());
                    return;
                  }
                  if (got->isError) {
                    reply.Refuse(kCodeFailed, got->text);
                    return;
                  }
                  // The tool's answer is JSON text; anything else travels as a string.
                  std::string out =
                      json::Parse(got->text) ? std::string(json::TrimBlanks(got->text)) : json::Quoted(got->text);
                  if (Error err = CheckPayload(out)) {
                    reply.Refuse(kCodeFailed, err.text());
                    return;
                  }
                  reply.Answer(out);
                });
}

Result<CallAnswer> Bus::CallTool(const std::string& module, const std::string& tool, std::string_view arguments,
                                 const std::string& caller, std::chrono::milliseconds timeout) {
  auto m = link_.Find(module);
  if (!m || m->ended) return Fail(Error::New(fmt::format("no module {} runs here", module)));
  arguments = json::TrimBlanks(arguments);
  if (!arguments.empty()) {
    auto v = json::Parse(arguments);
    if (!v || !v->is_object()) return Fail(Error::New(fmt::format("the arguments for {} are not a JSON object", tool)));
  }
  auto got = std::make_shared<Handover<Result<CallAnswer>>>();
  std::string id = link_.Request(m, "tools/call", ToolsCallParams(tool, arguments, caller),
                                 [got, module](const json::Raw& result, const std::optional<RpcError>& error) {
                                   if (error) {
                                     got->Give(Fail(Error::New(error->message)));
                                     return;
                                   }
                                   got->Give(ToolAnswer(result, module));
                                 });
  auto answer = got->Await(timeout);
  if (!answer) {
    link_.Forget(id);
    return Fail(Error::New(fmt::format("the module {} did not answer tools/call {} in {}", module, tool,
                                       gofmt::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout)))));
  }
  return *answer;
}

}  // namespace orvel::node
