// velkaro_host: loads a BonDriver the way a TV host does and answers whether it
// works with the server behind it: its channels, a stream, zapping, and the
// server's own view.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

constexpr char kUsage[] = R"(velkaro_host: try a BonDriver library as a host would.

LIBRARY is the driver: BonDriver_*.so on Linux, BonDriver_*.dll on Windows (the
tool and the DLL must be of one kind: x64 with x64, x86 with x86).

Usage:
  velkaro_host list   LIBRARY [--json]
      The tuner name and every tuning space with its channels, numbered SPACE/CHANNEL
      as hosts number them.
  velkaro_host stream LIBRARY (--channel SPACE/CHANNEL | --name TEXT)
                      [-o FILE | -o -] [--seconds N] [--bytes N] [--timeout S] [--json]
      Selects the channel, pulls the stream for N seconds (default 10) and/or N bytes
      (suffixes k M G, Ki Mi Gi), writes it to FILE or standard output if asked, and
      checks it: packet sync, packets per PID, continuity counters, PAT and PMT.
      --name takes the exact name or a unique part of it; full-width letters match
      their ASCII forms. --timeout: give up after S seconds without data (default 10).
      A stream the driver ends short of the seconds or bytes asked for has failed.
      On a terminal a status line shows time, bytes, rate and the signal level. The
      summary counts the driver's reconnections, as its lines tell them, and the
      check takes the counter jumps where a new transfer began as seams, not errors;
      while the driver reconnects, the time-out waits for it.
  velkaro_host zap    LIBRARY [--channel SPACE/CHANNEL]... [--ready-bytes N]
                      [--timeout S] [--json]
      Switches through the channels (all of them by default) and reports, for each,
      the time from SetChannel to the first data and to N bytes delivered
      (default 577536, three blocks of 1024 packets).
  velkaro_host check  FILE.ts [--json]
      The stream check on a recorded file; where the counters of every PID
      restart at once (a new transfer began there), the jumps count as a seam.
  velkaro_host info   (SETTINGS.yml | LIBRARY | --base-url URL [--version v1|v2] [--mode N])
                      [--json]
      What the server reports: reachability and API generation, live streaming,
      its live stream modes with the indexes mpegTsStreamingMode selects.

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
     why; info: the settings file is unusable) or, for info, the server not usable
)";

}  // namespace

int main(int argc, char** argv) {
  host::PrepareConsole();
  std::vector<std::string> words = host::CommandLineWords(argc, argv);
  if (words.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = words.front();
  words.erase(words.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  for (const auto& word : words) {
    if (word == "--help" || word == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  if (command == "check") return host::RunCheck(words);
  using Command = int (*)(const std::vector<std::string>&, host::LineTap*);
  Command run = command == "list"     ? host::RunList
                : command == "stream" ? host::RunStream
                : command == "zap"    ? host::RunZap
                : command == "info"   ? host::RunInfo
                                      : nullptr;
  if (run == nullptr) return host::UsageError("unknown command \"" + command + "\"");
  // Heard for the whole command, so that the driver's last lines, written
  // while the library unloads, pass too.
  std::string error;
  const auto tap = host::LineTap::Start(&error);
  if (!tap) {
    std::fprintf(stderr,
                 "velkaro_host: %s; the driver's lines go unread (no reconnections counted)\n",
                 error.c_str());
  }
  return run(words, tap.get());
}
