/*
 * Runs one driver under load from two threads and checks what its stream delivers. The switching
 * thread brackets each channel change or close with Begin and End on the shared switch log. The
 * reading thread samples the log's generation before and after each read, so the tracker can judge
 * the data against the selection it may belong to. A failure in either thread sets the common stop
 * flag, which ends both loops. Start must come before Stop, which joins the threads and completes
 * the report.
 */
#include "soak_driver.h"

#include <algorithm>
#include <cmath>

#include "host_kit/stream_reader.h"

namespace velkaro_soak {

namespace {

constexpr std::size_t kPacketSize = 188;
}  // namespace

SoakDriver::SoakDriver(host_kit::DriverPtr driver, std::vector<Position> positions,
                       std::chrono::milliseconds switch_interval, std::uint32_t seed,
                       SegmentTracker::Seams seams, std::chrono::seconds stall_limit)
    : driver_(std::move(driver)),
      positions_(std::move(positions)),
      switch_interval_(switch_interval),
      random_(seed),
      refusals_allowed_(seams == SegmentTracker::Seams::kAllowed),
      stall_limit_(stall_limit),
      tracker_(log_, seams) {}

// The joinable checks cover an object that was never started or whose Stop has already joined the
// threads.
SoakDriver::~SoakDriver() {
  RequestStop();
  if (switcher_.joinable()) switcher_.join();
  if (reader_.joinable()) reader_.join();
}

void SoakDriver::Start() {
  switcher_ = std::thread([this] { SwitchLoop(); });
  reader_ = std::thread([this] { ReadLoop(); });
}

void SoakDriver::RequestStop() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise the switcher could test it,
    // miss the notification just before it sleeps, and sit out its whole pause.
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_requested_.notify_all();
}

DriverReport SoakDriver::Stop() {
  RequestStop();
  switcher_.join();
  reader_.join();
  // The reader feeds the tracker, so its totals are final only after the join.
  report_.bytes_verified = tracker_.bytes_verified();
  report_.segments = tracker_.segments();
  report_.seams = tracker_.seams();
  return report_;
}

void SoakDriver::Fail(std::string what) {
  // Both threads report errors, hence the lock. RequestStop takes stop_mutex_ inside it, so a
  // caller must not hold that mutex.
  std::lock_guard lock(errors_mutex_);
  report_.errors.push_back(std::move(what));
  RequestStop();
}

void SoakDriver::SwitchLoop() {
  std::uniform_int_distribution<int> percent(0, 99);
  const auto interval = switch_interval_.count();
  // The pause varies around the interval by half: 100 ms gives 50 to 150 ms.
  std::uniform_int_distribution<long long> pause(interval / 2, interval * 3 / 2);
  bool first = true;
  while (!stop_) {
    // Mostly channel changes, now and then a close; the first is always a change.
    const bool close = !first && percent(random_) < 15;
    first = false;
    if (close) {
      log_.Begin(SwitchLog::kClosed);
      driver_->CloseTuner();
      log_.End();
      ++report_.closes;
    } else {
      // Needs at least one position, as the modulus is their count.
      const Position& to = positions_[random_() % positions_.size()];
      log_.Begin(to.program);
      const BOOL ok = driver_->SetChannel(to.space, to.channel);
      if (!ok && refusals_allowed_) {
        log_.Refused();
        ++report_.refused;
      }
      log_.End();
      ++report_.switches;
      if (!ok && !refusals_allowed_)
        Fail("SetChannel(" + std::to_string(to.space) + ", " + std::to_string(to.channel) +
             ") failed");
    }
    std::unique_lock lock(stop_mutex_);
    stop_requested_.wait_for(lock, std::chrono::milliseconds(pause(random_)),
                             [this] { return stop_.load(); });
  }
}

void SoakDriver::ReadLoop() {
  host_kit::StreamReader reader;
  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t last_generation = log_.generation();
  std::uint64_t data_generation = 0;  // the generation of the last read with data
  auto last_data = last_progress;
  while (!stop_) {
    // Alternates the two read forms: pointer for the first read, copying for the second, and so
    // on.
    const auto form =
        (report_.reads++ & 1) == 0 ? host_kit::ReadForm::Pointer : host_kit::ReadForm::Copying;
    const std::uint64_t before = log_.generation();
    const auto [ok, data, size] = reader.Call(*driver_, form);
    const std::uint64_t after = log_.generation();
    // The status calls a host's display thread makes, between reads.
    const float level = driver_->GetSignalLevel();
    driver_->GetReadyCount();
    if (!std::isfinite(level) || level < 0) Fail("GetSignalLevel() gave " + std::to_string(level));

    // A selection known to be in effect for the whole read, not closed.
    const bool open_stream =
        before == after && after % 2 == 0 && log_.ProgramOf(after / 2) != SwitchLog::kClosed;
    // The simulator's streams are endless, and a reconnecting driver keeps
    // its stream through every break: neither ever ends one.
    if (!ok && open_stream) {
      Fail("GetTsStream() returned FALSE: the stream of switch " + std::to_string(after / 2) +
           " ended");
    }
    const auto now = std::chrono::steady_clock::now();
    if (ok && size > 0) {
      if (size % kPacketSize != 0) {
        Fail("a read of " + std::to_string(size) + " bytes ends inside a packet");
      }
      if (!tracker_.Accept(before, after, data, size)) {
        Fail(tracker_.error());
      }
      // A gap counts only between two reads with data in the same generation, so time spent
      // switching or closed is left out.
      if (open_stream && after == data_generation) {
        report_.longest_gap =
            std::max(report_.longest_gap,
                     std::chrono::duration_cast<std::chrono::milliseconds>(now - last_data));
      }
      data_generation = open_stream ? after : 0;
      last_data = now;
      last_progress = now;
      continue;
    }
    // A new generation restarts the stall clock, so a fresh selection gets the full limit and
    // isn't charged for a closed spell before it.
    if (after != last_generation) {
      last_generation = after;
      last_progress = now;
    }
    if (open_stream && now - last_progress > stall_limit_) {
      Fail("no data for " + std::to_string(stall_limit_.count()) + " s after switch " +
           std::to_string(after / 2));
    }
    // Nothing queued: hosts sleep a little before they ask again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace velkaro_soak
