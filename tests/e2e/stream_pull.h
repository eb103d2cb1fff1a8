#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "bon_driver/IBonDriver.h"
#include "host_kit/stream_reader.h"
#include "velkaro_sim/seamed_stream_verifier.h"
#include "velkaro_sim/sim_server.h"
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

// Polls the pointer form as a 10 ms timer host does until the verifier has
// seen `bytes` in all, the stream ended or `limit` passed.
struct SeamedPull {
  bool ended = false;  // GetTsStream answered FALSE
};
SeamedPull PullSeamed(IBonDriver2& driver, velkaro_sim::SeamedStreamVerifier& verifier,
                      std::uint64_t bytes, std::chrono::milliseconds limit);

// A recording whose server restarts once: polls the pointer form as a 10 ms
// timer host does until `bytes` were verified or `limit` passed; once
// `restart_after` bytes arrived the server stops, stays down for `down`, and
// starts again on `host` at the port it had.
struct RestartPull {
  bool restarted = false;  // stopped and started again
  bool failed = false;     // GetTsStream answered FALSE
  bool came_back = true;   // the server's second start succeeded
};
RestartPull PullAcrossARestart(IBonDriver2& driver, velkaro_sim::SeamedStreamVerifier& verifier,
                               velkaro_sim::Server& sim, const std::string& host,
                               std::uint64_t restart_after, std::uint64_t bytes,
                               std::chrono::milliseconds down, std::chrono::milliseconds limit);

}  // namespace test
