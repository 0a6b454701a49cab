// Writing and reading the health records' JSON, member by member.
#include "sdk/health/json_form.h"

#include "sdk/health/json_read.h"
#include "sdk/json/decode.h"
#include "sdk/json/writer.h"

namespace orvel::health {

namespace {

using jsonread::WriteInstant;

// Member writers; each takes the "first member" flag of the object it
// writes into.
void Text(std::string& out, std::string_view key, std::string_view value, bool& first) {
  json::WriteKey(out, key, first);
  json::WriteString(out, value);
}

void TextUnlessEmpty(std::string& out, std::string_view key, std::string_view value, bool& first) {
  if (!value.empty()) Text(out, key, value, first);
}

void When(std::string& out, std::string_view key, Instant value, bool& first) {
  json::WriteKey(out, key, first);
  WriteInstant(out, value);
}

template <class Int>
void Integer(std::string& out, std::string_view key, Int value, bool& first) {
  json::WriteKey(out, key, first);
  out += std::to_string(value);
}

void Texts(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    json::WriteString(out, list[i]);
  }
  out += ']';
}

// A list of records; an empty one is written as `empty` ("[]" or "null").
template <class T>
void Records(std::string& out, const std::vector<T>& list, std::string_view empty) {
  if (list.empty()) {
    out += empty;
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    AppendJson(out, list[i]);
  }
  out += ']';
}

template <class T>
void RecordsMember(std::string& out, std::string_view key, const std::vector<T>& list, std::string_view empty,
                   bool& first) {
  json::WriteKey(out, key, first);
  Records(out, list, empty);
}

template <class T>
void RecordsUnlessEmpty(std::string& out, std::string_view key, const std::vector<T>& list, bool& first) {
  if (!list.empty()) RecordsMember(out, key, list, "[]", first);
}

// Stops at the first member that fails to read.
#define ORVEL_READ(expr)                  \
  do {                                    \
    if (Error err_ = (expr)) return err_; \
  } while (0)

template <class T>
Result<T> DecodeWhole(std::string_view text) {
  auto obj = jsonread::SplitRecord(text);
  if (!obj) return Fail(obj.error());
  T record{};
  if (Error err = ReadJson(*obj, record)) return Fail(err);
  return record;
}

template <class T>
auto Reader() {
  return [](const json::RawObject& obj, T& out) { return ReadJson(obj, out); };
}

}  // namespace

void AppendJson(std::string& out, const Subject& s) {
  bool first = true;
  out += '{';
  Text(out, "scope", s.Scope, first);
  Text(out, "id", s.ID, first);
  TextUnlessEmpty(out, "machine", s.Machine, first);
  if (!s.Also.empty()) {
    json::WriteKey(out, "also", first);
    Texts(out, s.Also);
  }
  out += '}';
}

void AppendJson(std::string& out, const Evidence& e) {
  bool first = true;
  out += '{';
  When(out, "at", e.At, first);
  Text(out, "said", e.Said, first);
  out += '}';
}

void AppendJson(std::string& out, const Action& a) {
  bool first = true;
  out += '{';
  Text(out, "label", a.Label, first);
  Text(out, "verb", a.Verb, first);
  TextUnlessEmpty(out, "machine", a.Machine, first);
  if (!a.Arguments.empty()) {
    // std::map iterates in bytewise key order, the order the form wants.
    json::WriteKey(out, "arguments", first);
    out += '{';
    bool firstArgument = true;
    for (const auto& [name, value] : a.Arguments) Text(out, name, value, firstArgument);
    out += '}';
  }
  TextUnlessEmpty(out, "level", a.Level, first);
  out += '}';
}

void AppendJson(std::string& out, const Finding& f) { AppendJson(out, f, f.V); }

void AppendJson(std::string& out, const Finding& f, std::int64_t version) {
  bool first = true;
  out += '{';
  Integer(out, "v", version, first);
  Text(out, "key", f.Key, first);
  Text(out, "kind", f.Kind, first);
  TextUnlessEmpty(out, "ref", f.Ref, first);
  json::WriteKey(out, "subject", first);
  AppendJson(out, f.Subject);
  Text(out, "severity", f.Severity, first);
  Text(out, "summary", f.Summary, first);
  Text(out, "headline", f.Headline, first);
  Text(out, "explanation", f.Explanation, first);
  Text(out, "resolved", f.Resolved, first);
  TextUnlessEmpty(out, "needs", f.Needs, first);
  RecordsUnlessEmpty(out, "actions", f.Actions, first);
  RecordsMember(out, "evidence", f.Evidence, "[]", first);
  Text(out, "source", f.Source, first);
  TextUnlessEmpty(out, "resolver", f.Resolver, first);
  Text(out, "observer", f.Observer, first);
  TextUnlessEmpty(out, "run", f.Run, first);
  When(out, "at", f.At, first);
  out += '}';
}

void AppendJson(std::string& out, const Gap& g) {
  bool first = true;
  out += '{';
  When(out, "cleared", g.Cleared, first);
  When(out, "reopened", g.Reopened, first);
  out += '}';
}

void AppendJson(std::string& out, const Tried& t) {
  bool first = true;
  out += '{';
  When(out, "at", t.At, first);
  Text(out, "what", t.What, first);
  Text(out, "outcome", t.Outcome, first);
  Text(out, "by", t.By, first);
  out += '}';
}

void AppendJson(std::string& out, const Silence& s) {
  bool first = true;
  out += '{';
  When(out, "until", s.Until, first);
  Text(out, "by", s.By, first);
  Text(out, "why", s.Why, first);
  When(out, "since", s.Since, first);
  out += '}';
}

void AppendJson(std::string& out, const Attempt& a) {
  bool first = true;
  out += '{';
  Text(out, "healer", a.Healer, first);
  Text(out, "condition", a.Condition, first);
  Text(out, "kind", a.Kind, first);
  Text(out, "budget-key", a.BudgetKey, first);
  Text(out, "act", a.Act, first);
  Text(out, "outcome", a.Outcome, first);
  TextUnlessEmpty(out, "said", a.Said, first);
  When(out, "begun", a.Begun, first);
  if (a.Finished) When(out, "finished", *a.Finished, first);
  out += '}';
}

void AppendConditionMembers(std::string& out, const Condition& c, bool& first) {
  Text(out, "key", c.Key, first);
  Text(out, "kind", c.Kind, first);
  json::WriteKey(out, "subject", first);
  AppendJson(out, c.Subject);
  Text(out, "severity", c.Severity, first);
  Text(out, "summary", c.Summary, first);
  Text(out, "headline", c.Headline, first);
  Text(out, "explanation", c.Explanation, first);
  Text(out, "resolved", c.Resolved, first);
  Text(out, "needs", c.Needs, first);
  RecordsMember(out, "actions", c.Actions, "[]", first);
  RecordsMember(out, "evidence", c.Evidence, "null", first);
  Text(out, "source", c.Source, first);
  When(out, "raised", c.Raised, first);
  When(out, "last-observed", c.LastObserved, first);
  if (c.First != Instant{}) When(out, "first", c.First, first);
  RecordsUnlessEmpty(out, "gaps", c.Gaps, first);
  Integer(out, "observations", c.Observations, first);
  Integer(out, "count", c.Count, first);
  RecordsUnlessEmpty(out, "tried", c.Tried, first);
  Text(out, "resolver", c.Resolver, first);
  json::WriteKey(out, "silenced", first);
  if (c.Silenced) {
    AppendJson(out, *c.Silenced);
  } else {
    out += "null";
  }
  Integer(out, "epoch", c.Epoch, first);
  TextUnlessEmpty(out, "looks-unread", c.LooksUnread, first);
}

void AppendJson(std::string& out, const Condition& c) {
  bool first = true;
  out += '{';
  AppendConditionMembers(out, c, first);
  out += '}';
}

void AppendJson(std::string& out, const Event& e) {
  bool first = true;
  out += '{';
  AppendConditionMembers(out, e.Condition, first);
  Text(out, "event", e.Name, first);
  When(out, "at", e.At, first);
  Text(out, "change", e.Change, first);
  TextUnlessEmpty(out, "was", e.Was, first);
  TextUnlessEmpty(out, "why", e.Why, first);
  if (e.Cleared) When(out, "cleared", *e.Cleared, first);
  Text(out, "show", e.Show, first);
  out += '}';
}

std::string EncodeCondition(const Condition& c) {
  std::string out;
  AppendJson(out, c);
  return out;
}

std::string EncodeEvent(const Event& e) {
  std::string out;
  AppendJson(out, e);
  return out;
}

std::string EncodeAttempt(const Attempt& a) {
  std::string out;
  AppendJson(out, a);
  return out;
}

Error ReadJson(const json::RawObject& obj, Subject& out) {
  ORVEL_READ(json::Member(obj, "scope", out.Scope));
  ORVEL_READ(json::Member(obj, "id", out.ID));
  ORVEL_READ(json::Member(obj, "machine", out.Machine));
  ORVEL_READ(json::Member(obj, "also", out.Also));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Evidence& out) {
  ORVEL_READ(jsonread::MemberInstant(obj, "at", out.At));
  ORVEL_READ(json::Member(obj, "said", out.Said));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Action& out) {
  ORVEL_READ(json::Member(obj, "label", out.Label));
  ORVEL_READ(json::Member(obj, "verb", out.Verb));
  ORVEL_READ(json::Member(obj, "machine", out.Machine));
  ORVEL_READ(json::Member(obj, "arguments", out.Arguments));
  ORVEL_READ(json::Member(obj, "level", out.Level));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Finding& out) {
  ORVEL_READ(json::Member(obj, "v", out.V));
  ORVEL_READ(json::Member(obj, "key", out.Key));
  ORVEL_READ(json::Member(obj, "kind", out.Kind));
  ORVEL_READ(json::Member(obj, "ref", out.Ref));
  ORVEL_READ(jsonread::MemberRecord(obj, "subject", out.Subject, Reader<Subject>()));
  ORVEL_READ(json::Member(obj, "severity", out.Severity));
  ORVEL_READ(json::Member(obj, "summary", out.Summary));
  ORVEL_READ(json::Member(obj, "headline", out.Headline));
  ORVEL_READ(json::Member(obj, "explanation", out.Explanation));
  ORVEL_READ(json::Member(obj, "resolved", out.Resolved));
  ORVEL_READ(json::Member(obj, "needs", out.Needs));
  ORVEL_READ(jsonread::MemberRecords(obj, "actions", out.Actions, Reader<Action>()));
  ORVEL_READ(jsonread::MemberRecords(obj, "evidence", out.Evidence, Reader<Evidence>()));
  ORVEL_READ(json::Member(obj, "source", out.Source));
  ORVEL_READ(json::Member(obj, "resolver", out.Resolver));
  ORVEL_READ(json::Member(obj, "observer", out.Observer));
  ORVEL_READ(json::Member(obj, "run", out.Run));
  ORVEL_READ(jsonread::MemberInstant(obj, "at", out.At));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Gap& out) {
  ORVEL_READ(jsonread::MemberInstant(obj, "cleared", out.Cleared));
  ORVEL_READ(jsonread::MemberInstant(obj, "reopened", out.Reopened));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Tried& out) {
  ORVEL_READ(jsonread::MemberInstant(obj, "at", out.At));
  ORVEL_READ(json::Member(obj, "what", out.What));
  ORVEL_READ(json::Member(obj, "outcome", out.Outcome));
  ORVEL_READ(json::Member(obj, "by", out.By));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Silence& out) {
  ORVEL_READ(jsonread::MemberInstant(obj, "until", out.Until));
  ORVEL_READ(json::Member(obj, "by", out.By));
  ORVEL_READ(json::Member(obj, "why", out.Why));
  ORVEL_READ(jsonread::MemberInstant(obj, "since", out.Since));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Attempt& out) {
  ORVEL_READ(json::Member(obj, "healer", out.Healer));
  ORVEL_READ(json::Member(obj, "condition", out.Condition));
  ORVEL_READ(json::Member(obj, "kind", out.Kind));
  ORVEL_READ(json::Member(obj, "budget-key", out.BudgetKey));
  ORVEL_READ(json::Member(obj, "act", out.Act));
  ORVEL_READ(json::Member(obj, "outcome", out.Outcome));
  ORVEL_READ(json::Member(obj, "said", out.Said));
  ORVEL_READ(jsonread::MemberInstant(obj, "begun", out.Begun));
  ORVEL_READ(jsonread::MemberOptionalInstant(obj, "finished", out.Finished));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Condition& out) {
  ORVEL_READ(json::Member(obj, "key", out.Key));
  ORVEL_READ(json::Member(obj, "kind", out.Kind));
  ORVEL_READ(jsonread::MemberRecord(obj, "subject", out.Subject, Reader<Subject>()));
  ORVEL_READ(json::Member(obj, "severity", out.Severity));
  ORVEL_READ(json::Member(obj, "summary", out.Summary));
  ORVEL_READ(json::Member(obj, "headline", out.Headline));
  ORVEL_READ(json::Member(obj, "explanation", out.Explanation));
  ORVEL_READ(json::Member(obj, "resolved", out.Resolved));
  ORVEL_READ(json::Member(obj, "needs", out.Needs));
  ORVEL_READ(jsonread::MemberRecords(obj, "actions", out.Actions, Reader<Action>()));
  ORVEL_READ(jsonread::MemberRecords(obj, "evidence", out.Evidence, Reader<Evidence>()));
  ORVEL_READ(json::Member(obj, "source", out.Source));
  ORVEL_READ(jsonread::MemberInstant(obj, "raised", out.Raised));
  ORVEL_READ(jsonread::MemberInstant(obj, "last-observed", out.LastObserved));
  ORVEL_READ(jsonread::MemberInstant(obj, "first", out.First));
  ORVEL_READ(jsonread::MemberRecords(obj, "gaps", out.Gaps, Reader<Gap>()));
  ORVEL_READ(json::Member(obj, "observations", out.Observations));
  ORVEL_READ(json::Member(obj, "count", out.Count));
  ORVEL_READ(jsonread::MemberRecords(obj, "tried", out.Tried, Reader<Tried>()));
  ORVEL_READ(json::Member(obj, "resolver", out.Resolver));
  ORVEL_READ(jsonread::MemberOptionalRecord(obj, "silenced", out.Silenced, Reader<Silence>()));
  ORVEL_READ(json::Member(obj, "epoch", out.Epoch));
  ORVEL_READ(json::Member(obj, "looks-unread", out.LooksUnread));
  return Error();
}

Error ReadJson(const json::RawObject& obj, Event& out) {
  ORVEL_READ(ReadJson(obj, out.Condition));
  ORVEL_READ(json::Member(obj, "event", out.Name));
  ORVEL_READ(jsonread::MemberInstant(obj, "at", out.At));
  ORVEL_READ(json::Member(obj, "change", out.Change));
  ORVEL_READ(json::Member(obj, "was", out.Was));
  ORVEL_READ(json::Member(obj, "why", out.Why));
  ORVEL_READ(jsonread::MemberOptionalInstant(obj, "cleared", out.Cleared));
  ORVEL_READ(json::Member(obj, "show", out.Show));
  return Error();
}

Result<Condition> DecodeCondition(std::string_view text) { return DecodeWhole<Condition>(text); }
Result<Event> DecodeEvent(std::string_view text) { return DecodeWhole<Event>(text); }
Result<Attempt> DecodeAttempt(std::string_view text) { return DecodeWhole<Attempt>(text); }

#undef ORVEL_READ

}  // namespace orvel::health
