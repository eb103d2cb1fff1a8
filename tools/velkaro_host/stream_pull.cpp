#include "stream_pull.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdleSleep = std::chrono::milliseconds(10);
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

double SecondsSince(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration<double>(now - start).count();
}

// A driver may block inside GetTsStream while it waits for data that never
// comes (a stalled server), and no host-side time-out can interrupt the call.
// The watchdog notices a call that outlives the time-out and hands over to the
// stuck callback. The mutex orders the pulling thread's writes to the result
// before the watchdog's read of it.
class CallWatchdog {
 public:
  // Keeps references to the callback and the result, so both must outlive the watchdog. Without a
  // callback no thread starts, and Enter and Leave merely update the state.
  CallWatchdog(Clock::time_point start, Clock::duration timeout, const StuckCallback& stuck,
               const PullResult& result)
      : start_(start), timeout_(timeout), stuck_(stuck), result_(result) {
    if (stuck_) thread_ = std::thread([this] { Watch(); });
  }
  ~CallWatchdog() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that Watch cannot miss it between testing the flag and starting to
      // wait.
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void Enter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in_call_ = true;
      // Each call gets its own full time-out; time spent between calls, in the sink or asleep,
      // does not count.
      since_ = Clock::now();
    }
    wake_.notify_one();
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    in_call_ = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!in_call_) {
        // Outside a call there is no deadline, so this waits for Enter or the destructor. Leave
        // does not notify: a watcher still waiting on an old deadline wakes, goes round the loop
        // and reads the state afresh.
        wake_.wait(lock);
        continue;
      }
      const Clock::time_point deadline = since_ + timeout_;
      if (Clock::now() < deadline) {
        wake_.wait_until(lock, deadline);
        continue;
      }
      // The mutex is held from here through the callback. If the driver call returns meanwhile,
      // the pulling thread waits in Leave and cannot change the result during the copy.
      PullResult snapshot = result_;
      snapshot.outcome = PullOutcome::kDriverStuck;
      snapshot.elapsed_seconds = SecondsSince(start_, Clock::now());
      stuck_(snapshot);
      // The deadline has already passed, so without this the loop would report the same call again
      // at once.
      in_call_ = false;  // only reached if the callback chose to return
    }
  }

 private:
  const Clock::time_point start_;
  const Clock::duration timeout_;
  const StuckCallback& stuck_;
  const PullResult& result_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool in_call_ = false;
  Clock::time_point since_;
  std::thread thread_;
};

}  // namespace

const char* DescribeOutcome(PullOutcome outcome) {
  switch (outcome) {
    case PullOutcome::kLimitReached:
      return "completed";
    case PullOutcome::kInterrupted:
      return "interrupted";
    case PullOutcome::kSetChannelFailed:
      return "the driver refused the channel";
    case PullOutcome::kEnded:
      return "ended by the driver";
    case PullOutcome::kNoData:
      return "no data arrived";
    case PullOutcome::kStalled:
      return "data stopped arriving";
    case PullOutcome::kSinkFailed:
      return "the output could not be written";
    case PullOutcome::kDriverStuck:
      return "the driver blocked in a call past the time-out";
  }
  return "unknown";
}

const char* ShortOutcome(PullOutcome outcome) {
  switch (outcome) {
    case PullOutcome::kSetChannelFailed:
      return "refused";
    case PullOutcome::kEnded:
      return "ended";
    default:
      return DescribeOutcome(outcome);
  }
}

PullResult PullStream(host_kit::DriverCalls& driver, DWORD space, DWORD channel,
                      const PullLimits& limits, const PullHooks& hooks) {
  PullResult result;
  const auto timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(limits.no_data_timeout_seconds));
  const Clock::time_point start = Clock::now();
  CallWatchdog watchdog(start, timeout, hooks.stuck, result);

  watchdog.Enter();
  const BOOL selected = driver.SetChannel(space, channel);
  watchdog.Leave();
  if (selected == FALSE) {
    result.outcome = PullOutcome::kSetChannelFailed;
    result.elapsed_seconds = SecondsSince(start, Clock::now());
    return result;
  }
  Clock::time_point last_data = start;
  Clock::time_point previous = start;
  bool reconnecting = false;  // as of the last empty answer
  Clock::time_point next_progress = start + kProgressInterval;

  while (true) {
    const Clock::time_point now = Clock::now();
    result.elapsed_seconds = SecondsSince(start, now);
    if (hooks.interrupted != nullptr && hooks.interrupted->load()) {
      result.outcome = PullOutcome::kInterrupted;
      break;
    }
    if ((limits.seconds && result.elapsed_seconds >= *limits.seconds) ||
        (limits.bytes && result.bytes >= *limits.bytes)) {
      result.outcome = PullOutcome::kLimitReached;
      break;
    }
    // The driver's own attempts bound a reconnection, and its give-up ends
    // the stream: the time it spends on them is no silence of the stream.
    if (reconnecting) last_data += now - previous;
    previous = now;
    if (now - last_data > timeout) {
      result.outcome = result.bytes == 0 ? PullOutcome::kNoData : PullOutcome::kStalled;
      break;
    }
    if (hooks.progress && now >= next_progress) {
      hooks.progress({result.elapsed_seconds, result.bytes, driver.GetSignalLevel()});
      next_progress = now + kProgressInterval;
    }

    BYTE* data = nullptr;
    DWORD size = 0;
    DWORD remaining = 0;
    watchdog.Enter();
    const BOOL got = driver.GetTsStream(&data, &size, &remaining);
    watchdog.Leave();
    if (got == FALSE) {
      // Every queued byte is delivered before this answer, so nothing is lost by stopping.
      result.outcome = PullOutcome::kEnded;
      break;
    }
    if (size == 0 || data == nullptr) {
      reconnecting = hooks.reconnecting && hooks.reconnecting();
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    reconnecting = false;
    last_data = Clock::now();
    if (!result.first_data_seconds) result.first_data_seconds = SecondsSince(start, last_data);
    std::size_t take = size;
    if (limits.bytes) {
      take = static_cast<std::size_t>(std::min<std::uint64_t>(take, *limits.bytes - result.bytes));
    }
    if (!hooks.sink(data, take)) {
      result.outcome = PullOutcome::kSinkFailed;
      break;
    }
    result.bytes += take;
  }
  result.elapsed_seconds = SecondsSince(start, Clock::now());
  return result;
}

}  // namespace host
