// velkaro_bench: figures of the built driver's stream path against a raw
// libcurl client, delivery latency to a polling host, abort latency, channel
// switch, memory and creation. It
// asserts nothing; it prints a Markdown table.
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/sections.h"

namespace {

// The receive buffer the driver's stream loader asks libcurl for; the baseline
// is measured with the same size.
constexpr long kDriverReceiveBuffer = 128 * 1024;

const char kUsage[] =
    "usage: velkaro_bench [--quick | --full] [--only SECTION]... [--driver-buffer BYTES]\n"
    "                     [--keep-log]\n"
    "  --quick   smoke check, a few seconds\n"
    "  --full    more rounds and tries, for the published figures\n"
    "  --only    throughput, live, delivery, abort, switch, memory, creation\n"
    "            (repeatable; delivery includes live, whose polling host it compares);\n"
    "            profile-driver, profile-polling or profile-raw: only that client's\n"
    "            transfers, for perf\n"
    "  --keep-log  keep the driver's log lines (written to a file, not the terminal)\n";

}  // namespace

int main(int argc, char** argv) {
  bench::Plan plan = bench::DefaultPlan();
  std::set<std::string> only;
  long driver_buffer = kDriverReceiveBuffer;
  bool keep_log = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      plan = bench::QuickPlan();
    } else if (arg == "--full") {
      plan = bench::FullPlan();
    } else if (arg == "--only" && i + 1 < argc) {
      only.insert(argv[++i]);
    } else if (arg == "--keep-log") {
      keep_log = true;
    } else if (arg == "--driver-buffer" && i + 1 < argc) {
      driver_buffer = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::cerr << kUsage;
      return arg == "--help" ? 0 : 2;
    }
  }
  auto wanted = [&](const std::string& name) { return only.empty() || only.count(name) > 0; };

  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velkaro-bench-run-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;

  bench::Context context{plan, pattern, std::filesystem::path(pattern) / "channels.json",
                         driver_buffer};
  bench::WriteChannelsFile(context.few_channels, 2);
  const auto log_path = context.work_dir / "driver.log";
  bench::RedirectDriverLog(log_path);
  std::cout << "velkaro_bench (" << plan.name << ")";
  if (keep_log) std::cout << ", driver log: " << log_path.string();
  std::cout << std::endl;

  const auto start = std::chrono::steady_clock::now();
  bench::Report report;
  // Memory first: heap that earlier sections freed stays resident and would
  // hide what the streams take.
  if (only.count("profile-driver") > 0 || only.count("profile-polling") > 0 ||
      only.count("profile-raw") > 0) {
    bench::ProfileStreamPath(context,
                             only.count("profile-driver") > 0    ? bench::ProfiledClient::Driver
                             : only.count("profile-polling") > 0 ? bench::ProfiledClient::Polling
                                                                 : bench::ProfiledClient::Raw);
    std::error_code ignored;
    std::filesystem::remove_all(context.work_dir, ignored);
    return 0;
  }
  bench::Report memory;
  if (wanted("memory")) bench::MeasureMemory(context, memory);
  if (wanted("throughput")) bench::MeasureThroughput(context, report);
  // The live section's polling host is the delivery section's CPU figure.
  if (wanted("live") || wanted("delivery")) bench::MeasureLiveCpu(context, report);
  if (wanted("delivery")) bench::MeasureDelivery(context, report);
  if (wanted("abort")) bench::MeasureAbortLatency(context, report);
  if (wanted("switch")) bench::MeasureChannelSwitch(context, report);
  report.Append(memory);
  if (wanted("creation")) bench::MeasureCreation(context, report);

  std::cout << "\n";
  report.Print(std::cout);
  std::cout << "\nRun: " << plan.name << ", " << bench::Fixed(bench::SecondsSince(start), 0)
            << " s; raw libcurl's comparison buffer " << driver_buffer << " bytes; block "
            << bench::kBlockSize << " B x " << bench::kMaxBlocks << ", threshold "
            << bench::kReadyBlocks << ".\n";
  curl_global_cleanup();
  if (!keep_log) {
    std::error_code ignored;
    std::filesystem::remove_all(context.work_dir, ignored);
  }
  return 0;
}
