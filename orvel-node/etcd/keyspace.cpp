/*
 * Turns a key prefix and a state's name into the etcd keys and the range that hold it, and a
 * deadline into its record text and back. Everything is computed from the arguments, and bad input
 * comes back as a failure or an empty optional.
 */
#include "orvel-node/etcd/keyspace.h"

#include <charconv>

#include <fmt/format.h>

#include "orvel-node/jetstream/names.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::node::etcd {

// Raises the last byte that can be raised and drops any 0xff after it: "a/" gives "a0", and 'a'
// followed by 0xff gives "b".
std::string RangeEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty()) {
    if (static_cast<unsigned char>(end.back()) < 0xff) {
      end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');  // every key
}

Result<StateKeys> KeysFor(std::string_view prefix, std::string_view qualified) {
  if (prefix.empty() || prefix.back() != '/') {
    return Fail(Error::New(fmt::format("the etcd key prefix {} does not end with \"/\"", gofmt::Quote(prefix))));
  }
  // The same names as on JetStream: module and state of a-z, 0-9 and "-".
  auto bucket = jetstream::BucketFor(qualified);
  if (!bucket) return Fail(bucket.error());
  // BucketFor has accepted the name by now; the split relies on its dot.
  std::size_t dot = qualified.find('.');
  std::string base = fmt::format("{}{}/{}", prefix, qualified.substr(0, dot), qualified.substr(dot + 1));
  StateKeys keys;
  keys.State = std::string(qualified);
  keys.Entries = base + "/";
  keys.Lifetimes = base + ".lifetime/";
  keys.Begin = base + ".";
  keys.End = base + "0";
  return keys;
}

std::string LifetimeText(long long deadlineMs) { return fmt::format("{{\"deadline-ms\":{}}}", deadlineMs); }

std::optional<long long> DeadlineOf(std::string_view text) {
  constexpr std::string_view head = "{\"deadline-ms\":";
  if (!text.starts_with(head) || !text.ends_with("}")) return std::nullopt;
  std::string_view digits = text.substr(head.size(), text.size() - head.size() - 1);
  long long ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // All the digits must be used up, so "12x" is refused and not read as 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ms;
}

}  // namespace orvel::node::etcd
