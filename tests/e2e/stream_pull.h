#pragma once

#include <chrono>
#include <cstdint>

#include "bon_driver/IBonDriver.h"
#include "velkaro_sim/stream_pattern.h"

namespace test {

enum class ReadForm { Pointer, Copying };

struct PullResult {
  std::uint64_t bytes = 0;  // delivered and fed to the verifier
  bool ended = false;       // GetTsStream answered FALSE
};

// Polls GetTsStream the way hosts do (data only on TRUE with a size, a short
// sleep otherwise) until `bytes` arrived, the stream ended or `limit` passed.
PullResult PullStream(IBonDriver2& driver, velkaro_sim::StreamVerifier& verifier,
                      std::uint64_t bytes, std::chrono::milliseconds limit,
                      ReadForm form = ReadForm::Pointer);

}  // namespace test
