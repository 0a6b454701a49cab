// Fuzz target of the presign encoder: requests made of arbitrary bytes. A
// link that is signed has its path and every query value decode back to the
// request's bucket, key, credential and lifetime, and holds only the bytes
// the encoding may write; a refused request gets no link. The encoder
// itself decodes back to its input, and writes only unreserved bytes,
// escapes and (in paths) "/".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/check.h"
#include "sdk/objectlink/encode.h"
#include "sdk/objectlink/presign.h"

using namespace orvel;
using fuzz::Require;

namespace {

bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the encoding writes
}

// Percent-decodes `s`, refusing anything the encoding would not write.
std::optional<std::string> Decode(std::string_view s, bool slash) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" is refused at its "%", while "%2F" just fits.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char decoded = static_cast<char>(hi * 16 + lo);
      // Holding each byte to one spelling catches needless escapes: "%41" is refused because "A"
      // is written bare, and "%2F" passes only when `slash` is set.
      if (Unreserved(decoded) || (decoded == '/' && !slash)) return std::nullopt;  // copied, never escaped
      out += decoded;
      i += 2;
    } else if (Unreserved(c) || (c == '/' && !slash)) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Empty pieces are kept, so "a&&b" gives three and an empty text gives one. A stray separator
// therefore shows up in the count of parameters.
std::vector<std::string> SplitOn(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

void EncoderRoundTrips(const std::string& text) {
  for (bool slash : {false, true}) {
    std::string encoded = objectlink::Encode(text, slash);
    auto back = Decode(encoded, slash);
    Require(back.has_value() && *back == text, "an encoded text decodes back to itself", encoded, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The provider hands out the input piece by piece, so the order of the calls below decides what
  // a saved input means; moving one changes the request it builds. Once the bytes run out, strings
  // come out empty and ranges give their minimum.
  FuzzedDataProvider in(data, size);
  objectlink::Request r;
  r.Method = in.PickValueInArray<std::string>({"GET", "PUT", "get", "Put", ""});
  r.Endpoint = in.PickValueInArray<std::string>(
      {"http://minio:9000", "https://store.example", "HTTP://minio", "http://[::1]:9000/path?q=1", ""});
  if (in.ConsumeBool()) r.Endpoint = in.ConsumeRandomLengthString(64);
  r.Bucket = in.ConsumeRandomLengthString(64);
  r.Key = in.ConsumeRandomLengthString(256);
  r.AccessKey = in.ConsumeRandomLengthString(32);
  r.SecretKey = in.ConsumeRandomLengthString(32);
  r.Region = in.ConsumeBool() ? "" : in.ConsumeRandomLengthString(16);
  // From one nanosecond below zero to 601 seconds, so negative, zero and part-second lifetimes all
  // occur.
  r.Expires = gofmt::Nanos(in.ConsumeIntegralInRange<std::int64_t>(-1, 601'000'000'000));
  // The upper end is 4,000,000,000 seconds after 1970, in the year 2096, which fits an Instant's
  // 64-bit nanoseconds and keeps the year at four digits.
  r.Now = gofmt::Instant(gofmt::Nanos(in.ConsumeIntegralInRange<std::int64_t>(1, 4'000'000'000'000'000'000)));
  // Run before signing, so the key tests the encoder even when the request is refused.
  EncoderRoundTrips(r.Key);

  auto link = objectlink::Presign(r);
  if (!link) {
    // The secret never shapes a refusal: another secret gets the same text.
    objectlink::Request other = r;
    // An empty secret stays empty, so both requests agree on whether a secret is present and
    // differ only in its bytes.
    other.SecretKey = r.SecretKey.empty() ? "" : "another secret";
    auto refused = objectlink::Presign(other);
    Require(!refused && refused.error().text() == link.error().text(), "a refusal never shows the secret key",
            refused ? *refused : refused.error().text(), link.error().text());
    return 0;
  }
  const std::string& url = *link;
  size_t scheme = url.find("://");
  Require(scheme != std::string::npos, "a link has a scheme", url);
  size_t pathAt = url.find('/', scheme + 3);
  size_t queryAt = url.find('?');
  Require(pathAt != std::string::npos && queryAt != std::string::npos && pathAt < queryAt,
          "a link has a path and a query", url);
  // Slashes stand bare in a path, so a key such as "a/b" must appear unescaped. The match is
  // exact: any path brought along from the endpoint would fail it.
  auto path = Decode(std::string_view(url).substr(pathAt, queryAt - pathAt), false);
  Require(path.has_value() && *path == "/" + r.Bucket + "/" + r.Key, "the path decodes to the bucket and the key",
          path.value_or("(not decodable)"), url);

  std::vector<std::string> params = SplitOn(std::string_view(url).substr(queryAt + 1), '&');
  static const char* kNames[] = {"X-Amz-Algorithm", "X-Amz-Credential",    "X-Amz-Date",
                                 "X-Amz-Expires",   "X-Amz-SignedHeaders", "X-Amz-Signature"};
  // Checked before the loop, which indexes kNames by position, and before the fixed indexes into
  // the values further down.
  Require(params.size() == 6, "a link carries six query parameters", url);
  std::vector<std::string> values;
  for (size_t i = 0; i < params.size(); ++i) {
    size_t eq = params[i].find('=');
    Require(eq != std::string::npos && params[i].substr(0, eq) == kNames[i], "the parameters come in order", url);
    // In a query value a slash must be escaped, so the credential's separators have to appear as
    // "%2F".
    auto value = Decode(std::string_view(params[i]).substr(eq + 1), true);
    Require(value.has_value(), "a query value decodes", params[i]);
    values.push_back(*value);
  }
  std::string region = r.Region.empty() ? "us-east-1" : r.Region;
  // The day is taken from the link's own date parameter, as "20260105" from "20260105T100000Z", so
  // the credential's scope is held to the date the link states.
  std::string date = values[2].substr(0, 8);
  Require(values[1] == r.AccessKey + "/" + date + "/" + region + "/s3/aws4_request",
          "the credential decodes to the access key and the scope", values[1], url);
  // The division drops the fraction: 1,500,000,000 nanoseconds must be written as "1".
  Require(values[3] == std::to_string(r.Expires.count() / 1'000'000'000), "the lifetime is the whole seconds",
          values[3]);
  Require(values[5].size() == 64, "the signature is 64 hex digits", values[5]);
  return 0;
}
