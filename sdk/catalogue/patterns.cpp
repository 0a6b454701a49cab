// The texts of the catalogue's name patterns.
#include "sdk/catalogue/patterns.h"

namespace orvel::catalogue {
namespace {

constexpr const char* kLowerName = R"(^[a-z0-9][a-z0-9-]*$)";

RE2::Options quiet() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

}  // namespace

Patterns::Patterns()
    : shareTarget(R"(^(seat:)?[a-z0-9][a-z0-9-]*$)", quiet()),
      configRef(R"(\$\{config:([a-z0-9][a-z0-9_.-]*)\})", quiet()),
      settingRef(R"(\$\{setting:([a-z0-9][a-z0-9_.-]*)\})", quiet()),
      takesConfigKey(R"("takes-config"(\s*):)", quiet()),
      takesSettingsKey(R"("takes-settings"(\s*):)", quiet()),
      volumeMount(R"(^(\$\{(?:dir|access):[a-z0-9][a-z0-9-]*\}[^:]*|[^:]+):([^:]+)(?::(.*))?$)", quiet()),
      dirPlain(R"(^\$\{dir:([a-z0-9][a-z0-9-]*)\}$)", quiet()),
      dataModuleHeader(R"(^#\s*([a-z0-9][a-z0-9-]*)$)", quiet()),
      dataSafePath(R"(^/[^\s'"\\$`]*$)", quiet()),
      eventName(kLowerName, quiet()),
      memberRest(kLowerName, quiet()),
      stateKeyName(kLowerName, quiet()),
      stateName(kLowerName, quiet()),
      identityUnusable(R"([^a-z0-9_]+)", quiet()),
      ownerShape(R"(^[0-9]+:[0-9]+$)", quiet()),
      unknownFieldText(R"re(^json: unknown field "([^"]*)"$)re", quiet()) {}

bool Patterns::ok() const {
  for (const RE2* p : {&shareTarget, &configRef, &settingRef, &takesConfigKey, &takesSettingsKey, &volumeMount,
                       &dirPlain, &dataModuleHeader, &dataSafePath, &eventName, &memberRest, &stateKeyName, &stateName,
                       &identityUnusable, &ownerShape, &unknownFieldText}) {
    if (!p->ok()) return false;
  }
  return true;
}

const Patterns& CompiledPatterns() {
  static const Patterns patterns;
  return patterns;
}

}  // namespace orvel::catalogue
