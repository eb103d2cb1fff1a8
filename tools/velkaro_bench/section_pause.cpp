// A host that stops reading for seconds (a slow disk, an antivirus scan, a
// frozen UI) and then catches up. It reads as EDCB does, the pointer form
// every 20 ms, from a simulator process at 3 MB/s (24 Mbit/s), stops for the
// plan's pause and reads on: once with the sample settings' bufferMegabytes
// and once without the key. The simulator says at its stop how long its
// longest send blocked; this process's resident memory is sampled throughout.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velkaro_bench/child_sim.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/polling_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/sections.h"
#include "velkaro_bench/stats.h"
#include "velkaro_sim/stream_pattern.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 3'000'000;
constexpr int kSampleMegabytes = 30;  // BonDriver_Velkaro.yml.sample's
// Long enough for the first reserve and for the polling to settle.
constexpr auto kSteadyPhase = std::chrono::seconds(4);
constexpr auto kAfterPhase = std::chrono::seconds(6);
constexpr auto kSampleInterval = std::chrono::milliseconds(20);
// Resident memory within this of where it ends counts as back: about two
// blocks, beyond the pages a heap moves around.
constexpr double kSettledBytes = 0.4e6;

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Resident memory every few milliseconds, on a thread of its own so that the
// pause has samples too.
class ResidentSampler {
 public:
  struct Sample {
    Clock::time_point at;
    double bytes;
  };

  ResidentSampler()
      : thread_([this] {
          while (!stop_) {
            const Sample sample{Clock::now(), static_cast<double>(ResidentBytes())};
            {
              std::lock_guard lock(mutex_);
              samples_.push_back(sample);
            }
            std::this_thread::sleep_for(kSampleInterval);
          }
        }) {}
  ~ResidentSampler() { Stop(); }
  ResidentSampler(const ResidentSampler&) = delete;
  ResidentSampler& operator=(const ResidentSampler&) = delete;

  std::vector<Sample> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Sample> samples_;
  std::thread thread_;
};

struct PauseRun {
  bool started = false;
  std::uint64_t bytes = 0;
  std::uint64_t bytes_sent = 0;  // by the simulator, some still on their way at the close
  std::string fault;             // the verifier's, when a byte came wrong
  double queued_at_resume = 0;   // bytes, GetReadyCount's
  double drain_ms = NAN;         // from the resume to a queue back at about the reserve
  double longest_send_ms = NAN;
  double idle = 0;    // resident bytes before SetChannel
  double steady = 0;  // median over the last second before the pause
  double peak = 0;
  std::vector<double> after;     // resident bytes 1 s after the resume, and at the end
  double settled_seconds = NAN;  // after the resume, within kSettledBytes of the end
};

double MedianBetween(const std::vector<ResidentSampler::Sample>& samples, Clock::time_point from,
                     Clock::time_point to) {
  std::vector<double> values;
  for (const auto& sample : samples) {
    if (sample.at >= from && sample.at < to) values.push_back(sample.bytes);
  }
  return Summarize(values).median;
}

void ReadSamples(const std::vector<ResidentSampler::Sample>& samples, Clock::time_point paused,
                 Clock::time_point resumed, PauseRun& run) {
  if (samples.empty()) return;
  run.steady = MedianBetween(samples, paused - std::chrono::seconds(1), paused);
  for (const auto& sample : samples) {
    if (sample.at >= paused) run.peak = std::max(run.peak, sample.bytes);
  }
  const auto one_second = resumed + std::chrono::seconds(1);
  run.after.push_back(
      MedianBetween(samples, one_second - 3 * kSampleInterval, one_second + 3 * kSampleInterval));
  const double end = samples.back().bytes;
  run.after.push_back(end);
  // The first sample after the resume from which on every sample is close to
  // the end's.
  for (auto it = samples.rbegin(); it != samples.rend() && it->at >= resumed; ++it) {
    if (std::abs(it->bytes - end) > kSettledBytes) break;
    run.settled_seconds = SecondsBetween(resumed, it->at);
  }
}

// The number after label in the simulator's output, NAN without it.
double FigureAfter(const std::string& output, const std::string& label) {
  const std::size_t at = output.find(label);
  if (at == std::string::npos) return NAN;
  return std::strtod(output.c_str() + at + label.size(), nullptr);
}

PauseRun RunPause(const Context& context, const std::string& settings) {
  PauseRun run;
  ChildSim sim({"--rate", std::to_string(static_cast<long>(kRate)), "--channels",
                context.few_channels.string()});
  DriverModule module(sim.base_url(), settings);
  DriverPtr driver = sim.running() && module.loaded() ? CreateDriver(module) : nullptr;
  if (!driver || !driver->OpenTuner()) return run;
  run.idle = static_cast<double>(ResidentBytes());
  ResidentSampler sampler;
  if (!driver->SetChannel(0, 0)) return run;
  run.started = true;

  velkaro_sim::StreamVerifier verifier(ProgramNumberOf(1));
  const PollingHost host;
  std::optional<Clock::time_point> drained;
  bool resumed = false;
  const auto sink = [&](const BYTE* data, DWORD size, Clock::time_point at) {
    verifier.Feed(data, size);
    // Back to about the reserve: the host has caught up and gets blocks as
    // they fill.
    if (resumed && !drained && driver->GetReadyCount() < 4 * kBlockSize) drained = at;
    return verifier.ok();
  };
  host.Poll(*driver, Clock::now() + kSteadyPhase, sink);
  const Clock::time_point paused = Clock::now();
  std::this_thread::sleep_for(Seconds(context.plan.pause_seconds));
  const Clock::time_point resume = Clock::now();
  run.queued_at_resume = driver->GetReadyCount();
  resumed = true;
  host.Poll(*driver, resume + kAfterPhase, sink);
  const auto samples = sampler.Stop();
  driver->CloseTuner();

  run.bytes = verifier.bytes();
  run.fault = verifier.error();
  if (drained) run.drain_ms = 1000 * SecondsBetween(resume, *drained);
  const std::string output = sim.Stop();
  run.longest_send_ms = FigureAfter(output, "Longest blocked send: ");
  // Nothing when the simulator wrote no closing line (it died).
  if (const double sent = FigureAfter(output, "stream bytes sent: "); sent >= 0) {
    run.bytes_sent = static_cast<std::uint64_t>(sent);
  }
  ReadSamples(samples, paused, resume, run);
  return run;
}

void AddRows(const std::string& name, const PauseRun& run, bool sample_size, Report& report) {
  if (!run.started || run.after.size() < 2) {
    report.Add({name + ": the simulator or the driver did not start", "", "", "", "", ""});
    return;
  }
  const double mb = 1e6;
  auto beyond_idle = [&](double bytes) { return Fixed((bytes - run.idle) / mb, 2); };
  report.Add({name + ": bytes verified", std::to_string(run.bytes),
              (run.fault.empty() ? "all in order" : run.fault) + "; " +
                  std::to_string(run.bytes_sent) + " sent",
              "", "", ""});
  report.Add({name + ": queued when the host resumed: MB", Fixed(run.queued_at_resume / mb, 2),
              "backlog delivered in " + Fixed(run.drain_ms, 1) + " ms", "", "", ""});
  report.Add({name + ": the simulator's longest blocked send: ms", Fixed(run.longest_send_ms, 1),
              "", "", sample_size ? "< 100 ms" : "",
              sample_size ? Verdict(run.longest_send_ms < 100) : ""});
  report.Add({name + ": resident memory beyond idle, before the pause / peak / 1 s after / end: MB",
              beyond_idle(run.steady) + " / " + beyond_idle(run.peak) + " / " +
                  beyond_idle(run.after[0]) + " / " + beyond_idle(run.after[1]),
              "the end " + Fixed(std::chrono::duration<double>(kAfterPhase).count(), 0) +
                  " s after the resume",
              "", "", ""});
  report.Add({name + ": within 0.4 MB of the end's resident memory after the resume: s",
              Fixed(run.settled_seconds, 2), "", "", "a few seconds",
              Verdict(run.settled_seconds <= 3)});
}

}  // namespace

void MeasurePause(const Context& context, Report& report) {
  std::cout << "pause: " << context.plan.pause_seconds << " s at 3 MB/s, twice" << std::endl;
  const PauseRun sample =
      RunPause(context, "bufferMegabytes: " + std::to_string(kSampleMegabytes) + "\n");
  const PauseRun plain = RunPause(context, "");
  report.Section("Host pausing " + Fixed(context.plan.pause_seconds, 0) +
                 " s, polling the pointer form every 20 ms before and after; simulator at 3 MB/s");
  AddRows("bufferMegabytes: " + std::to_string(kSampleMegabytes), sample, true, report);
  AddRows("without the key (10 blocks)", plain, false, report);
  if (sample.after.size() == 2 && plain.after.size() == 2) {
    // Both streams end with the steady count of blocks; what is left beyond
    // that is what the pause's blocks left behind.
    const double left = (sample.after[1] - sample.idle) - (plain.after[1] - plain.idle);
    report.Add({"resident at the end with bufferMegabytes beyond without it: MB",
                Fixed(left / 1e6, 2),
                "of a peak " + Fixed((sample.peak - sample.idle) / 1e6, 2) + " MB", "", "", ""});
  }
}

}  // namespace bench
