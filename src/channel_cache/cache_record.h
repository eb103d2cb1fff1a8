#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "server_api/velkaro_api.h"

namespace channel_cache {

// Which server and which of its lists a cache holds. A cache is used only for
// the origin the settings name now: another server's ids tune nothing, and the
// other list numbers the host's channels differently.
struct CacheOrigin {
  std::string base_url;  // without any user and password: the file keeps no secret
  config::ApiVersion api_version = config::ApiVersion::V2;
  bool all_channels = false;  // every channel (showInactiveServices), not the broadcasting ones

  bool operator==(const CacheOrigin&) const = default;
};

// What one successful creation fetched, and when it was kept.
struct CacheRecord {
  CacheOrigin origin;
  std::string written;  // UTC, ISO 8601 to the second: "2027-01-04T03:12:00Z"
  server_api::ServerConfig config;
  std::vector<server_api::Channel> channels;
};

}  // namespace channel_cache
