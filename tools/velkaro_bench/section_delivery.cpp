// Delivery latency to a host that polls GetTsStream from a timer, at a low, a
// middle and a high bit rate: SetChannel to the first byte beyond what the
// server itself takes, and how long each byte waits between its arrival and
// the call that hands it out. The stream comes from a paced fake server that
// writes down when it sent which offset, so arrival is measured, not assumed.
#include <iostream>
#include <map>

#include "stream_loader/delivery_rule.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/fake_stream_server.h"
#include "velkaro_bench/polling_host.h"
#include "velkaro_bench/raw_client.h"
#include "velkaro_bench/sections.h"
#include "velkaro_sim/sim_server.h"
#include "velkaro_sim/stream_pattern.h"

using stream_loader::kDeliveryBound;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Beyond the bound a polling host may add one tick of its 20 ms timer; the
// rest of the slack is the machine's scheduling.
constexpr auto kTarget = kDeliveryBound + std::chrono::milliseconds(50);

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

const double kTargetMs = Ms(kTarget);
const std::string kTargetText = Fixed(kTargetMs, 0) + " ms";

struct PacedRate {
  std::string name;
  double bits_per_second;
  double run_seconds;
};

struct Chunk {
  std::uint64_t offset;  // in the stream, counted from its first byte
  DWORD size;
  Clock::time_point at;  // when the call that handed it out returned
};

// One stream as the polling host saw it, with the server's send log.
struct PolledStream {
  Clock::time_point selected;
  Clock::time_point ended;
  std::vector<Chunk> chunks;
  std::uint64_t bytes = 0;
  std::string fault;  // the verifier's, when a byte came wrong
  SendLog log;
};

// SetChannel, then polling for `length`, or only until the first chunk.
std::optional<PolledStream> PollStream(IBonDriver2& driver, const FakeStreamServer& fake,
                                       Clock::duration length, bool first_only) {
  const std::size_t stream = fake.PacedStreams();
  velkaro_sim::StreamVerifier verifier(ProgramNumberOf(1));
  PolledStream polled;
  polled.selected = Clock::now();
  if (!driver.SetChannel(0, 0)) return std::nullopt;
  PollingHost().Poll(driver, polled.selected + length,
                     [&](const BYTE* data, DWORD size, Clock::time_point at) {
                       polled.chunks.push_back({verifier.bytes(), size, at});
                       verifier.Feed(data, size);
                       return !first_only;
                     });
  polled.ended = Clock::now();
  driver.CloseTuner();
  polled.bytes = verifier.bytes();
  if (!verifier.ok()) polled.fault = verifier.error();
  polled.log = fake.PacedLog(stream);
  return polled;
}

void MeasureFirstByte(IBonDriver2& driver, const FakeStreamServer& fake, const std::string& url,
                      const PacedRate& rate, const Plan& plan, Report& report) {
  const auto limit = std::chrono::milliseconds(static_cast<int>(plan.delivery_first_limit * 1000));
  std::vector<double> beyond, first, raw;
  int without_byte = 0;
  int raw_failed = 0;
  for (int i = 0; i < plan.delivery_tries; ++i) {
    const std::optional<double> raw_seconds = RawFirstByteSeconds(url, limit);
    const auto polled = PollStream(driver, fake, limit, true);
    // A try without a first byte ends the tries at this rate: the next would wait as long.
    if (!polled || polled->chunks.empty()) {
      ++without_byte;
      break;
    }
    if (!raw_seconds) {
      ++raw_failed;
      continue;
    }
    const double first_ms = Ms(polled->chunks.front().at - polled->selected);
    first.push_back(first_ms);
    raw.push_back(*raw_seconds * 1000);
    beyond.push_back(first_ms - *raw_seconds * 1000);
  }
  const std::string figure = rate.name + ": SetChannel to first byte, beyond the server's own: ms";
  const std::string limit_text = Fixed(plan.delivery_first_limit, 0) + " s";
  std::string notes;
  if (without_byte > 0) notes += "; a try had no byte within " + limit_text;
  if (raw_failed > 0) notes += "; raw libcurl had no byte in " + std::to_string(raw_failed);
  if (beyond.empty()) {
    report.Add({figure, "> " + Fixed(plan.delivery_first_limit * 1000, 0),
                "no byte within " + limit_text, "", "max ≤ " + kTargetText, Verdict(false)});
    return;
  }
  const Summary b = Summarize(beyond);
  report.Add({figure, Fixed(b.median, 1),
              "max " + Fixed(b.max, 1) + " (" + std::to_string(b.count) +
                  " tries); SetChannel to first byte " + Fixed(Summarize(first).median, 1) + notes,
              "raw libcurl's first byte: " + Fixed(Summarize(raw).median, 1) + " ms",
              "max ≤ " + kTargetText, Verdict(b.max <= kTargetMs && without_byte == 0)});
}

// "192,512 B: 98.0 % (49 of 50); others: 1,234 B ×1"
std::string ChunkSizes(const std::vector<Chunk>& chunks, double* whole_share) {
  std::map<DWORD, int> others;
  int whole = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.size == kBlockSize) {
      ++whole;
    } else {
      ++others[chunk.size];
    }
  }
  *whole_share = chunks.empty() ? NAN : 100.0 * whole / static_cast<double>(chunks.size());
  std::string text = std::to_string(whole) + " of " + std::to_string(chunks.size());
  if (others.empty()) return text;
  text += "; others:";
  int listed = 0;
  for (const auto& [size, count] : others) {
    if (++listed > 6) {
      text += " ...";
      break;
    }
    text.append(" ").append(std::to_string(size)).append(" B ×").append(std::to_string(count));
  }
  return text;
}

void MeasureArrivalToDelivery(IBonDriver2& driver, const FakeStreamServer& fake,
                              const PacedRate& rate, Report& report) {
  const auto length =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate.run_seconds));
  const auto polled = PollStream(driver, fake, length, false);
  const std::string figure = rate.name + ": byte arrival to delivery: ms p50";
  const std::string target = "p99 ≤ " + kTargetText;
  if (!polled) {
    report.Add({figure, "n/a", "SetChannel failed", "", target, Verdict(false)});
    return;
  }
  // A chunk's first byte waited longest and its last byte least.
  std::vector<double> delays;
  int unsent = 0;
  for (const Chunk& chunk : polled->chunks) {
    for (const std::uint64_t offset : {chunk.offset, chunk.offset + chunk.size - 1}) {
      const auto sent = SentAt(polled->log, offset);
      if (sent) {
        delays.push_back(Ms(chunk.at - *sent));
      } else {
        ++unsent;
      }
    }
  }
  // Bytes that arrived but were never handed out waited at least this long.
  std::string queued;
  if (const auto oldest = SentAt(polled->log, polled->bytes)) {
    queued = "; " + std::to_string(polled->log.back().end - polled->bytes) +
             " B still queued at the end, the oldest for " + Fixed(Ms(polled->ended - *oldest), 0) +
             " ms";
  }
  std::string faults;
  if (!polled->fault.empty()) faults += "; bytes wrong: " + polled->fault;
  if (unsent > 0) faults += "; " + std::to_string(unsent) + " samples not in the send log";

  if (delays.empty()) {
    report.Add({figure, "none",
                "no byte delivered in " + Fixed(rate.run_seconds, 0) + " s" + queued + faults, "",
                target, Verdict(false)});
    return;
  }
  const Summary s = Summarize(delays);
  report.Add({figure, Fixed(s.median, 1),
              "p99 " + Fixed(s.p99, 1) + ", max " + Fixed(s.max, 1) + " (" +
                  std::to_string(polled->chunks.size()) + " chunks in " +
                  Fixed(rate.run_seconds, 0) + " s)" + queued + faults,
              "", target, Verdict(s.p99 <= kTargetMs && polled->fault.empty())});
  if (rate.bits_per_second >= 16e6) {
    double share = 0;
    const std::string sizes = ChunkSizes(polled->chunks, &share);
    report.Add({rate.name + ": chunks of exactly " + std::to_string(kBlockSize) + " B: %",
                Fixed(share, 1), sizes, "", "", ""});
  }
}

}  // namespace

void MeasureDelivery(const Context& context, Report& report) {
  const Plan& plan = context.plan;
  const std::vector<PacedRate> rates = {{"64 kbit/s", 64e3, plan.delivery_slow_seconds},
                                        {"1 Mbit/s", 1e6, plan.delivery_seconds},
                                        {"16 Mbit/s", 16e6, plan.delivery_seconds}};
  std::string error;
  auto channels = velkaro_sim::LoadChannelsFile(context.few_channels.string(), &error);
  if (!channels) {
    std::cout << "delivery: channel list: " << error << "\n";
    return;
  }
  velkaro_sim::Options options;
  options.channels = *channels;
  velkaro_sim::Server sim(options);
  if (!sim.Start()) return;
  const int port = sim.port();
  DriverModule module(sim.base_url());
  DriverPtr driver = module.loaded() ? CreateDriver(module) : nullptr;
  if (!driver || !driver->OpenTuner()) {
    std::cout << "delivery: driver did not start\n";
    return;
  }
  // The channel list is read; the stream requests now meet the paced fake.
  const std::string url = sim.base_url() + LivePath(1);
  sim.Stop();

  report.Section(
      "Delivery to a host polling the pointer form every 20 ms, paced server on "
      "loopback (bound " +
      Fixed(Ms(kDeliveryBound), 0) + " ms; every delivered byte verified)");
  for (const PacedRate& rate : rates) {
    std::cout << "delivery: " << rate.name << std::endl;
    FakeStreamServer fake;
    if (!fake.Start(port, FakeMode::PacedStream, rate.bits_per_second / 8)) {
      std::cout << "delivery: cannot take over port " << port << "\n";
      continue;
    }
    MeasureFirstByte(*driver, fake, url, rate, plan, report);
    MeasureArrivalToDelivery(*driver, fake, rate, report);
  }
}

}  // namespace bench
