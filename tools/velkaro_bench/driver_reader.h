#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "bon_driver/IBonDriver.h"
#include "velkaro_bench/bench_plan.h"
#include "velkaro_sim/stream_pattern.h"

namespace bench {

enum class ReadForm { Pointer, Copying };

// A host's reading loop: GetTsStream until `bytes` arrived, and when nothing
// is queued, WaitTsStream (which returns at the ready threshold) instead of a
// sleep, so the reader costs nothing while it waits. Returns the bytes read.
class DriverReader {
 public:
  explicit DriverReader(ReadForm form)
      : form_(form), copy_(form == ReadForm::Copying ? kBlockSize : 0) {}

  std::uint64_t Read(IBonDriver2& driver, std::uint64_t bytes,
                     std::chrono::steady_clock::time_point deadline,
                     velkaro_sim::StreamVerifier* verifier = nullptr) {
    std::uint64_t got = 0;
    while (got < bytes) {
      BYTE* data = nullptr;
      DWORD size = 0;
      DWORD remain = 0;
      const BOOL ok = form_ == ReadForm::Pointer ? driver.GetTsStream(&data, &size, &remain)
                                                 : driver.GetTsStream(copy_.data(), &size, &remain);
      if (!ok) break;
      if (size == 0) {
        if (std::chrono::steady_clock::now() > deadline) break;
        driver.WaitTsStream(1000);
        continue;
      }
      if (verifier != nullptr)
        verifier->Feed(form_ == ReadForm::Pointer ? data : copy_.data(), size);
      got += size;
    }
    return got;
  }

 private:
  ReadForm form_;
  std::vector<BYTE> copy_;
};

}  // namespace bench
