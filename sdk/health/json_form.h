// The JSON forms of the health records, as they cross module boundaries
// through kept states and the bus. Writing is compact, members in field
// order with each record's omission rules, map keys sorted, "<", ">" and
// "&" escaped, instants in RFC 3339 UTC. Reading ignores unknown members,
// matches member names without regard to letter case (an exact match
// wins), and leaves missing or null members at zero; a member of the wrong
// type fails the whole read.
//
// Omission rules in brief: empty texts are written except for machine,
// ref, needs (of a finding), resolver (of a finding), run, level, said (of
// an attempt), looks-unread, was and why; empty lists are left out except
// a finding's evidence and a condition's actions (written []) and a
// condition's evidence (written null); a condition's "first" is left out
// while zero, its "silenced" is null when there is none; an attempt's
// "finished" and an event's "cleared" are left out when absent.
//
// Pure functions, safe from any thread. Readers' errors are the JSON
// reading errors ("json: ..."); callers wrap them in their own sentence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/health/records.h"
#include "sdk/json/raw.h"

namespace orvel::health {

// Appends the record's JSON object to `out`.
void AppendJson(std::string& out, const Subject& s);
void AppendJson(std::string& out, const Evidence& e);
void AppendJson(std::string& out, const Action& a);
// The finding as it stands, V included and unchecked; EncodeFinding
// (finding.h) is the form observers and readers exchange.
void AppendJson(std::string& out, const Finding& f);
// The same with `version` written as "v" in place of f.V.
void AppendJson(std::string& out, const Finding& f, std::int64_t version);
void AppendJson(std::string& out, const Gap& g);
void AppendJson(std::string& out, const Tried& t);
void AppendJson(std::string& out, const Silence& s);
void AppendJson(std::string& out, const Attempt& a);
void AppendJson(std::string& out, const Condition& c);
void AppendJson(std::string& out, const Event& e);

// Appends the condition's members without the braces, so that forms which
// extend a condition at its top level (events, brief listings) write its
// keys first and then their own. `first` is as json::WriteKey takes it.
void AppendConditionMembers(std::string& out, const Condition& c, bool& first);

// Whole JSON texts.
std::string EncodeCondition(const Condition& c);
std::string EncodeEvent(const Event& e);
std::string EncodeAttempt(const Attempt& a);

// Reads a record from an object already split; `out` should start zero.
Error ReadJson(const json::RawObject& obj, Subject& out);
Error ReadJson(const json::RawObject& obj, Evidence& out);
Error ReadJson(const json::RawObject& obj, Action& out);
// Every member of a finding, "v" included; neither the older "token" nor
// the version nor the check (DecodeFinding does those).
Error ReadJson(const json::RawObject& obj, Finding& out);
Error ReadJson(const json::RawObject& obj, Gap& out);
Error ReadJson(const json::RawObject& obj, Tried& out);
Error ReadJson(const json::RawObject& obj, Silence& out);
Error ReadJson(const json::RawObject& obj, Attempt& out);
Error ReadJson(const json::RawObject& obj, Condition& out);
// The condition's members and the event's own, from one object.
Error ReadJson(const json::RawObject& obj, Event& out);

// Reads a whole JSON text. The JSON null reads as the zero record. On an
// error the record is not returned.
Result<Condition> DecodeCondition(std::string_view text);
Result<Event> DecodeEvent(std::string_view text);
Result<Attempt> DecodeAttempt(std::string_view text);

}  // namespace orvel::health
