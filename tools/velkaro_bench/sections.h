#pragma once

#include <filesystem>

#include "velkaro_bench/bench_plan.h"
#include "velkaro_bench/report.h"

namespace bench {

struct Context {
  Plan plan;
  std::filesystem::path work_dir;      // channel files and the driver log
  std::filesystem::path few_channels;  // a small channel list file
  long driver_receive_buffer;          // the raw client's buffer (--driver-buffer)
  double server_rate = 0;              // bytes/s of the unlimited simulator, measured
};

// Only one client's transfers run, for perf: the pointer form with a reader
// waiting in WaitTsStream, a polling host, or the raw client.
enum class ProfiledClient { Raw, Driver, Polling };
void ProfileStreamPath(const Context& context, ProfiledClient client);
void MeasureThroughput(Context& context, Report& report);
void MeasureLiveCpu(const Context& context, Report& report);
void MeasureDelivery(const Context& context, Report& report);
void MeasureAbortLatency(const Context& context, Report& report);
void MeasureChannelSwitch(const Context& context, Report& report);
void MeasureTuneAnswer(const Context& context, Report& report);
void MeasureOutageResume(const Context& context, Report& report);
void MeasureMemory(const Context& context, Report& report);
void MeasurePause(const Context& context, Report& report);
void MeasureCreation(const Context& context, Report& report);

}  // namespace bench
