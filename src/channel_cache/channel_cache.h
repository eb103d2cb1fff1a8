#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "channel_cache/cache_record.h"
#include "server_api/velkaro_api.h"

namespace channel_cache {

// The file that keeps the channel list of the last creation the server
// answered, for a creation it does not. The file is replaced whole (a
// temporary file in the same folder, renamed over it), so a crash leaves the
// old file or the new one, never a part.
class ChannelCache {
 public:
  ChannelCache(std::filesystem::path path, CacheOrigin origin);

  // Keeps what the server answered, unless the file already holds exactly
  // that. A file that cannot be written is reported in one line per process:
  // a folder the host may not write to stays so, and each new tuner would
  // repeat it.
  void Keep(const server_api::ServerConfig& config,
            const std::vector<server_api::Channel>& channels) const;

  // The list kept for this origin; nothing when there is none, with one line
  // saying why a file that is there is not used.
  std::optional<CacheRecord> Recall() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  CacheOrigin origin_;
};

}  // namespace channel_cache
