#include "e2e/stream_pull.h"

#include <thread>
#include <vector>

#include "stream_loader/block_size.h"

namespace test {

PullResult PullStream(IBonDriver2& driver, velkaro_sim::StreamVerifier& verifier,
                      std::uint64_t bytes, std::chrono::milliseconds limit, ReadForm form) {
  std::vector<BYTE> copy(form == ReadForm::Copying ? kBlockSize : 0);
  PullResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (result.bytes < bytes && std::chrono::steady_clock::now() < deadline) {
    BYTE* data = nullptr;
    DWORD size = 0xDEADBEEF;
    DWORD remain = 0xDEADBEEF;
    const BOOL ok = form == ReadForm::Pointer ? driver.GetTsStream(&data, &size, &remain)
                                              : driver.GetTsStream(copy.data(), &size, &remain);
    if (!ok) {
      result.ended = true;
      break;
    }
    if (size == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    verifier.Feed(form == ReadForm::Pointer ? data : copy.data(), size);
    result.bytes += size;
  }
  return result;
}

}  // namespace test
