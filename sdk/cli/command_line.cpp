#include "sdk/cli/command_line.h"

#include <cstdio>

#include "sdk/cli/version.h"

namespace orvel::cli {
namespace {

// The usage line first, with what follows the options, then the rest.
class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(std::string tail) : tail_(std::move(tail)) {}

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string line = CLI::Formatter::make_usage(app, std::move(name));
    if (app->get_parent() == nullptr && !tail_.empty() && line.ends_with('\n')) line.insert(line.size() - 1, tail_);
    return line;
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, std::move(name), mode);
    return make_usage(app, std::move(name)) + make_description(app) + make_positionals(app) + make_groups(app, mode) +
           make_subcommands(app, mode) + "\n" + make_footer(app);
  }

 private:
  std::string tail_;
};

}  // namespace

std::unique_ptr<CLI::App> App(const std::string& name, const std::string& description, const std::string& usageTail) {
  auto app = std::make_unique<CLI::App>(description, name);
  app->formatter(std::make_shared<Formatter>(usageTail));
  app->set_version_flag("--version", name + " " + kVersion, "print the program's version and exit");
  app->set_help_flag("-h,--help", "print this usage and exit");
  return app;
}

std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::fputs((std::string(e.what()) + "\n").c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    return Refuse(app, e.what());
  }
  return std::nullopt;
}

int Refuse(const CLI::App& app, std::string_view why) {
  std::fprintf(stderr, "%s: %.*s\nRun %s --help for the usage.\n", app.get_name().c_str(),
               static_cast<int>(why.size()), why.data(), app.get_name().c_str());
  return 2;
}

}  // namespace orvel::cli
