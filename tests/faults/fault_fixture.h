#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/driver_module.h"
#include "faults/fault_server.h"
#include "stream_loader/block_size.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/timed.h"
#include "velkaro_sim/stream_pattern.h"

namespace test {

inline constexpr char kConfigPath[] = "/api/config";
inline constexpr char kBroadcastingPath[] = "/api/schedules/broadcasting";
inline constexpr char kStreamPath[] = "/api/streams/live/101/m2ts";
inline constexpr std::uint16_t kProgram = 1025;  // the channel's service id

inline constexpr DWORD kWaitObject0 = 0;
inline constexpr DWORD kWaitAbandoned = 0x80;
inline constexpr DWORD kWaitTimeout = 0x102;

std::string ConfigBody();
std::string BroadcastingBody();

// Answers the two queries of driver creation as a healthy server does; false
// for any other path.
bool AnswerRest(FaultConnection& connection);

// The stream's status line and headers: chunked unless a length is given.
bool SendStreamHead(FaultConnection& connection, int status = 200,
                    const std::string& content_length = "");
// Pattern bytes [offset, offset + size) of the channel, as chunked pieces when
// chunked, else raw.
bool SendPattern(FaultConnection& connection, std::uint64_t offset, std::uint64_t size,
                 bool chunked);

// The captured lines at ERROR level.
std::vector<std::string> ErrorLines(const LogCapture& log);

// The ERROR lines are exactly these, each given by its start, in order; every
// line, also one quoting a huge body, fits the 512-byte line buffer.
void ExpectErrorLines(const LogCapture& log, const std::vector<std::string>& expected);

// The failures of driver creation, as the log words them.
inline constexpr char kConfigFailed[] = "VelkaroAPI::GetConfig() failed";
inline constexpr char kChannelsFailed[] = "VelkaroAPI::GetBroadcasting() failed";
inline constexpr char kOpenFailed[] =
    "OpenTuner() failed caused by the failure of initializing channels";

// CreateBonDriver as a host calls it, for a server that cannot serve: the
// factory still returns an object, whose OpenTuner fails. How long the
// factory took.
std::chrono::milliseconds TimedFailedCreation(const DriverModule& module);

}  // namespace test
