#pragma once

#include <chrono>
#include <cstdint>

#include "bon_driver/IBonDriver.h"
#include "host_kit/stream_reader.h"
#include "velkaro_bench/bench_plan.h"
#include "velkaro_sim/stream_pattern.h"

namespace bench {

using host_kit::ReadForm;

// A host's reading loop: GetTsStream until `bytes` arrived, and when nothing
// is queued, WaitTsStream (which returns at the ready threshold) instead of a
// sleep, so the reader costs nothing while it waits. Returns the bytes read.
class DriverReader {
 public:
  explicit DriverReader(ReadForm form) : form_(form) {}

  std::uint64_t Read(IBonDriver2& driver, std::uint64_t bytes,
                     std::chrono::steady_clock::time_point deadline,
                     velkaro_sim::StreamVerifier* verifier = nullptr) {
    return reader_
        .Pull(
            driver, form_, bytes, deadline,
            [verifier](const BYTE* data, DWORD size) {
              if (verifier != nullptr) verifier->Feed(data, size);
            },
            [&driver] { driver.WaitTsStream(1000); })
        .bytes;
  }

 private:
  ReadForm form_;
  host_kit::StreamReader reader_;
};

}  // namespace bench
