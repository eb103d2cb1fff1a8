// The host's stream calls: waits, reads, the ready count and the signal level.
#include <chrono>
#include <utility>

#include "bon_driver/bon_driver.h"
#include "log/log.h"

namespace {

constexpr DWORD kWaitObject0 = 0x00000000;
constexpr DWORD kWaitAbandoned = 0x00000080;
constexpr DWORD kWaitTimeout = 0x00000102;
constexpr DWORD kWaitFailed = 0xFFFFFFFF;

// How long a read waits for the ready threshold before it answers "nothing
// yet". At live rates the threshold comes long before this; a stalled server
// must not freeze a host that checks its clock only between reads.
constexpr std::chrono::milliseconds kReadyWait{1000};

DWORD ToDword(std::size_t value) { return static_cast<DWORD>(value); }

}  // namespace

void BonDriver::ReleaseLastBlock() {
  std::shared_ptr<StreamLoader> owner;
  {
    std::lock_guard lock(loader_mutex_);
    owner = std::move(last_block_owner_);
  }
  // A loader replaced by a channel change may end here, outside the lock.
}

// Bytes still queued after the server ended the transfer are delivered; an
// aborted loader belongs to a stream the host has already left.
bool BonDriver::StillDeliverable(StreamLoader& loader) {
  if (loader.IsAborted()) return false;
  return loader.IsActive() || loader.ReadableBytes() > 0;
}

bool BonDriver::WaitForReadyBlocks(StreamLoader& loader) {
  return loader.WaitForDataFor(kReadyWait);
}

const DWORD BonDriver::WaitTsStream(const DWORD dwTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  const auto loader = CurrentLoader();
  if (!loader) return kWaitAbandoned;
  switch (
      loader->WaitForResponse(static_cast<std::int64_t>(static_cast<std::uint64_t>(dwTimeOut)))) {
    case WaitResult::NotOpened:
      return kWaitFailed;
    case WaitResult::TimedOut:
      LogError("BonDriver::WaitTsStream(): WaitForResponse() waiting timeout for %u ms",
               static_cast<unsigned>(dwTimeOut));
      return kWaitTimeout;
    case WaitResult::Failed:
      return kWaitAbandoned;
    case WaitResult::Ready:
      break;
  }
  // The time-out bounds the whole call: a server that sends its headers and
  // then stalls must not hold the host's streaming thread without end.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (!loader->WaitForDataFor(std::chrono::milliseconds(dwTimeOut) - elapsed)) {
    LogError("BonDriver::WaitTsStream(): WaitForData() waiting timeout for %u ms",
             static_cast<unsigned>(dwTimeOut));
    return kWaitTimeout;
  }
  switch (loader->WaitForData()) {
    case WaitResult::NotOpened:
      return kWaitFailed;
    case WaitResult::Failed:
      return kWaitAbandoned;
    default:
      return kWaitObject0;
  }
}

const DWORD BonDriver::GetReadyCount(void) {
  const auto loader = CurrentLoader();
  return loader ? ToDword(loader->ReadableBytes()) : 0;
}

// Bytes still queued after the transfer ended (completed or broken off) are
// delivered too; only an ended and drained stream answers FALSE.
const BOOL BonDriver::GetTsStream(BYTE* pDst, DWORD* pdwSize, DWORD* pdwRemain) {
  const auto loader = CurrentLoader();
  if (!loader || pDst == nullptr || pdwSize == nullptr || pdwRemain == nullptr) return FALSE;
  if (!StillDeliverable(*loader)) return FALSE;
  ReleaseLastBlock();  // this call ends the life of the last handed-out block
  if (loader->ReadableBytes() == 0 || !WaitForReadyBlocks(*loader)) {
    *pdwSize = 0;
    *pdwRemain = ToDword(loader->ReadableBytes());
    return TRUE;
  }
  if (loader->IsAborted()) return FALSE;  // a channel change or CloseTuner raced this call
  *pdwSize = ToDword(loader->Read(pDst, chunk_size_));
  *pdwRemain = ToDword(loader->ReadableBytes());
  return TRUE;
}

const BOOL BonDriver::GetTsStream(BYTE** ppDst, DWORD* pdwSize, DWORD* pdwRemain) {
  const auto loader = CurrentLoader();
  if (!loader || ppDst == nullptr || pdwSize == nullptr || pdwRemain == nullptr) return FALSE;
  if (!StillDeliverable(*loader)) return FALSE;
  if (loader->ReadableBytes() == 0 || !WaitForReadyBlocks(*loader)) {
    *pdwSize = 0;
    *pdwRemain = ToDword(loader->ReadableBytes());
    return TRUE;
  }
  if (loader->IsAborted()) return FALSE;  // a channel change or CloseTuner raced this call
  const auto [data, size] = loader->ReadBlock();
  std::shared_ptr<StreamLoader> previous_owner;
  {
    std::lock_guard lock(loader_mutex_);
    previous_owner = std::exchange(last_block_owner_, loader);
  }
  *ppDst = const_cast<BYTE*>(data);
  *pdwSize = ToDword(size);
  *pdwRemain = ToDword(loader->ReadableBytes());
  return TRUE;
}

void BonDriver::PurgeTsStream(void) {}

const float BonDriver::GetSignalLevel(void) {
  const auto loader = CurrentLoader();
  if (!loader) return 0.0f;
  return loader->GetReceiveRate() * 8 / 1000;
}
