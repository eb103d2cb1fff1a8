/*
 * Runs the stream check offline on one recorded file. DescribeCheck declares the arguments and the
 * help; RunCheck reads the file in blocks, feeds them in file order to a single TsChecker and then
 * prints its report as text or JSON. The exit code follows the report, not the reading.
 */
#include <cstdio>
#include <fstream>
#include <vector>

#include "commands.h"
#include "host_kit/driver_library.h"
#include "option_values.h"
#include "ts_check.h"

namespace host {

CLI::App* DescribeCheck(CLI::App& tool, CheckOptions& options) {
  CLI::App* check = AddCommand(tool, "check", "the stream check on a recorded file");
  check->add_option("FILE", options.file, "a recorded transport stream (.ts)")
      ->required()
      ->type_name("")
      ->check(ExistingFile());
  AddJson(*check, options.json, "the report");
  check->footer(
      "Checks the file as stream checks what it pulls: packet sync, packets per PID,\n"
      "continuity counters, PAT and PMT. A file carries no mark of where a transfer\n"
      "began: where the counters of every PID restart at once, the jumps count as a\n"
      "seam, not as errors.\n"
      "\n"
      "Exits 0 when the check passes, 7 when it finds faults, 1 when FILE is unreadable.");
  return check;
}

// The same checker the stream command uses.
int RunCheck(const CheckOptions& options) {
  const std::string& path = options.file;
  std::ifstream file(host_kit::PathFromUtf8(path), std::ios::binary);
  // The command line found the file; reading it may still be refused.
  if (!file) return Fail(kExitUsage, "cannot read " + path);

  // A file carries no mark of where a transfer began: the counters tell.
  ts_check::TsChecker checker(ts_check::SeamSource::kCounters);
  // 1 << 20 is 1 MiB: the buffer keeps this size however long the recording is.
  std::vector<char> buffer(1 << 20);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read comes up short and ends the loop, so the size has to come from gcount(). A
    // file of 1,500,000 bytes is fed as 1,048,576 and then 451,424 bytes.
    checker.Feed(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                 static_cast<std::size_t>(file.gcount()));
  }
  const ts_check::Report report = checker.report();
  if (options.json) {
    std::printf("%s\n", ts_check::ReportToJson(report).dump(2).c_str());
  } else {
    std::printf("%s: %llu bytes\n%s", path.c_str(), static_cast<unsigned long long>(report.bytes),
                ts_check::FormatReport(report).c_str());
  }
  return report.ok() ? kExitOk : kExitTsCheckFailed;
}

}  // namespace host
