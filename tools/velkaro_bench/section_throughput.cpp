// Throughput and CPU per GiB: a raw counting libcurl client (libcurl's default
// receive buffer and the driver's) and the driver through the host interface
// (pointer form, copying form, and a host polling the pointer form from a
// timer), alternately in every round.
#include <iostream>
#include <optional>

#include "velkaro_bench/child_sim.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/driver_reader.h"
#include "velkaro_bench/polling_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/raw_client.h"
#include "velkaro_bench/sections.h"

namespace bench {
namespace {

constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr long kCurlDefaultBuffer = 16384;
// The polling host's timer: TVTest's streaming library polls every 10 ms.
constexpr std::chrono::milliseconds kPollingTick{10};

// Raw samples fill only the first two fields, so their reader figure stays 0.
struct Sample {
  double gbps = 0;                // 1e9 bytes per second
  double cpu_per_gib = 0;         // CPU seconds per GiB
  double reader_cpu_per_gib = 0;  // the host's thread alone
};

std::optional<Sample> RawSample(const std::string& url, std::uint64_t bytes,
                                std::optional<long> buffer, RawSink sink = RawSink::Count) {
  const RawResult r = RawFetch(url, bytes, buffer, sink);
  // A fetch without measurable time is dropped too, since the rate divides by it. As an example of
  // the second figure, 0.5 CPU seconds for 2 GiB give 0.25.
  if (!r.ok || r.seconds <= 0) return std::nullopt;
  return Sample{r.bytes / r.seconds / 1e9, r.cpu_seconds / (r.bytes / kGiB)};
}

// Times one complete stream, from SetChannel to the last read, so connecting and filling up to the
// ready threshold count towards the rate. A run that falls short of the requested bytes gives no
// sample. The verifier is passed only in the checking runs, because its work would land in the CPU
// figures.
std::optional<Sample> DriverSample(IBonDriver2& driver, std::uint64_t bytes, ReadForm form,
                                   velkaro_sim::StreamVerifier* verifier = nullptr,
                                   std::uint64_t* delivered = nullptr) {
  DriverReader reader(form);
  // The thread figure covers the calling thread, which does the reading; the process figure also
  // includes whatever threads the driver runs.
  const double thread_start = ThreadCpuSeconds();
  const double cpu_start = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (!driver.SetChannel(0, 0) || driver.WaitTsStream(5000) != 0) {
    driver.CloseTuner();
    return std::nullopt;
  }
  const std::uint64_t got = reader.Read(driver, bytes, start + std::chrono::seconds(60), verifier);
  // The elapsed time and the thread's CPU time are taken before CloseTuner and the process's CPU
  // time after it, so closing adds to the CPU per GiB but not to the duration.
  const double seconds = SecondsSince(start);
  const double thread_cpu = ThreadCpuSeconds() - thread_start;
  driver.CloseTuner();
  const double cpu = ProcessCpuSeconds() - cpu_start;
  // Written before the check for a short run, so the caller learns how much came even when no
  // sample is returned. If the stream never started, the caller's value stays as it was.
  if (delivered != nullptr) *delivered = got;
  if (got < bytes) return std::nullopt;
  return Sample{got / seconds / 1e9, cpu / (got / kGiB), thread_cpu / (got / kGiB)};
}

// A host that never waits in the driver: the pointer form from a timer, called
// again at once while a call yields data. At the unlimited rate each tick
// drains what the ten blocks hold, so the rate is the buffer per tick; the
// CPU per GiB is what compares.
std::optional<Sample> PollingSample(IBonDriver2& driver, std::uint64_t bytes) {
  const PollingHost host(kPollingTick);
  std::uint64_t got = 0;
  // Returning false ends the polling. The last chunk can carry the total past the requested bytes,
  // which is why the figures below divide by what was received.
  const auto count = [&](const BYTE*, DWORD size, PollingHost::Clock::time_point) {
    got += size;
    return got < bytes;
  };
  const double thread_start = ThreadCpuSeconds();
  const double cpu_start = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (!driver.SetChannel(0, 0)) return std::nullopt;
  // The limit is longer than the waiting reader's 60 s because the timer holds the rate down: at
  // about 1.93 MB per 10 ms tick, 1 GiB takes some 5.6 s.
  host.Poll(driver, start + std::chrono::minutes(3), count);
  const double seconds = SecondsSince(start);
  const double thread_cpu = ThreadCpuSeconds() - thread_start;
  driver.CloseTuner();
  const double cpu = ProcessCpuSeconds() - cpu_start;
  if (got < bytes) return std::nullopt;
  return Sample{got / seconds / 1e9, cpu / (got / kGiB), thread_cpu / (got / kGiB)};
}

// Failed samples are skipped, so two series can differ in length and their entries need not belong
// to the same round. Ratios are therefore formed in the round loop and not from these vectors.
struct Series {
  std::vector<double> gbps, cpu;
  void Add(const std::optional<Sample>& s) {
    if (!s) return;
    gbps.push_back(s->gbps);
    cpu.push_back(s->cpu_per_gib);
  }
};

}  // namespace

// Runs a single kind of client in every round and prints each sample directly, with no warm-up,
// ratios or report, so that the process does little besides the chosen path. A failed round prints
// nothing.
void ProfileStreamPath(const Context& context, ProfiledClient client) {
  ChildSim sim({"--rate", "unlimited", "--channels", context.few_channels.string()});
  DriverModule module(sim.base_url());
  DriverPtr instance = sim.running() && module.loaded() ? CreateDriver(module) : nullptr;
  if (!instance || !instance->OpenTuner()) return;
  const std::uint64_t bytes = context.plan.throughput_bytes;
  for (int round = 0; round < context.plan.throughput_rounds; ++round) {
    std::optional<Sample> s;
    const char* name = "raw";
    if (client == ProfiledClient::Driver) {
      s = DriverSample(*instance, bytes, ReadForm::Pointer);
      name = "driver";
    } else if (client == ProfiledClient::Polling) {
      s = PollingSample(*instance, bytes);
      name = "polling";
    } else {
      // The raw client gets the driver's receive buffer size, so that the two differ in what they
      // do with the data and not in how it is received.
      s = RawSample(sim.base_url() + LivePath(1), bytes, context.driver_receive_buffer);
    }
    if (s) {
      std::cout << name << ": " << s->gbps << " GB/s, " << s->cpu_per_gib
                << " CPU-s/GiB, of which the reading thread " << s->reader_cpu_per_gib << std::endl;
    }
  }
}

// The context is not const because the measured server rate is stored in it, where the channel
// switch section reads it.
void MeasureThroughput(Context& context, Report& report) {
  const Plan& plan = context.plan;
  ChildSim sim({"--rate", "unlimited", "--channels", context.few_channels.string()});
  DriverModule module(sim.base_url());
  DriverPtr driver = sim.running() && module.loaded() ? CreateDriver(module) : nullptr;
  if (!driver || !driver->OpenTuner()) {
    std::cout << "throughput: simulator or driver did not start\n";
    return;
  }
  const std::string url = sim.base_url() + LivePath(1);
  const long own = context.driver_receive_buffer;

  // A short warm-up of every client, so that the first round does not pay for
  // page faults and the simulator's first connections.
  RawSample(url, plan.throughput_bytes / 8, std::nullopt);
  DriverSample(*driver, plan.throughput_bytes / 8, ReadForm::Pointer);

  Series raw_default, raw_own, raw_copy, pointer, copying, polling;
  std::vector<double> pointer_gbps_ratio, pointer_cpu_ratio, copying_gbps_ratio, copying_cpu_ratio;
  std::vector<double> polling_gbps_ratio, polling_cpu_ratio, raw_copy_cpu_ratio;
  for (int round = 0; round < plan.throughput_rounds; ++round) {
    std::cout << "throughput: round " << round + 1 << "/" << plan.throughput_rounds << std::endl;
    // All six clients run back to back in each round, so a slow drift of the machine touches both
    // sides of a ratio about equally. The raw client with the driver's buffer size is the base of
    // every ratio; if it fails, the round yields none.
    const auto d = RawSample(url, plan.throughput_bytes, kCurlDefaultBuffer);
    const auto o = RawSample(url, plan.throughput_bytes, own);
    const auto r = RawSample(url, plan.throughput_bytes, own, RawSink::CopyIntoBlocks);
    const auto p = DriverSample(*driver, plan.throughput_bytes, ReadForm::Pointer);
    const auto c = DriverSample(*driver, plan.throughput_bytes, ReadForm::Copying);
    const auto q = PollingSample(*driver, plan.throughput_bytes);
    raw_default.Add(d);
    raw_own.Add(o);
    raw_copy.Add(r);
    pointer.Add(p);
    copying.Add(c);
    polling.Add(q);
    if (o && r) raw_copy_cpu_ratio.push_back(r->cpu_per_gib / o->cpu_per_gib);
    if (o && p) {
      pointer_gbps_ratio.push_back(p->gbps / o->gbps);
      pointer_cpu_ratio.push_back(p->cpu_per_gib / o->cpu_per_gib);
    }
    if (o && c) {
      copying_gbps_ratio.push_back(c->gbps / o->gbps);
      copying_cpu_ratio.push_back(c->cpu_per_gib / o->cpu_per_gib);
    }
    if (o && q) {
      polling_gbps_ratio.push_back(q->gbps / o->gbps);
      polling_cpu_ratio.push_back(q->cpu_per_gib / o->cpu_per_gib);
    }
  }
  // Turned back from GB/s into bytes per second, the unit the switch section divides by.
  context.server_rate = Summarize(raw_default.gbps).median * 1e9;

  const std::string own_text = std::to_string(own / 1024) + " KiB";
  // Without ratios a row shows only its median and range; with ratios but an empty target it shows
  // the ratio and gives no verdict. The verdict uses the median of the per-round ratios, not the
  // ratio of the two medians. For example, 2.85 GB/s against 3.0 is 0.95×, which passes a lower
  // limit of 0.9, and 0.30 CPU-s/GiB against 0.25 is 1.2×, which passes an upper limit of 1.25.
  auto add = [&](const std::string& name, const std::vector<double>& values, int decimals,
                 const std::vector<double>* ratios, const std::string& target, double limit,
                 bool at_least) {
    const Summary s = Summarize(values);
    Row row{name, Fixed(s.median, decimals), Range(s, decimals), "", "", ""};
    if (ratios != nullptr) {
      const Summary r = Summarize(*ratios);
      row.ratio = Fixed(r.median, 2) + "× (" + Range(r, 2) + ")";
      row.target = target;
      if (!target.empty()) row.verdict = Verdict(at_least ? r.median >= limit : r.median <= limit);
    }
    report.Add(row);
  };
  report.Section("Throughput, simulator at unlimited rate on loopback (" +
                 std::to_string(plan.throughput_rounds) + " rounds of " +
                 std::to_string(plan.throughput_bytes >> 20) + " MiB)");
  add("raw libcurl, 16 KiB buffer (default): GB/s", raw_default.gbps, 2, nullptr, "", 0, true);
  add("raw libcurl, " + own_text + " buffer (--driver-buffer; default the driver's): GB/s",
      raw_own.gbps, 2, nullptr, "", 0, true);
  add("driver, pointer form: GB/s", pointer.gbps, 2, &pointer_gbps_ratio, "≥ 0.9×", 0.9, true);
  add("driver, copying form: GB/s", copying.gbps, 2, &copying_gbps_ratio, "≥ 0.85×", 0.85, true);
  const std::string polling_text =
      "driver, host polling the pointer form every " + std::to_string(kPollingTick.count()) + " ms";
  // Ten blocks of 192,512 B every 0.01 s come to about 0.19 GB/s, so this row has a ratio but no
  // target.
  const double polling_cap = kMaxBlocks * kBlockSize / (kPollingTick.count() / 1000.0) / 1e9;
  add(polling_text + " (at most the ten blocks per tick, " + Fixed(polling_cap, 2) + "): GB/s",
      polling.gbps, 2, &polling_gbps_ratio, "", 0, true);
  add("raw libcurl, 16 KiB buffer: CPU-s/GiB", raw_default.cpu, 3, nullptr, "", 0, true);
  add("raw libcurl, " + own_text + " buffer: CPU-s/GiB", raw_own.cpu, 3, nullptr, "", 0, true);
  add("raw libcurl, " + own_text + " buffer, each byte copied once into a ring of " +
          std::to_string(kMaxBlocks) + " blocks (the driver's one copy): CPU-s/GiB",
      raw_copy.cpu, 3, &raw_copy_cpu_ratio, "", 0, false);
  add("driver, pointer form: CPU-s/GiB", pointer.cpu, 3, &pointer_cpu_ratio, "≤ 1.25×", 1.25,
      false);
  add("driver, copying form: CPU-s/GiB", copying.cpu, 3, &copying_cpu_ratio, "", 0, false);
  add(polling_text + ": CPU-s/GiB", polling.cpu, 3, &polling_cpu_ratio, "≤ 1.25×", 1.25, false);

  // Every byte checked once and in order, in a run of its own so that the
  // check's cost stays out of the figures above.
  for (const ReadForm form : {ReadForm::Pointer, ReadForm::Copying}) {
    // Each form needs a fresh verifier, because its byte count and position belong to one stream.
    // The program number must match the channel that DriverSample selects.
    velkaro_sim::StreamVerifier verifier(ProgramNumberOf(1));
    std::uint64_t delivered = 0;
    // The sample is dropped; only the verifier's state and the delivered count matter here.
    DriverSample(*driver, plan.verify_bytes, form, &verifier, &delivered);
    // Three conditions together: no byte was wrong, the verifier saw exactly as many bytes as the
    // reader reported, and the run was not cut short. If the stream never starts, the delivered
    // count stays 0 and the last condition fails.
    const bool ok =
        verifier.ok() && verifier.bytes() == delivered && delivered >= plan.verify_bytes;
    report.Add({std::string("bytes verified, ") +
                    (form == ReadForm::Pointer ? "pointer form" : "copying form"),
                std::to_string(verifier.bytes()), ok ? "all in order" : verifier.error(), "",
                "every byte once, in order", Verdict(ok)});
  }
}

}  // namespace bench
