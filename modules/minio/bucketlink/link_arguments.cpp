// Reading the link tool's arguments, from the value or from the text.
#include "modules/minio/bucketlink/link_arguments.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "modules/minio/bucketlink/server.h"
#include "sdk/gofmt/value.h"
#include "sdk/json/decode.h"

namespace orvel::bucketlink {

namespace {

// A string argument; missing or of another type counts as empty.
std::string stringArgument(const json::Value& arguments, const char* key) {
  if (!arguments.is_object()) return "";
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

Result<std::int64_t> inRange(std::int64_t seconds) {
  if (seconds < 1 || seconds > kLongestSeconds) {
    return Fail(
        Error::New(fmt::format("link: seconds {} is outside 1 to {}: a link lives at most ten minutes (ADR 0468 §3)",
                               seconds, kLongestSeconds)));
  }
  return seconds;
}

// "seconds": 300 when absent, else a JSON number without a fraction that a
// signed 64-bit integer holds, from 1 to kLongestSeconds. Both refusals are
// told here. A number that came as a double holds no exact integer text; at
// -2^63 it may stand for a text beyond the range (-9223372036854775809
// reads as that double), so there it is not taken as whole.
Result<std::int64_t> secondsArgument(const json::Value& arguments) {
  if (!arguments.is_object()) return kDefaultSeconds;
  auto it = arguments.find("seconds");
  if (it == arguments.end()) return kDefaultSeconds;
  const json::Value& v = *it;
  auto notWhole = [&] {
    return Fail(Error::New(fmt::format("link: seconds {} is not a whole number", gofmt::Value(v))));
  };
  std::int64_t seconds = 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return notWhole();
    seconds = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    seconds = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    constexpr double kBound = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(d) || std::trunc(d) != d || d <= -kBound || d >= kBound) return notWhole();
    seconds = static_cast<std::int64_t>(d);
  } else {
    return notWhole();
  }
  return inRange(seconds);
}

// An integer written with digits only (and a sign) that a signed 64-bit
// integer holds: such a text is the same integer as a value.
std::optional<std::int64_t> plainInteger(std::string_view raw) {
  std::int64_t n = 0;
  const char* end = raw.data() + raw.size();
  auto [stop, code] = std::from_chars(raw.data(), end, n);
  if (code != std::errc() || stop != end) return std::nullopt;
  return n;
}

}  // namespace

LinkArguments ReadLinkArguments(const json::Value& arguments) {
  LinkArguments out;
  out.Bucket = stringArgument(arguments, "bucket");
  out.Key = stringArgument(arguments, "key");
  out.Method = stringArgument(arguments, "method");
  out.Seconds = secondsArgument(arguments);
  return out;
}

LinkArguments ReadLinkArguments(const json::RawObject& arguments) {
  // Members are matched by their exact names, the last of repeated ones
  // winning, as in the value; one pass finds them and checks that every
  // member is plain.
  std::optional<std::string_view> bucket, key, method, seconds;
  for (const auto& m : arguments.members()) {
    const json::Kind kind = json::KindOf(m.raw);
    const bool isSeconds = m.key == "seconds";
    if (kind != json::Kind::String && !(isSeconds && kind == json::Kind::Number && plainInteger(m.raw))) {
      auto value = json::ParseHugeAsText(arguments.text());
      return ReadLinkArguments(value ? *value : json::Value::object());
    }
    if (isSeconds) {
      seconds = m.raw;
    } else if (m.key == "bucket") {
      bucket = m.raw;
    } else if (m.key == "key") {
      key = m.raw;
    } else if (m.key == "method") {
      method = m.raw;
    }
  }
  // Every member found is a text here but "seconds".
  auto text = [](std::optional<std::string_view> raw) {
    if (!raw) return std::string();
    if (auto plain = json::PlainString(*raw)) return std::string(*plain);
    return json::DecodeString(*raw).value_or(std::string());
  };
  LinkArguments out;
  out.Bucket = text(bucket);
  out.Key = text(key);
  out.Method = text(method);
  if (seconds && json::KindOf(*seconds) == json::Kind::String) {
    // A text where a number belongs: refused as the value would be.
    out.Seconds = secondsArgument(json::Value{{"seconds", text(seconds)}});
  } else if (seconds) {
    out.Seconds = inRange(*plainInteger(*seconds));
  }
  return out;
}

}  // namespace orvel::bucketlink
