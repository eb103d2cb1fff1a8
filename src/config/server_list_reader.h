#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <vector>

namespace config::yaml {

// The most fallback servers a file may list: more than a home set-up has, few
// enough that a tune that falls through all of them still ends soon.
inline constexpr std::size_t kMaxFallbackServers = 8;

// Reads the value of the `fallbackURLs` key: a list of 1 to
// kMaxFallbackServers server addresses, each like baseURL (one trailing slash
// dropped), none empty, none written twice nor equal to base_url. A fault is
// logged with a line naming the key (and the entry) and gives nothing.
std::optional<std::vector<std::string>> ReadServerList(const YAML::Node& node,
                                                       const std::string& base_url);

}  // namespace config::yaml
