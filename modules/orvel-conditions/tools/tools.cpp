// The keeper's tools and their answers, written in the records' own field
// order where a record is answered whole.
#include "modules/orvel-conditions/tools/tools.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/hold.h"
#include "modules/orvel-conditions/tools/args.h"
#include "modules/orvel-conditions/tools/list_page.h"
#include "sdk/base/instant.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/condition.h"
#include "sdk/health/json_form.h"
#include "sdk/json/record_writer.h"
#include "sdk/json/writer.h"

namespace orvel::conditions {

const char kConditionsNote[] =
    "urgent first, then oldest first; a condition clears when observation says so, never by hand; each with its "
    "newest evidence \xE2\x80\x94 `conditions key=<key>` gives one whole";

namespace {

// How many pieces of evidence a listed condition keeps; AppendBrief cuts the rest.
constexpr std::size_t kBriefEvidence = 1;

// The keeper's own clock wins when it is set, so the history window follows the same time as the
// keeper; otherwise the system clock is read.
health::Instant NowOf(const Keeper& keeper) {
  if (keeper.Now) return keeper.Now();
  return SystemNow();
}

json::Value Str(std::string_view description) { return json::Value{{"type", "string"}, {"description", description}}; }

json::Value Obj(json::Value properties) {
  return json::Value{{"type", "object"}, {"properties", std::move(properties)}};
}

// The brief form: the condition's keys, then "evidence-kept" and "more"
// when evidence was left out.
void AppendBrief(std::string& out, health::Condition c) {
  std::int64_t kept = 0;
  std::string more;
  // The condition came in by value, so the cut leaves the caller's copy whole. With three pieces
  // of evidence, one is written and "evidence-kept" is 3; with one or none, neither extra member
  // appears.
  if (c.Evidence.size() > kBriefEvidence) {
    kept = static_cast<std::int64_t>(c.Evidence.size());
    c.Evidence.resize(kBriefEvidence);
    more = health::ShowKeeper(c.Key);
  }
  out += '{';
  // Shared by all the writes below, so that the extra members continue the object the condition's
  // own members began.
  bool first = true;
  health::AppendConditionMembers(out, c, first);
  if (kept != 0) {
    json::WriteKey(out, "evidence-kept", first);
    out += std::to_string(kept);
  }
  if (!more.empty()) {
    json::WriteKey(out, "more", first);
    json::WriteString(out, more);
  }
  out += '}';
}

std::string EventsText(const std::vector<health::Event>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    out += health::EncodeEvent(events[i]);
  }
  out += ']';
  return out;
}

// Answers one open condition with all its evidence, read straight from the store instead of
// through Open. The record is decoded and encoded again, so a value that does not decode fails the
// call and is not passed on raw.
Result<stdio::ToolAnswer> OneWhole(Keeper& keeper, const std::string& key) {
  auto entry = keeper.Store->Get(kConditionsState, key);
  if (!entry) return Fail(entry.error());
  // A key with a null or empty value counts as not open, just like a missing key.
  if (!entry->has_value() || json::IsNullOrEmpty((*entry)->Value)) {
    return Fail(Error::New(fmt::format("no condition {} is open", key)));
  }
  auto condition = health::DecodeCondition((*entry)->Value);
  if (!condition) return Fail(condition.error());
  return stdio::ToolAnswer(stdio::JsonText{health::EncodeCondition(*condition)});
}

// Filters the open conditions, counts the matches, then writes them until they end or, when paged,
// until the page is full. Filters that are not given let everything through. A caller must repeat
// the same filters with each "after", since the cursor carries only a place in the order.
Result<stdio::ToolAnswer> List(Keeper& keeper, const json::Value& arguments) {
  const std::string scope = StrArg(arguments, "scope");
  const std::string severity = StrArg(arguments, "severity");
  const std::string machine = StrArg(arguments, "machine");
  if (!severity.empty() && severity != "urgent" && severity != "warning") {
    return Fail(Error::New(fmt::format("a severity is urgent or warning, not {}", gofmt::Quote(severity))));
  }
  const std::string afterText = StrArg(arguments, "after");
  // A cursor alone is enough to ask for a page, so "paged" need not be repeated after the first.
  const bool paged = StrArg(arguments, "paged") == "true" || !afterText.empty();
  std::optional<ListCursor> after;
  if (!afterText.empty()) {
    auto cursor = ParseCursor(afterText);
    if (!cursor) return Fail(cursor.error());
    after = std::move(*cursor);
  }
  auto open = keeper.Open();
  if (!open) return Fail(open.error());
  // Points into *open, which must stay unchanged until the list is written.
  std::vector<const health::Condition*> kept;
  std::map<std::string, std::int64_t> counted;
  for (const health::Condition& c : *open) {
    if (!scope.empty() && c.Subject.Scope != scope) continue;
    if (!severity.empty() && c.Severity != severity) continue;
    if (!machine.empty() && !Concerns(machine, c)) continue;
    kept.push_back(&c);
    // Counted before the cursor is applied, so each page shows the totals of all matches under
    // "source kind", not those of the page.
    ++counted[c.Source + " " + c.Kind];
  }

  // The members after the list, "next" aside: the same on every page.
  std::string tail;
  // Starts false because these members follow "conditions" and need their leading comma; the same
  // goes for r below.
  bool t = false;
  json::WriteKey(tail, "counted", t);
  tail += '{';
  bool firstCount = true;
  for (const auto& [k, n] : counted) {
    json::WriteKey(tail, k, firstCount);
    tail += std::to_string(n);
  }
  tail += '}';
  std::string rest;
  bool r = false;
  json::WriteKey(rest, "note", r);
  json::WriteString(rest, kConditionsNote);
  json::WriteKey(rest, "open", r);
  // The number of all open conditions, whatever the filters left out.
  rest += std::to_string(open->size());

  std::string conditions = "[";
  std::string next;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const health::Condition& c = *kept[i];
    // The place is found by comparison, not by index, so conditions opened or cleared between
    // pages do not shift it. This needs Open to list in the order ComesAfter uses.
    if (after && !ComesAfter(c, *after)) continue;
    std::string brief;
    AppendBrief(brief, c);
    // The first condition of a page is taken whatever its size; otherwise one too large would give
    // an empty page and no way on.
    if (paged && listed > 0) {
      // Room for this one, the rest and the longest "next" this page could
      // end with.
      const std::string cursor = CursorAfter(c);
      // The single bytes are the comma before this condition and the list's closing bracket; the 2
      // covers the closing brace. The cursor is c's own, since it becomes "next" if c is taken and
      // the following one does not fit. It counts twice to leave room for characters that need
      // escaping.
      const std::size_t answer = conditions.size() + 1 + brief.size() + 1 + tail.size() + rest.size() + 2 +
                                 std::string_view(",\"next\":\"\"").size() + 2 * cursor.size() +
                                 std::string_view("{\"conditions\":").size();
      if (answer > kListPageBytes) {
        // Names the last condition listed, so the next page begins with c, the one that did not
        // fit.
        next = CursorAfter(*kept[i - 1]);
        break;
      }
    }
    if (listed > 0) conditions += ',';
    conditions += brief;
    ++listed;
  }
  conditions += ']';
  std::string out = "{";
  bool f = true;
  json::WriteKey(out, "conditions", f);
  out += conditions;
  out += tail;
  // Left out when the matches are exhausted, which is how a caller knows to stop.
  if (!next.empty()) {
    json::WriteKey(out, "next", f);
    json::WriteString(out, next);
  }
  out += rest;
  out += '}';
  return stdio::ToolAnswer(stdio::JsonText{std::move(out)});
}

// The answer of "conditions_held": the deliveries' bounds and the holds.
struct HeldAnswer {
  std::vector<std::string> Bounds;  // "bounds": the keys of "bounds"
  std::vector<json::Raw> Held;      // "held": each hold's record (EncodeHeld)
};

// Names the members of the "conditions_held" answer for json::EncodeRecord. The holds go in as raw
// JSON because EncodeHeld has already encoded them.
template <class V, json::RecordOf<HeldAnswer> R>
void Fields(V& v, R& r) {
  v.Texts("bounds", r.Bounds);
  v.RawList("held", r.Held);
}

}  // namespace

// Written by hand with the keys in alphabetical order. With nothing read yet it gives
// {"attempts":0,"blind":{},"findings":{},"haves":0,"wants":0}.
std::string InputsText(const Keeper::InputCounts& in) {
  std::string out = "{\"attempts\":";
  out += std::to_string(in.attempts);
  out += ",\"blind\":{";
  bool first = true;
  for (const auto& [observer, why] : in.blind) {
    json::WriteKey(out, observer, first);
    json::WriteString(out, why);
  }
  out += "},\"findings\":{";
  // Set again because a new object begins; without it the first observer would follow a stray
  // comma.
  first = true;
  for (const auto& [observer, n] : in.findings) {
    json::WriteKey(out, observer, first);
    out += std::to_string(n);
  }
  out += "},\"haves\":";
  out += std::to_string(in.haves);
  out += ",\"wants\":";
  out += std::to_string(in.wants);
  out += '}';
  return out;
}

namespace {

Result<stdio::ToolAnswer> Answered(Result<std::vector<health::Event>> events) {
  if (!events) return Fail(events.error());
  return stdio::ToolAnswer(stdio::JsonText{EventsText(*events)});
}

}  // namespace

// True when the machine is the subject's own, is among the subject's others, or is a whole dotted
// part of the key.
bool Concerns(std::string_view machine, const health::Condition& condition) {
  if (condition.Subject.Machine == machine) return true;
  if (std::find(condition.Subject.Also.begin(), condition.Subject.Also.end(), machine) !=
      condition.Subject.Also.end()) {
    return true;
  }
  std::string_view key = condition.Key;
  for (;;) {
    size_t dot = key.find('.');
    // Whole parts are compared: in "disk.node-1.full", "node-1" matches but "node" does not. At
    // the last part dot is npos, and substr then takes all that is left.
    if (key.substr(0, dot) == machine) return true;
    if (dot == std::string_view::npos) return false;
    key.remove_prefix(dot + 1);
  }
}

// Reads the whole history state and filters it here, so the cost grows with all the history kept,
// not with the span asked for. Events come back in the order Keys lists them; an empty key means
// every condition.
Result<std::vector<health::Event>> HistorySince(Keeper& keeper, std::string_view key, health::Instant since) {
  auto keys = keeper.Store->Keys(kHistoryState);
  if (!keys) return Fail(keys.error());
  std::vector<health::Event> events;
  for (const std::string& k : *keys) {
    auto entry = keeper.Store->Get(kHistoryState, k);
    // An entry that cannot be read, is gone since the listing or does not decode is skipped, so
    // one bad record does not hide the rest. Only a failed listing fails the call.
    if (!entry || !entry->has_value()) continue;
    auto event = health::DecodeEvent((*entry)->Value);
    // An event exactly at `since` is kept.
    if (!event || event->At < since) continue;
    if (!key.empty() && event->Condition.Key != key) continue;
    events.push_back(std::move(*event));
  }
  return events;
}

Result<std::vector<health::Event>> History(Keeper& keeper, std::string_view key, std::int64_t limit) {
  auto events = HistorySince(keeper, key, health::Instant{});
  if (!events) return events;
  // Gives newest first provided that the store lists history keys oldest first. It must come
  // before the cut, which would otherwise keep the oldest events.
  std::reverse(events->begin(), events->end());
  // With five events and a limit of 2, the two at the front stay. A limit above the size changes
  // nothing, and a negative one gives an empty list.
  if (limit < static_cast<std::int64_t>(events->size()))
    events->resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  return events;
}

// "history" is looked at first, then "key", then the list. With history a key only narrows the
// events, and scope, severity, machine and paging are not read; with a key alone they are not read
// either.
Result<stdio::ToolAnswer> ConditionsVerb(Keeper& keeper, const json::Value& arguments) {
  const std::string key = StrArg(arguments, "key");
  if (StrArg(arguments, "history") == "true") {
    // A missing or unreadable "days" becomes 7, while a readable one out of range, such as 0 or
    // 91, is refused. The check comes before the hours are multiplied out, which keeps that
    // product small.
    std::int64_t days = IntArg(arguments, "days", 7);
    if (days < 1 || days > 90) return Fail(Error::New(fmt::format("days is from 1 to 90, not {}", days)));
    auto events = HistorySince(keeper, key, NowOf(keeper) - std::chrono::hours(24 * days));
    if (!events) return Fail(events.error());
    return stdio::ToolAnswer(stdio::JsonText{fmt::format("{{\"days\":{},\"history\":{}}}", days, EventsText(*events))});
  }
  if (!key.empty()) return OneWhole(keeper, key);
  return List(keeper, arguments);
}

// Each handler keeps a bare pointer to the keeper, so the keeper must outlive the tools returned.
std::vector<stdio::Tool> Tools(Keeper& keeper) {
  Keeper* k = &keeper;
  std::vector<stdio::Tool> tools;
  tools.push_back(stdio::Tool{
      "orvel-conditions.conditions",
      "What is wrong with the orvel now: every open condition, urgent first, then oldest, raised from the observers' "
      "findings and cleared when the finding goes, never by hand. Given a key, that one whole; with history, every "
      "transition lately.",
      Obj({{"key", Str("a condition's key")},
           {"scope", Str("only this scope")},
           {"severity", Str("urgent or warning")},
           {"machine", Str("only those about this machine")},
           {"history", Str("\"true\": every transition lately")},
           {"days", Str("with history: days back (7, at most 90)")},
           {"paged", Str("\"true\": as many as one bus message carries, with next when more follow")},
           {"after", Str("the next of the page before")}}),
      [k](const stdio::Call& call) { return ConditionsVerb(*k, call.Arguments); }});
  json::Value silence = Obj({{"key", Str("the condition's key")},
                             {"for", Str("30m, 4h, 2d; at most 7d")},
                             {"why", Str("why")},
                             {"cause", Str("the cause in a word")}});
  // Added after Obj, which builds only the type and the properties.
  silence["required"] = json::Value::array({"key", "for", "why"});
  tools.push_back(stdio::Tool{
      "orvel-conditions.silence",
      "Stop one condition's messages for a while, a hand act with why, kept as its transition in history; it stays "
      "open.",
      silence, [k](const stdio::Call& call) -> Result<stdio::ToolAnswer> {
        const json::Value& a = call.Arguments;
        auto span = ParseDuration(StrArg(a, "for"));
        // A span that does not parse ends the call before the keeper is asked to change anything.
        if (!span) return Fail(span.error());
        auto silenced = k->Silence(StrArg(a, "key"), *span, call.Caller, StrArg(a, "why"));
        if (!silenced) return Fail(silenced.error());
        return stdio::ToolAnswer(stdio::JsonText{health::EncodeCondition(*silenced)});
      }});
  tools.push_back(stdio::Tool{"orvel-conditions.resync", "Read every finding again and raise and clear what differs.",
                              std::nullopt, [k](const stdio::Call&) -> Result<stdio::ToolAnswer> {
                                Counted settled = k->Resync();
                                // On an error the count is dropped, so a caller cannot tell from
                                // the failure how many were settled before it.
                                if (settled.err) return Fail(settled.err);
                                return stdio::ToolAnswer(
                                    stdio::JsonText{fmt::format("{{\"settled\":{}}}", settled.count)});
                              }});
  tools.push_back(stdio::Tool{"conditions_history",
                              "The keeper's history: every transition it said, newest first, at most limit.",
                              Obj({{"limit", Str("how many (default 50)")}, {"key", Str("only this condition")}}),
                              [k](const stdio::Call& call) {
                                const json::Value& a = call.Arguments;
                                // A limit that is missing or not an integer becomes 50; a negative
                                // one reaches History, which answers with an empty list.
                                return Answered(History(*k, StrArg(a, "key"), IntArg(a, "limit", 50)));
                              }});
  tools.push_back(stdio::Tool{
      "conditions_held",
      "What the keeper holds while its module is delivered (ADR 0564 clause 13): each key with its module, node, "
      "version and since when, and the deliveries' bounds.",
      std::nullopt, [k](const stdio::Call&) -> Result<stdio::ToolAnswer> {
        // The bounds come from the store and the holds from the keeper, in two separate reads, so
        // a change between them can show in one and not in the other.
        auto bounds = k->Store->Keys(kBoundsState);
        if (!bounds) return Fail(bounds.error());
        HeldAnswer answer{std::move(*bounds), {}};
        for (const auto& h : k->Holds()) answer.Held.push_back(EncodeHeld(h));
        return stdio::ToolAnswer(stdio::JsonText{json::EncodeRecord(answer)});
      }});
  // Must stay the last tool pushed: the Quick handler below is set on tools.back().
  tools.push_back(stdio::Tool{
      "conditions_inputs",
      "What the keeper reads, as it stands: each observer's findings counted, an observer it cannot read and why, the "
      "healers' attempts, the wants and the haves.",
      std::nullopt, [k](const stdio::Call&) -> Result<stdio::ToolAnswer> {
        return stdio::ToolAnswer(stdio::JsonText{InputsText(k->Counts())});
      }});
  // Counted from memory under the keeper's lock, which no one holds across a
  // wait: answered on the session's reader.
  tools.back().Quick = [run = tools.back().Run](const stdio::Call& call) {
    // Always holds an answer, the same one Run gives, since the handler is a copy of Run.
    return std::optional<Result<stdio::ToolAnswer>>(run(call));
  };
  return tools;
}

}  // namespace orvel::conditions
