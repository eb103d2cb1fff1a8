#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bon_driver/IBonDriver.h"
#include "host_kit/driver_copy.h"

namespace bench {

// The built driver, copied with its settings file beside it and loaded the
// way a host loads a tuner driver, streaming from base_url; extra_settings
// (YAML lines) go after the three required keys.
class DriverModule : public host_kit::DriverCopy {
 public:
  explicit DriverModule(const std::string& base_url, const std::string& extra_settings = "");
};

// The library every DriverModule copies: the built driver unless another
// BonDriver library was given (--driver), to compare drivers on one bench.
void UseDriverLibrary(const std::filesystem::path& library);
const std::filesystem::path& DriverLibrary();

using host_kit::CreateDriver;
using host_kit::DriverPtr;

// Polls the pointer form as a timer host does, `poll` between calls that gave
// nothing, until the first data or `deadline`; when it came, if it did before
// the deadline and before the stream ended.
std::optional<std::chrono::steady_clock::time_point> FirstDataAt(
    IBonDriver2& driver, std::chrono::steady_clock::time_point deadline,
    std::chrono::milliseconds poll);

// The live-stream path the driver requests for a channel id (v2, mode 2).
std::string LivePath(std::int64_t channel_id);

// A JSON channel list for the simulator: `count` television services, spread
// over GR, BS, CS and SKY in that order, with ids 1..count and service ids
// 1000 + index. Channel (0, i) of the driver is id i + 1.
void WriteChannelsFile(const std::filesystem::path& path, std::size_t count);
inline std::uint16_t ProgramNumberOf(std::int64_t channel_id) {
  return static_cast<std::uint16_t>((1000 + channel_id - 1) & 0xffff);
}

// Sends this process's stderr (the driver's log lines) to a file, so that the
// terminal's speed does not enter the figures; the table goes to stdout.
void RedirectDriverLog(const std::filesystem::path& path);

}  // namespace bench
