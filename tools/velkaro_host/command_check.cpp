#include <cstdio>
#include <fstream>
#include <vector>

#include "args.h"
#include "commands.h"
#include "host_kit/driver_library.h"
#include "ts_check.h"

namespace host {

// Checks a recorded .ts file with the same checker the stream command uses.
int RunCheck(const std::vector<std::string>& words) {
  std::string error;
  const auto args = Args::Parse(words, {}, {"json"}, &error);
  if (!args) return UsageError(error);
  if (args->positional().size() != 1) return UsageError("check needs a .ts file");
  const std::string& path = args->positional()[0];
  std::ifstream file(host_kit::PathFromUtf8(path), std::ios::binary);
  if (!file) return Fail(kExitUsage, "cannot read " + path);

  // A file carries no mark of where a transfer began: the counters tell.
  ts_check::TsChecker checker(ts_check::SeamSource::kCounters);
  std::vector<char> buffer(1 << 20);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    checker.Feed(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                 static_cast<std::size_t>(file.gcount()));
  }
  const ts_check::Report report = checker.report();
  if (args->Has("json")) {
    std::printf("%s\n", ts_check::ReportToJson(report).dump(2).c_str());
  } else {
    std::printf("%s: %llu bytes\n%s", path.c_str(), static_cast<unsigned long long>(report.bytes),
                ts_check::FormatReport(report).c_str());
  }
  return report.ok() ? kExitOk : kExitTsCheckFailed;
}

}  // namespace host
