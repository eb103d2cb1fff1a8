/*
 * Reduces the loaded settings to the origin a cache is compared by, and words an origin for the
 * log. OriginOf strips the URL first, so a changed password alone does not make a cache foreign.
 */
#include "channel_cache/cache_origin.h"

namespace channel_cache {

std::string WithoutCredentials(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::string_view authority_text = url.substr(authority, authority_end - authority);
  const std::size_t at = authority_text.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string stripped(url.substr(0, authority));
  stripped += url.substr(authority + at + 1);
  return stripped;
}

CacheOrigin OriginOf(const config::Config& config) {
  return {WithoutCredentials(config.GetBaseUrl().value_or("")),
          config.GetApiVersion().value_or(config::ApiVersion::V2),
          config.GetShowInactiveServices().value_or(false)};
}

std::string DescribeOrigin(const CacheOrigin& origin) {
  return origin.base_url + (origin.api_version == config::ApiVersion::V1 ? ", v1" : ", v2") +
         (origin.all_channels ? ", all channels" : ", the broadcasting channels");
}

}  // namespace channel_cache
