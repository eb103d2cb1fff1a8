// The host's stream calls: the wait, the takes, the ready count and the signal
// level. Only WaitTsStream waits, and never longer than its time-out: hosts
// poll GetTsStream from timers, often holding locks of their own.
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "bon_driver/bon_driver.h"
#include "bon_driver/wait_codes.h"
#include "log/log.h"

namespace bon_driver {

namespace {

// A byte count for the host's 32-bit fields; counts past them (never met: a
// queue holds a few megabytes) read as the largest the field holds.
DWORD ByteCount(std::size_t bytes) {
  return static_cast<DWORD>(std::min<std::size_t>(bytes, std::numeric_limits<DWORD>::max()));
}

}  // namespace

void BonDriver::ReleaseLastBlock() {
  std::shared_ptr<stream_loader::StreamLoader> owner;
  {
    std::lock_guard lock(loader_mutex_);
    owner = std::move(last_block_owner_);
  }
  // A loader replaced by a channel change may end here, outside the lock.
}

DWORD BonDriver::DoWaitTsStream(DWORD timeout_ms) {
  const auto start = stream_loader::StreamLoader::Clock::now();
  const auto loader = CurrentLoader();
  if (!loader) return kWaitAbandoned;
  switch (
      loader->WaitForResponse(static_cast<std::int64_t>(static_cast<std::uint64_t>(timeout_ms)))) {
    case stream_loader::WaitResult::NotOpened:
      return kWaitFailed;
    case stream_loader::WaitResult::TimedOut:
      LogError("BonDriver::WaitTsStream(): WaitForResponse() waiting timeout for %u ms",
               static_cast<unsigned>(timeout_ms));
      return kWaitTimeout;
    case stream_loader::WaitResult::Failed:
      return kWaitAbandoned;
    case stream_loader::WaitResult::Ready:
      break;
  }
  // The time-out bounds the whole call: a server that sends its headers and
  // then stalls must not hold the host's streaming thread.
  switch (loader->WaitForData(start + std::chrono::milliseconds(timeout_ms))) {
    case stream_loader::WaitResult::NotOpened:
      return kWaitFailed;
    case stream_loader::WaitResult::Failed:
      return kWaitAbandoned;
    case stream_loader::WaitResult::TimedOut:
      // A host time-out shorter than the gap to the next delivery is normal
      // while data flows; only a stream with nothing arriving is worth a line.
      if (!loader->IsDataFlowing()) {
        LogError("BonDriver::WaitTsStream(): WaitForData() waiting timeout for %u ms",
                 static_cast<unsigned>(timeout_ms));
      }
      return kWaitTimeout;
    case stream_loader::WaitResult::Ready:
      break;
  }
  return kWaitObject0;
}

DWORD BonDriver::DoGetReadyCount() {
  const auto loader = CurrentLoader();
  return loader ? ByteCount(loader->ReadableBytes()) : 0;
}

// Bytes still queued after the transfer ended (completed or broken off) are
// delivered too; only an ended and drained stream, or an abandoned one,
// answers FALSE. The remaining count is what a call made now would get, so a
// host that calls again while it is above 0 never spins.
BOOL BonDriver::DoGetTsStream(BYTE* destination, DWORD* size, DWORD* remain) {
  if (destination == nullptr || size == nullptr || remain == nullptr) return FALSE;
  ReleaseLastBlock();  // this call ends the life of the last handed-out block
  const auto loader = CurrentLoader();
  if (!loader) return FALSE;
  const stream_loader::BlockBuffer::Taken taken = loader->TakeCopy(destination, kBlockSize);
  if (taken.ended) return FALSE;
  *size = ByteCount(taken.size);
  *remain = ByteCount(taken.next);
  return TRUE;
}

BOOL BonDriver::DoGetTsStream(BYTE** data, DWORD* size, DWORD* remain) {
  if (data == nullptr || size == nullptr || remain == nullptr) return FALSE;
  const auto loader = CurrentLoader();
  if (!loader) {
    ReleaseLastBlock();
    return FALSE;
  }
  const stream_loader::BlockBuffer::Taken taken = loader->TakeBlock();
  // The host may use the block until its next call, even across a channel
  // change: its loader stays alive until then.
  std::shared_ptr<stream_loader::StreamLoader> previous_owner;
  {
    std::lock_guard lock(loader_mutex_);
    previous_owner = std::exchange(last_block_owner_, taken.size > 0 ? loader : nullptr);
  }
  if (taken.ended) return FALSE;
  if (taken.size > 0) *data = const_cast<BYTE*>(taken.data);
  *size = ByteCount(taken.size);
  *remain = ByteCount(taken.next);
  return TRUE;
}

float BonDriver::DoGetSignalLevel() {
  const auto loader = CurrentLoader();
  if (!loader) return 0.0f;
  return loader->GetReceiveRate() * 8 / 1000;
}

}  // namespace bon_driver
