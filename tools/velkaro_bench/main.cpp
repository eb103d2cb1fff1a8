// velkaro_bench: figures of the built driver's stream path against a raw
// libcurl client, delivery latency to a polling host, abort latency, channel
// switch, memory, a host that pauses and creation. It
// asserts nothing; it prints a Markdown table.
#include <curl/curl.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "host_kit/temp_dir.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/sections.h"

namespace {

// The receive buffer the driver's stream loader asks libcurl for; the baseline
// is measured with the same size.
constexpr long kDriverReceiveBuffer = 128 * 1024;

struct BenchOptions {
  bench::Plan plan = bench::DefaultPlan();
  std::vector<std::string> only;
  long driver_buffer = kDriverReceiveBuffer;
  bool keep_log = false;
  std::string driver;
};

void DescribeOptions(CLI::App& app, BenchOptions& options) {
  command_line::UseProjectLayout(app);
  // The two plans in the command line's order: the last one given counts.
  app.add_flag_callback(
         "--quick", [&options] { options.plan = bench::QuickPlan(); }, "smoke check, a few seconds")
      ->trigger_on_parse();
  app.add_flag_callback(
         "--full", [&options] { options.plan = bench::FullPlan(); },
         "more rounds and tries, for the published figures")
      ->trigger_on_parse();
  app.add_option("--only", options.only, "run only this section (repeatable; see below)")
      ->type_name("SECTION")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--driver-buffer", options.driver_buffer,
                 "receive buffer of the raw libcurl baseline (default 131072, the driver's)")
      ->type_name("BYTES");
  app.add_flag("--keep-log", options.keep_log, "keep the file the driver's log lines go to");
  app.add_option("--driver", options.driver,
                 "the BonDriver library the host-side sections load (default: the one built "
                 "beside this program)")
      ->type_name("PATH");
  app.footer(
      "SECTION: throughput, live, delivery, abort, switch, tune, outage, memory, pause or\n"
      "creation; delivery includes live, whose polling host it compares.\n"
      "profile-driver, profile-polling or profile-raw run only that client's transfers, for\n"
      "perf.");
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions options;
  CLI::App app("", "velkaro_bench");
  DescribeOptions(app, options);
  if (const auto exit_code = command_line::ParseMain(app, argc, argv)) return *exit_code;
  const bench::Plan& plan = options.plan;
  const std::set<std::string> only(options.only.begin(), options.only.end());
  const long driver_buffer = options.driver_buffer;
  const bool keep_log = options.keep_log;
  auto wanted = [&](const std::string& name) { return only.empty() || only.count(name) > 0; };

  if (!options.driver.empty()) bench::UseDriverLibrary(options.driver);
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  host_kit::TempDir work_dir("velkaro-bench-run");
  if (!work_dir.created()) return 1;

  bench::Context context{plan, work_dir.path(), work_dir.path() / "channels.json", driver_buffer};
  bench::WriteChannelsFile(context.few_channels, 2);
  const auto log_path = context.work_dir / "driver.log";
  bench::RedirectDriverLog(log_path);
  std::cout << "velkaro_bench (" << plan.name << "), driver " << bench::DriverLibrary().string();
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
    return 0;
  }
  bench::Report memory;
  if (wanted("memory")) bench::MeasureMemory(context, memory);
  // Its resident memory too, right after: a stream's first blocks may come
  // out of the memory section's freed heap, which hides at most one queue of
  // ten blocks of the pause's growth.
  bench::Report pause;
  if (wanted("pause")) bench::MeasurePause(context, pause);
  if (wanted("throughput")) bench::MeasureThroughput(context, report);
  // The live section's polling host is the delivery section's CPU figure.
  if (wanted("live") || wanted("delivery")) bench::MeasureLiveCpu(context, report);
  if (wanted("delivery")) bench::MeasureDelivery(context, report);
  if (wanted("abort")) bench::MeasureAbortLatency(context, report);
  if (wanted("switch")) bench::MeasureChannelSwitch(context, report);
  if (wanted("tune")) bench::MeasureTuneAnswer(context, report);
  if (wanted("outage")) bench::MeasureOutageResume(context, report);
  report.Append(memory);
  report.Append(pause);
  if (wanted("creation")) bench::MeasureCreation(context, report);

  std::cout << "\n";
  report.Print(std::cout);
  std::cout << "\nRun: " << plan.name << ", " << bench::Fixed(bench::SecondsSince(start), 0)
            << " s; raw libcurl's comparison buffer " << driver_buffer << " bytes; block "
            << bench::kBlockSize << " B x " << bench::kMaxBlocks << ", threshold "
            << bench::kReadyBlocks << ".\n";
  curl_global_cleanup();
  if (keep_log) work_dir.Keep();
  return 0;
}
