/*
 * Wraps CLI11 so that parse results come back as values rather than exceptions: ParseMain calls
 * Parse, then turns its Outcome into printed text and an exit code. UseProjectLayout has to run
 * before options are added, because CLI11 copies the option defaults into each option as it is
 * created.
 */
#include "command_line/command_line.h"

#include <algorithm>
#include <iostream>

namespace command_line {

void UseProjectLayout(CLI::App& app) {
  app.get_formatter()->label("Usage", "usage");
  app.get_formatter()->label("OPTIONS", "options");
  app.get_formatter()->column_width(32);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "show this text");
}

Outcome Parse(CLI::App& app, std::vector<std::string> args) {
  // CLI11 takes the arguments last first.
  std::reverse(args.begin(), args.end());
  // CallForHelp derives from ParseError, so its handler must come first.
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    return {.help = true, .error = ""};
  } catch (const CLI::ParseError& error) {
    return {.help = false, .error = error.what()};
  }
  return {};
}

std::optional<int> ParseMain(CLI::App& app, int argc, char** argv) {
  const Outcome outcome = Parse(app, std::vector<std::string>(argv + 1, argv + argc));
  if (outcome.help) {
    std::cout << app.help();
    return 0;
  }
  if (!outcome.error.empty()) {
    std::cerr << app.get_name() << ": " << outcome.error << "\n" << app.help();
    return 2;
  }
  return std::nullopt;
}

}  // namespace command_line
