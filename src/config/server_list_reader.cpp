/*
 * Turns the YAML list of fallback servers into strings, giving nothing at the first bad entry
 * instead of skipping it. Entries are compared after losing one trailing slash, so base_url has to
 * arrive without its own for a repeat of it to be noticed. The accepted order is the order of the
 * file.
 */
#include "config/server_list_reader.h"

#include <algorithm>

#include "config/yaml_values.h"
#include "log/log.h"

namespace config::yaml {

std::optional<std::vector<std::string>> ReadServerList(const YAML::Node& node,
                                                       const std::string& base_url) {
  const std::string rule =
      "a list of 1 to " + std::to_string(kMaxFallbackServers) + " server addresses like baseURL";
  if (!node.IsSequence() || node.size() == 0 || node.size() > kMaxFallbackServers) {
    LogIncorrectValue("fallbackURLs", Quote(node), rule);
    return std::nullopt;
  }
  std::vector<std::string> servers;
  for (std::size_t i = 0; i < node.size(); ++i) {
    const std::string path = "fallbackURLs[" + std::to_string(i) + "]";
    constexpr const char* kEntryRule = "a server address like baseURL";
    std::optional<std::string> url;
    // A null entry is no scalar and stays without text; ReadText would turn it into the word
    // "null".
    if (node[i].IsScalar()) url = ReadText(node[i]);
    // Done before the empty check, so an entry of just "/" is refused.
    if (url && !url->empty() && url->back() == '/') url->pop_back();
    if (!url || url->empty()) {
      LogIncorrectValue(path, Quote(node[i]), kEntryRule);
      return std::nullopt;
    }
    if (*url == base_url || std::find(servers.begin(), servers.end(), *url) != servers.end()) {
      // Addresses may carry credentials: the line shows the entry's place only.
      LogError("Repeated server in %s: it is baseURL or an earlier entry", path.c_str());
      return std::nullopt;
    }
    servers.push_back(std::move(*url));
  }
  return servers;
}

}  // namespace config::yaml
