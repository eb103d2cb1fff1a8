#pragma once

#include <string>
#include <string_view>

#include "channel_cache/cache_record.h"
#include "config/config.h"

namespace channel_cache {

// url with the user information of its authority ("user:password@") removed:
// everything up to the last '@' before the path, so a password holding an
// '@' of its own leaves nothing behind either. A URL without a scheme is read
// as libcurl reads one, from its start.
std::string WithoutCredentials(std::string_view url);

// The origin a loaded settings file names.
CacheOrigin OriginOf(const config::Config& config);

// "http://host:8888, v2, the broadcasting channels", for the lines that
// compare two origins.
std::string DescribeOrigin(const CacheOrigin& origin);

}  // namespace channel_cache
