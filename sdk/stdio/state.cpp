// The common request path of kept-state operations: the value written once
// and size-checked before anything is sent, the retry of undelivered
// requests, and the bus's size refusals reported as too large.
#include "sdk/stdio/state.h"

#include <fmt/format.h>

#include "sdk/json/decode.h"
#include "sdk/json/writer.h"
#include "sdk/kvlimit/kvlimit.h"
#include "sdk/stdio/internal/session.h"
#include "sdk/stdio/watch.h"
#include "sdk/wire/methods.h"
#include "sdk/wire/state.h"

namespace orvel::stdio {

// The cast truncates toward zero, so 2999 ms becomes 2. Anything under one second, zero and
// negative durations included, is raised to 1.
std::int64_t KeptState::TtlSeconds(Duration ttl) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  return seconds < 1 ? 1 : seconds;
}

// A null `value` marks an operation that writes nothing, while a pointer to empty text still
// counts as a write and goes through both size steps. The pointer is only read during the call, so
// callers may pass the address of a temporary's text.
Result<json::Raw> KeptState::ask(std::string_view verb, std::string_view key, const std::string* value,
                                 std::optional<std::uint64_t> revision, std::optional<std::int64_t> ttlSeconds) const {
  const std::string bucket = "the state " + name_;
  if (value != nullptr) {
    // Checked ahead of the session lookup, so an oversized value gets the size error even when no
    // session exists.
    if (Error err = kvlimit::Check(bucket, key, static_cast<std::int64_t>(value->size()))) return Fail(err);
  }
  auto session = live();
  if (!session) return Fail(session.error());

  wire::StateRequest request;
  if (verb != "keys") request.Key = std::string(key);
  request.Revision = revision;
  request.State = name_;
  request.TtlSeconds = ttlSeconds;
  if (value != nullptr) request.Value = *value;
  // Encoded once, outside the retried lambda, so each attempt sends identical parameters.
  const std::string params = wire::EncodeStateRequest(request);

  const std::string method = fmt::format("{}{}", wire::kStatePrefix, verb);
  const std::string what = fmt::format("the state {}, {} {}", name_, verb, key);
  // This copy of the pointer keeps the session alive through the retries, and every attempt goes
  // to this same session.
  std::shared_ptr<Session> s = *session;
  busretry::Outcome out = busretry::Do(
      what,
      [&]() -> busretry::Outcome {
        // The timeout covers one attempt, so a call that is retried can last longer than
        // kStateTimeout in total.
        auto got = s->ask(method, params, kStateTimeout);
        if (!got) return {"", got.error()};
        return {std::move(*got), Error()};
      },
      retry_);
  Error err = out.err;
  if (value != nullptr) {
    // Must run before the error test below, since it can replace the error that the caller gets.
    err = kvlimit::Refused(err, bucket, key, static_cast<std::int64_t>(value->size()), kvlimit::kValueLimit);
  }
  if (err) return Fail(err);
  return std::move(out.raw);
}

// Takes the whole Result so that writers can pass ask's answer straight in; a failed request comes
// back with its own error and nothing is decoded.
Result<std::uint64_t> KeptState::written(Result<json::Raw> raw) const {
  if (!raw) return Fail(raw.error());
  auto written = wire::DecodeWritten(*raw);
  if (!written) return Fail(written.error());
  return written->Revision;
}

Result<std::optional<StateEntry>> KeptState::Get(std::string_view key) const {
  auto raw = ask("get", key, nullptr, std::nullopt, std::nullopt);
  if (!raw) return Fail(raw.error());
  // A null or empty answer means the key has no value, which is a success holding an empty
  // optional. Callers must test the error and the optional separately.
  if (json::IsNullOrEmpty(*raw)) return std::optional<StateEntry>();
  auto read = wire::DecodeEntry(*raw);
  if (!read) return Fail(read.error());
  StateEntry entry;
  entry.Key = std::move(read->Key);
  entry.Value = std::move(read->Value);
  entry.Revision = read->Revision;
  return std::optional<StateEntry>(std::move(entry));
}

Result<std::vector<std::string>> KeptState::Keys() const {
  auto raw = ask("keys", "", nullptr, std::nullopt, std::nullopt);
  if (!raw) return Fail(raw.error());
  return wire::DecodeKeys(*raw);
}

Result<std::uint64_t> KeptState::Create(std::string_view key, const json::Value& value) const {
  // The size limit applies to the serialized text, so the string xx counts as 4 bytes with its
  // quotes.
  return Create(key, JsonText{json::Write(value)});
}

Result<std::uint64_t> KeptState::Create(std::string_view key, const JsonText& value) const {
  return written(ask("create", key, &value.text, std::nullopt, std::nullopt));
}

Result<std::uint64_t> KeptState::CreateTTL(std::string_view key, const json::Value& value, Duration ttl) const {
  return CreateTTL(key, JsonText{json::Write(value)}, ttl);
}

Result<std::uint64_t> KeptState::CreateTTL(std::string_view key, const JsonText& value, Duration ttl) const {
  return written(ask("create", key, &value.text, std::nullopt, TtlSeconds(ttl)));
}

Result<std::uint64_t> KeptState::Update(std::string_view key, const json::Value& value, std::uint64_t revision) const {
  return Update(key, JsonText{json::Write(value)}, revision);
}

Result<std::uint64_t> KeptState::Update(std::string_view key, const JsonText& value, std::uint64_t revision) const {
  return written(ask("update", key, &value.text, revision, std::nullopt));
}

Error KeptState::Delete(std::string_view key, std::optional<std::uint64_t> revision) const {
  auto raw = ask("delete", key, nullptr, revision, std::nullopt);
  // The answer's content is ignored; success means only that the request did not fail.
  return raw ? Error() : raw.error();
}

Error KeptState::Watch(std::string_view key, ChangeHandler handle) const {
  // Does not go through ask, so the handle's retry options play no part here.
  return stdio::Watch(name_, std::string(key), std::move(handle));
}

}  // namespace orvel::stdio
