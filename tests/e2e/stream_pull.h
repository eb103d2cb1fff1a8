#pragma once

#include <chrono>
#include <cstdint>

#include "bon_driver/IBonDriver.h"
#include "host_kit/stream_reader.h"
#include "velkaro_sim/stream_pattern.h"

namespace test {

using host_kit::ReadForm;

// The bytes delivered and fed to the verifier, and whether GetTsStream answered FALSE.
using PullResult = host_kit::StreamReader::Pulled;

// Polls GetTsStream the way hosts do (data only on TRUE with a size, a short
// sleep otherwise) until `bytes` arrived, the stream ended or `limit` passed.
PullResult PullStream(IBonDriver2& driver, velkaro_sim::StreamVerifier& verifier,
                      std::uint64_t bytes, std::chrono::milliseconds limit,
                      ReadForm form = ReadForm::Pointer);

}  // namespace test
