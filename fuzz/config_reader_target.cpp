// Settings text as a user (or a damaged disk) may leave it, through the same
// file path the module entry takes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/config.h"
#include "fuzz_targets.h"

using config::ApiVersion;
using config::Config;

namespace velkaro_fuzz {

namespace {

// One file per process, rewritten for each input; memory-backed where possible
// so the run is not bound by the disk.
const std::string& SettingsPath() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/velkaro-fuzz-" + std::to_string(getpid()) + ".yml";
  }();
  return path;
}

bool WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int ConfigReader(const std::uint8_t* data, std::size_t size) {
  const std::string& path = SettingsPath();
  if (!WriteWhole(path, data, size)) Fail("cannot write the settings file");
  Config config;
  const bool loaded = config.Load(path);
  std::remove(path.c_str());
  if (loaded != config.IsLoaded()) Fail("Load() result and IsLoaded() disagree");
  if (!loaded) return 0;
  // What every driver object relies on once a load reports success.
  if (!config.GetBaseUrl()) Fail("loaded without baseURL");
  const auto version = config.GetApiVersion();
  if (!version || (*version != ApiVersion::V1 && *version != ApiVersion::V2)) {
    Fail("loaded without a valid version");
  }
  if (!config.GetMpegTsStreamingMode()) Fail("loaded without mpegTsStreamingMode");
  if (!config.GetUserAgent()) Fail("loaded without a user agent");
  // The loader counts attempts down and waits on these: "on" must mean bounds
  // it can use as they are.
  if (const auto reconnect = config.GetReconnect()) {
    if (reconnect->max_attempts && *reconnect->max_attempts < 1) {
      Fail("reconnection on without an attempt");
    }
    if (!reconnect->max_attempts && !reconnect->max_outage) Fail("a break without a bound");
    if (reconnect->interval.count() < 50) Fail("reconnect interval below 50 ms");
    if (reconnect->stall_timeout.count() < 1000) Fail("stall timeout below 1 s");
  }
  // No check of baseURL's last character: only one trailing slash is dropped,
  // so "http:///" rightly keeps two.
  return 0;
}

}  // namespace velkaro_fuzz
