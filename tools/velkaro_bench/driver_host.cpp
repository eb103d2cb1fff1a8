/*
 * Prepares what a bench run needs around the driver: which library is copied, its settings text, a
 * channel list for the simulator and a file for stderr. The library path is one value shared by
 * the whole process and read when a DriverModule is constructed, so a replacement has to be set
 * before that.
 */
#include "velkaro_bench/driver_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "build_paths.h"
#include "host_kit/stream_reader.h"

namespace bench {

namespace {

std::filesystem::path& LibraryToCopy() {
  static std::filesystem::path library = VELKARO_DRIVER_PATH;
  return library;
}

}  // namespace

void UseDriverLibrary(const std::filesystem::path& library) { LibraryToCopy() = library; }

const std::filesystem::path& DriverLibrary() { return LibraryToCopy(); }

// Each settings line ends in a newline, so extra_settings starts on a line of its own.
DriverModule::DriverModule(const std::string& base_url, const std::string& extra_settings)
    : DriverCopy(
          LibraryToCopy(),
          "baseURL: " + base_url + "\nversion: v2\nmpegTsStreamingMode: 2\n" + extra_settings,
          "velkaro-bench") {}

// Asking for one byte makes the first chunk with data enough, and the sink notes the time it came.
// If the sink never runs, the result stays empty.
std::optional<std::chrono::steady_clock::time_point> FirstDataAt(
    IBonDriver2& driver, std::chrono::steady_clock::time_point deadline,
    std::chrono::milliseconds poll) {
  std::optional<std::chrono::steady_clock::time_point> first;
  host_kit::StreamReader().Pull(
      driver, host_kit::ReadForm::Pointer, 1, deadline,
      [&first](const BYTE*, DWORD) { first = std::chrono::steady_clock::now(); },
      [poll] { std::this_thread::sleep_for(poll); });
  return first;
}

std::string LivePath(std::int64_t channel_id) {
  return "/api/streams/live/" + std::to_string(channel_id) + "/m2ts?mode=2";
}

void WriteChannelsFile(const std::filesystem::path& path, std::size_t count) {
  static const char* const kTypes[] = {"GR", "BS", "CS", "SKY"};
  nlohmann::json list = nlohmann::json::array();
  // Longer lists are cut into four runs: with count 20, index 4 gives 16 / 20 = 0 (GR) and index 5
  // gives 20 / 20 = 1 (BS). As i < count, the result stays below 4.
  for (std::size_t i = 0; i < count; ++i) {
    // Small lists stay in one space, so that channel (0, i) is id i + 1.
    const std::size_t type = count <= 16 ? 0 : i * 4 / count;
    const auto id = static_cast<std::int64_t>(i + 1);
    list.push_back({{"id", id},
                    {"serviceId", 1000 + id - 1},
                    {"networkId", 32736 + static_cast<int>(type)},
                    {"name", "ベンチ放送 " + std::to_string(id)},
                    {"remoteControlKeyId", static_cast<int>(i % 12) + 1},
                    {"hasLogoData", false},
                    {"channelType", kTypes[type]},
                    {"channelTypeId", static_cast<int>(type) + 1},
                    {"channel", std::to_string(13 + i % 40)},
                    {"type", 1}});
  }
  std::ofstream(path, std::ios::binary) << list.dump();
}

void RedirectDriverLog(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  // Descriptor 2 now keeps the file open, so the first descriptor can go. When the open fails,
  // stderr stays as it was.
  dup2(fd, STDERR_FILENO);
  close(fd);
}

}  // namespace bench
