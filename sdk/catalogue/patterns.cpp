// The texts of the catalogue's name patterns.
#include "sdk/catalogue/patterns.h"

namespace orvel::catalogue {
namespace {

// Holds the pattern texts and compiles each at its first use. Constructing Patterns stores texts
// alone; matching goes through compiled(), which builds the RE2 once and keeps it.
// CompiledPatterns hands out one shared instance, so the compiled forms are shared too.
constexpr const char* kLowerName = R"(^[a-z0-9][a-z0-9-]*$)";

}  // namespace

const RE2& Pattern::compiled() const {
  std::call_once(once_, [this] {
    RE2::Options quiet;
    // A bad pattern is then reported by ok() instead of in RE2's log.
    quiet.set_log_errors(false);
    re_ = std::make_unique<const RE2>(text_, quiet);
  });
  return *re_;
}

// In volumeMount the first alternative admits the colon inside a reference: "${dir:a}/x:/data:ro"
// splits into "${dir:a}/x", "/data" and "ro". The last pattern needs the re delimiter because its
// text contains a parenthesis followed by a quote.
Patterns::Patterns()
    : shareTarget(R"(^(seat:)?[a-z0-9][a-z0-9-]*$)"),
      configRef(R"(\$\{config:([a-z0-9][a-z0-9_.-]*)\})"),
      settingRef(R"(\$\{setting:([a-z0-9][a-z0-9_.-]*)\})"),
      takesConfigKey(R"("takes-config"(\s*):)"),
      takesSettingsKey(R"("takes-settings"(\s*):)"),
      volumeMount(R"(^(\$\{(?:dir|access):[a-z0-9][a-z0-9-]*\}[^:]*|[^:]+):([^:]+)(?::(.*))?$)"),
      dirPlain(R"(^\$\{dir:([a-z0-9][a-z0-9-]*)\}$)"),
      dataModuleHeader(R"(^#\s*([a-z0-9][a-z0-9-]*)$)"),
      dataSafePath(R"(^/[^\s'"\\$`]*$)"),
      eventName(kLowerName),
      memberRest(kLowerName),
      stateKeyName(kLowerName),
      stateName(kLowerName),
      identityUnusable(R"([^a-z0-9_]+)"),
      ownerShape(R"(^[0-9]+:[0-9]+$)"),
      unknownFieldText(R"re(^json: unknown field "([^"]*)"$)re") {}

// Compiles whatever is not yet compiled. A new pattern must be added to this list, or its failure
// goes unnoticed here.
bool Patterns::ok() const {
  for (const Pattern* p : {&shareTarget, &configRef, &settingRef, &takesConfigKey, &takesSettingsKey, &volumeMount,
                           &dirPlain, &dataModuleHeader, &dataSafePath, &eventName, &memberRest, &stateKeyName,
                           &stateName, &identityUnusable, &ownerShape, &unknownFieldText}) {
    if (!p->compiled().ok()) return false;
  }
  return true;
}

const Patterns& CompiledPatterns() {
  static const Patterns patterns;
  return patterns;
}

}  // namespace orvel::catalogue
