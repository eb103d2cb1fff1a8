// velkaro_host: loads a BonDriver the way a TV host does and answers whether it
// works with the server behind it: its channels, a stream, zapping, and the
// server's own view.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "commands.h"

namespace {

constexpr char kDescription[] = "velkaro_host: try a BonDriver library as a host would.";

constexpr char kFooter[] =
    R"(LIBRARY is the driver: BonDriver_*.so on Linux, BonDriver_*.dll on Windows (the
tool and the DLL must be of one kind: x64 with x64, x86 with x86).
"velkaro_host COMMAND --help" tells more of each command.

The driver's own lines are shown on standard error as they come (on Windows
too, where they also still reach a debug-output viewer).

Exit codes:
  0  success
  1  usage error
  2  the library could not be loaded (not found, not a library of this system or
     architecture, unresolved symbols)
  3  not a BonDriver: no CreateBonDriver export, or its object is not an IBonDriver2
     (on Windows: its MSVC run-time type record names no IBonDriver2, or it has none)
  4  OpenTuner failed (the driver's lines say why)
  5  channel not found (position out of range, or the name matches none or several)
  6  stream failed (the driver refused the channel, no data in time, the driver
     ended the stream early, output not writable)
  7  the stream arrived but the stream check found faults
  8  settings refused (CreateBonDriver returned no object, the driver's lines say
     why; info: the settings file is unusable) or, for info, the server not usable)";

// A command as main runs it once the command line is read.
struct Command {
  CLI::App* app;
  std::function<int(host::LineTap*)> run;
  bool hears_driver;  // loads the driver, whose lines are then listened to
};

// What CLI11 found wrong, in the tool's words. A word it could not place is
// the better clue: a mistyped option leaves a required one missing, too.
std::string Reason(const CLI::App& tool, const std::string& error) {
  std::vector<std::string> unplaced = tool.remaining(true);
  // A lone "--" before any command is no word of its own.
  std::erase(unplaced, "--");
  const bool no_command = tool.get_subcommands().empty();
  if (!unplaced.empty()) {
    const std::string& word = unplaced.front();
    if (word.size() > 1 && word[0] == '-') return "unknown option " + word;
    if (no_command) return "unknown command \"" + word + "\"";
    return "unexpected argument \"" + word + "\"";
  }
  if (no_command) return "no command given: list, stream, zap, check or info";
  return error;
}

// One line on standard error, pointing to the help of the command given.
int UsageError(const CLI::App& tool, const std::string& error) {
  const auto commands = tool.get_subcommands();
  const std::string help = commands.empty()
                               ? "velkaro_host --help"
                               : "velkaro_host " + commands.front()->get_name() + " --help";
  std::fprintf(stderr, "velkaro_host: %s (see %s)\n", Reason(tool, error).c_str(), help.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  host::PrepareConsole();
  CLI::App tool(kDescription, "velkaro_host");
  command_line::UseProjectLayout(tool);
  tool.get_formatter()->label("SUBCOMMAND", "COMMAND");
  tool.get_formatter()->label("Positionals", "Arguments");
  tool.require_subcommand(1);
  tool.footer(kFooter);

  host::ListOptions list;
  host::StreamOptions stream;
  host::ZapOptions zap;
  host::CheckOptions check;
  host::InfoOptions info;
  const std::vector<Command> commands = {
      {host::DescribeList(tool, list), [&](host::LineTap* tap) { return RunList(list, tap); },
       true},
      {host::DescribeStream(tool, stream),
       [&](host::LineTap* tap) { return RunStream(stream, tap); }, true},
      {host::DescribeZap(tool, zap), [&](host::LineTap* tap) { return RunZap(zap, tap); }, true},
      {host::DescribeCheck(tool, check), [&](host::LineTap*) { return RunCheck(check); }, false},
      {host::DescribeInfo(tool, info), [&](host::LineTap* tap) { return RunInfo(info, tap); },
       true},
  };

  std::vector<std::string> words = host::CommandLineWords(argc, argv);
  if (words.empty()) {
    std::fputs(tool.help().c_str(), stderr);
    return kExitUsage;
  }
  // "help" and "help stream" read as --help and stream --help.
  if (words.front() == "help") {
    words.erase(words.begin());
    words.push_back("--help");
  }
  const command_line::Outcome outcome = command_line::Parse(tool, words);
  if (outcome.help) {
    std::fputs(tool.help().c_str(), stdout);
    return kExitOk;
  }
  if (!outcome.error.empty()) return UsageError(tool, outcome.error);

  for (const auto& command : commands) {
    if (!command.app->parsed()) continue;
    if (!command.hears_driver) return command.run(nullptr);
    // Heard for the whole command, so that the driver's last lines, written
    // while the library unloads, pass too.
    std::string error;
    const auto tap = host::LineTap::Start(&error);
    if (!tap) {
      std::fprintf(stderr,
                   "velkaro_host: %s; the driver's lines go unread (no reconnections counted)\n",
                   error.c_str());
    }
    return command.run(tap.get());
  }
  return UsageError(tool, "");  // CLI11 requires a command, so one was parsed
}
