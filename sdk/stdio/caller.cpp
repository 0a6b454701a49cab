// The bus user check of a call's proof, and the guarded run of a tool.
#include "sdk/stdio/internal/caller.h"

#include <exception>

#include <re2/re2.h>

#include "sdk/json/decode.h"

namespace orvel::stdio {

namespace {

const RE2& BusUser() {
  static const RE2* busUser = new RE2(R"(^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$)");
  return *busUser;
}

}  // namespace

std::string provenCaller(std::optional<std::string_view> raw) {
  if (!raw || json::KindOf(*raw) != json::Kind::String) return std::string(kUnproven);
  auto caller = json::DecodeString(*raw);
  if (!caller || !RE2::FullMatch(*caller, BusUser())) return std::string(kUnproven);
  return *caller;
}

Result<ToolAnswer> runAs(const Tool& tool, const Call& call) {
  try {
    return tool.Run(call);
  } catch (const std::exception& e) {
    return Fail(Error::New(std::string("the tool ") + tool.Name + " failed: " + e.what()));
  } catch (...) {
    return Fail(Error::New("the tool " + tool.Name + " failed"));
  }
}

std::optional<Result<ToolAnswer>> quickAs(const Tool& tool, const Call& call) {
  try {
    return tool.Quick(call);
  } catch (const std::exception& e) {
    return Result<ToolAnswer>(Fail(Error::New(std::string("the tool ") + tool.Name + " failed: " + e.what())));
  } catch (...) {
    return Result<ToolAnswer>(Fail(Error::New("the tool " + tool.Name + " failed")));
  }
}

}  // namespace orvel::stdio
