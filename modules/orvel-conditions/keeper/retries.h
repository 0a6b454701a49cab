// Retries: what the keeper owes after a refused write, each item tried
// again once its wait is over. The first wait is Backoff::First; each
// further failure of the item doubles it, up to Backoff::Most, so an item
// is tried again however long the refusals last, and soon after they end.
//
// Not thread-safe: the keeper uses it with its own lock held.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/health/records.h"

namespace orvel::conditions {

struct Backoff {
  health::Nanos First = std::chrono::milliseconds(500);
  health::Nanos Most = std::chrono::seconds(4);
};

class Retries {
 public:
  // `item` failed (again) at `now`, for `why`: it is due after its next
  // wait. Gives that wait.
  health::Nanos Failed(std::string_view item, std::string_view why, health::Instant now, const Backoff& backoff);
  // `item` is owed no more.
  void Done(std::string_view item);
  bool Owed(std::string_view item) const { return items_.contains(item); }
  // The text of the item's last failure; empty when it is not owed.
  std::string LastWhy(std::string_view item) const;
  // The items due by `now`, in bytewise order. They stay owed until Done
  // or Failed again.
  std::vector<std::string> Due(health::Instant now) const;
  // When the first item is due; none when nothing is owed.
  std::optional<health::Instant> Next() const;
  // Every owed item, in bytewise order.
  std::vector<std::string> Items() const;

 private:
  struct Item {
    health::Instant due;
    health::Nanos wait{0};  // the last wait given
    std::string why;
  };
  std::map<std::string, Item, std::less<>> items_;
};

}  // namespace orvel::conditions
