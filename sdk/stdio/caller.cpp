// The process-wide map of running calls' callers, and the bus user check.
#include "sdk/stdio/caller.h"

#include <mutex>
#include <unordered_map>

#include <re2/re2.h>

#include "sdk/json/decode.h"

namespace orvel::stdio {

namespace {

const RE2& BusUser() {
  static const RE2* busUser = new RE2(R"(^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$)");
  return *busUser;
}

struct Calls {
  std::mutex mu;
  std::unordered_map<const json::Value*, std::string> callers;
};

Calls& TheCalls() {
  static Calls* calls = new Calls();
  return *calls;
}

// Removes the call's entry however Run ends.
struct CallEntry {
  const json::Value* key;
  ~CallEntry() {
    Calls& calls = TheCalls();
    std::lock_guard lock(calls.mu);
    calls.callers.erase(key);
  }
};

}  // namespace

std::string callerIn(std::string_view metaRaw) {
  if (json::KindOf(metaRaw) != json::Kind::Object) return std::string(kUnproven);
  auto meta = json::RawObject::Split(metaRaw);
  if (!meta) return std::string(kUnproven);
  auto raw = meta->FindExact("orvel/caller");  // never a look-alike name
  if (!raw || json::KindOf(*raw) != json::Kind::String) return std::string(kUnproven);
  auto caller = json::DecodeString(*raw);
  if (!caller || !RE2::FullMatch(*caller, BusUser())) return std::string(kUnproven);
  return *caller;
}

Result<ToolAnswer> runAs(const Tool& tool, const std::string& caller, const json::Value& arguments) {
  Calls& calls = TheCalls();
  {
    std::lock_guard lock(calls.mu);
    calls.callers[&arguments] = caller;
  }
  CallEntry entry{&arguments};
  try {
    return tool.Run(arguments);
  } catch (const std::exception& e) {
    return Fail(Error::New(std::string("the tool ") + tool.Name + " failed: " + e.what()));
  } catch (...) {
    return Fail(Error::New("the tool " + tool.Name + " failed"));
  }
}

std::string CallerOf(const json::Value* arguments) {
  if (arguments == nullptr) return std::string(kUnproven);
  Calls& calls = TheCalls();
  std::lock_guard lock(calls.mu);
  auto it = calls.callers.find(arguments);
  return it == calls.callers.end() ? std::string(kUnproven) : it->second;
}

}  // namespace orvel::stdio
