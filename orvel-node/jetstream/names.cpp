/*
 * Splits a qualified state name into module and state, checks both halves and joins them into the
 * bucket, stream and subject names. Separately it vets a key against a set of bytes, a length
 * limit and rules on dots. Both checks stop at the first rule broken and return an error that
 * quotes the input.
 */
#include "orvel-node/jetstream/names.h"

#include <fmt/format.h>

#include "sdk/gofmt/gofmt.h"

namespace orvel::node::jetstream {
namespace {

bool isNamePart(std::string_view s) {
  // The loop alone would accept an empty name, so this line is what refuses ".conditions" and
  // "m.".
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool isKeyByte(char c) {
  // The NATS wildcards * and >, spaces and the bytes of multi-byte UTF-8 characters all fall
  // outside these ranges.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == '_' || c == '=' || c == '.';
}

}  // namespace

Result<BucketName> BucketFor(std::string_view qualified) {
  // Only the first dot splits: "m.a.b" gives module "m" and state "a.b", which isNamePart then
  // refuses for its dot.
  std::size_t dot = qualified.find('.');
  if (dot == std::string_view::npos) {
    return Fail(Error::New(
        fmt::format("the state {} names no module: kept states are named module.state", gofmt::Quote(qualified))));
  }
  std::string_view module = qualified.substr(0, dot);
  std::string_view state = qualified.substr(dot + 1);
  if (!isNamePart(module)) {
    return Fail(Error::New(fmt::format("the state {}: the module name {} is not made of a-z, 0-9 and - only",
                                       gofmt::Quote(qualified), gofmt::Quote(module))));
  }
  if (!isNamePart(state)) {
    return Fail(Error::New(fmt::format("the state {}: the state name {} is not made of a-z, 0-9 and - only",
                                       gofmt::Quote(qualified), gofmt::Quote(state))));
  }
  BucketName name;
  name.State = std::string(qualified);
  name.Bucket = fmt::format("{}_{}", module, state);
  name.Stream = "KV_" + name.Bucket;
  name.SubjectPrefix = "$KV." + name.Bucket + ".";
  return name;
}

Error CheckKey(std::string_view key) {
  auto refuse = [&](std::string_view why) {
    return Error::New(fmt::format("the key {} is refused: {}", gofmt::Quote(key), why));
  };
  if (key.empty()) return refuse("it is empty");
  if (key.size() > kMostKeyBytes) return refuse(fmt::format("it is longer than {} bytes", kMostKeyBytes));
  for (char c : key) {
    if (!isKeyByte(c)) return refuse("a key is made of letters, digits and - / _ = . only");
  }
  // front() and back() need a non-empty key, so the empty check has to stay ahead of this one.
  if (key.front() == '.' || key.back() == '.') return refuse("a key neither begins nor ends with a dot");
  if (key.find("..") != std::string_view::npos) return refuse("a key has no two dots in a row");
  return Error();
}

}  // namespace orvel::node::jetstream
