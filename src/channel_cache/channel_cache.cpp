#include "channel_cache/channel_cache.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "channel_cache/cache_codec.h"
#include "channel_cache/cache_origin.h"
#include "channel_cache/utc_time.h"
#include "log/log.h"
#include "platform/expected.h"
#include "platform/platform.h"

namespace channel_cache {

namespace {

namespace fs = std::filesystem;

// Per loaded library, which is per process for a host that loads it once.
std::atomic<bool> unwritable_reported{false};

void ReportUnwritable(const fs::path& path, const std::string& why) {
  if (unwritable_reported.exchange(true)) return;
  LogError("channel cache %s not written: %s (the driver works without it)",
           platform::DisplayPath(path).c_str(), why.c_str());
}

std::string LastSystemError() { return std::generic_category().message(errno); }

// The file's text when it is a regular file of at most kMaxCacheBytes; absent
// (no value, no reason) when there is no file at all.
std::optional<Expected<std::string>> ReadCacheFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (error) return Unexpected(error.message());
  if (status.type() != fs::file_type::regular) return Unexpected("not a regular file");
  std::ifstream file(path, std::ios::binary);
  if (!file) return Unexpected("cannot be opened: " + LastSystemError());
  // One byte more than the bound tells a file at the bound from a larger one,
  // also when it grew after the check above.
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return Unexpected(error.message());
  if (size > kMaxCacheBytes) {
    return Unexpected("larger than " + std::to_string(kMaxCacheBytes) + " bytes");
  }
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return Unexpected("cannot be read: " + LastSystemError());
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxCacheBytes) {
    return Unexpected("larger than " + std::to_string(kMaxCacheBytes) + " bytes");
  }
  return text;
}

// A name no other writer picks: two hosts (or two tuners of one) may keep the
// same cache at once, and each must rename only a file it wrote whole.
fs::path TemporaryPathFor(const fs::path& path) {
  std::uint64_t tag =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device random;
    tag ^= (static_cast<std::uint64_t>(random()) << 32) ^ random();
  } catch (const std::exception&) {
    // No random source: the clock alone still tells writers apart.
  }
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(tag));
  fs::path temporary = path;
  temporary += suffix;
  return temporary;
}

// Writes text to a temporary file beside path and renames it over path.
std::optional<std::string> ReplaceFile(const fs::path& path, const std::string& text) {
  const fs::path temporary = TemporaryPathFor(path);
  std::error_code ignored;
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return "cannot create a file in its folder: " + LastSystemError();
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
      const std::string why = "cannot write a file in its folder: " + LastSystemError();
      fs::remove(temporary, ignored);
      return why;
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, ignored);
    return "cannot replace it: " + error.message();
  }
  return std::nullopt;
}

std::optional<CacheRecord> RecallFrom(const fs::path& path, const CacheOrigin& origin) {
  const std::string shown = platform::DisplayPath(path);
  const auto text = ReadCacheFile(path);
  if (!text) {
    LogInfo("no channel cache at %s", shown.c_str());
    return std::nullopt;
  }
  if (!*text) {
    LogError("channel cache %s ignored: %s", shown.c_str(), text->error().c_str());
    return std::nullopt;
  }
  auto record = DecodeCache(**text);
  if (!record) {
    LogError("channel cache %s ignored: %s", shown.c_str(), record.error().c_str());
    return std::nullopt;
  }
  if (record->origin != origin) {
    LogError("channel cache %s ignored: it holds %s; the settings name %s", shown.c_str(),
             DescribeOrigin(record->origin).c_str(), DescribeOrigin(origin).c_str());
    return std::nullopt;
  }
  return std::move(*record);
}

}  // namespace

ChannelCache::ChannelCache(std::filesystem::path path, CacheOrigin origin)
    : path_(std::move(path)), origin_(std::move(origin)) {}

void ChannelCache::Keep(const server_api::ServerConfig& config,
                        const std::vector<server_api::Channel>& channels) const {
  // The tuner works without a cache: nothing here may fail its creation.
  try {
    const std::string text =
        EncodeCache({origin_, UtcTime(std::chrono::system_clock::now()), config, channels});
    if (text.size() > kMaxCacheBytes) {
      ReportUnwritable(path_,
                       "the list is larger than " + std::to_string(kMaxCacheBytes) + " bytes");
      return;
    }
    if (const auto kept = ReadCacheFile(path_); kept && *kept && SameApartFromTime(**kept, text)) {
      return;
    }
    if (const auto why = ReplaceFile(path_, text)) ReportUnwritable(path_, *why);
  } catch (const std::exception& e) {
    ReportUnwritable(path_, e.what());
  }
}

std::optional<CacheRecord> ChannelCache::Recall() const {
  try {
    return RecallFrom(path_, origin_);
  } catch (const std::exception& e) {
    LogError("channel cache %s ignored: %s", platform::DisplayPath(path_).c_str(), e.what());
  }
  return std::nullopt;
}

}  // namespace channel_cache
