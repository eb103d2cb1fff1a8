#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/ca_file_reader.h"
#include "config/reconnect_reader.h"
#include "config/server_list_reader.h"
#include "config/settings_file.h"
#include "config/wake_on_lan_reader.h"
#include "config/yaml_values.h"
#include "log/log.h"

namespace config {

using config::yaml::ReadBool;
using config::yaml::ReadInt32;
using config::yaml::ReadText;

namespace {

// Every key the top level of a settings file may hold, each read below. A
// file may carry keys of its own, so any other key is named in a line but
// does not fail the load.
constexpr std::array<std::string_view, 14> kTopLevelKeys = {
    "baseURL",
    "version",
    "basicAuth",
    "mpegTsStreamingMode",
    "showInactiveServices",
    "userAgent",
    "proxy",
    "headers",
    "reconnect",
    "wakeOnLan",
    "fallbackURLs",
    "channelCache",
    "bufferMegabytes",
    "caFile",
};

// Below 2 MB a queue holds no more than the one a stream has without the key;
// 256 MB is over a minute of a broadcast stream, and a 32-bit host shares its
// 2 GB with every tuner it opens.
constexpr config::yaml::IntegerBounds kBufferMegabytesBounds{2, 256};
constexpr std::uint64_t kBytesPerMegabyte = 1'000'000;

// A misspelling or a slip of the shift key is at most this many edits away.
constexpr std::size_t kMaxHintEdits = 2;

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Insertions, deletions, substitutions and swaps of two neighbours that turn
// a into b, or kMaxHintEdits + 1 for anything further. Keys of very different
// lengths (a key may be long) are far without a table.
std::size_t EditsBetween(const std::string& a, const std::string& b) {
  const std::size_t far = kMaxHintEdits + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) >= far) return far;
  // Rows i-2, i-1 and i of the usual table, each of b.size() + 1 cells.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[b.size()], far);
}

// The known key nearest to key, letter case aside, when it is close enough to
// be what was meant.
std::optional<std::string_view> CloseKnownKey(std::string_view key) {
  const std::string lower = LowerCase(key);
  std::optional<std::string_view> nearest;
  std::size_t nearest_edits = kMaxHintEdits + 1;
  for (const std::string_view known : kTopLevelKeys) {
    const std::size_t edits = EditsBetween(lower, LowerCase(known));
    if (edits < nearest_edits) {
      nearest = known;
      nearest_edits = edits;
    }
  }
  return nearest;
}

// A settings file holds a few keys of its own at most; a document with
// thousands (not a settings file at all) must not hold the host's loader lock
// for a line each.
constexpr std::size_t kMaxUnknownKeyLines = 20;

// One line per top-level key the driver does not read, so that a misspelt
// key does not leave its feature off without a word.
void ReportUnknownKeys(const YAML::Node& root) {
  std::size_t unknown = 0;
  for (const auto& entry : root) {
    const YAML::Node& key = entry.first;
    const bool known = key.IsScalar() && std::find(kTopLevelKeys.begin(), kTopLevelKeys.end(),
                                                   key.Scalar()) != kTopLevelKeys.end();
    if (known || ++unknown > kMaxUnknownKeyLines) continue;
    const std::string shown = config::yaml::Quote(key);
    const auto hint = key.IsScalar() ? CloseKnownKey(key.Scalar()) : std::nullopt;
    if (hint) {
      LogError("Unknown key %s in config file (ignored; did you mean %.*s?)", shown.c_str(),
               static_cast<int>(hint->size()), hint->data());
    } else {
      LogError("Unknown key %s in config file (ignored)", shown.c_str());
    }
  }
  if (unknown > kMaxUnknownKeyLines) {
    LogError("%llu more unknown keys in config file (ignored)",
             static_cast<unsigned long long>(unknown - kMaxUnknownKeyLines));
  }
}

}  // namespace

bool Config::Load(const std::filesystem::path& path) {
  // The file is outside input and this runs under the host's loader lock or
  // inside its factory call: nothing may escape.
  try {
    return LoadSteps(path);
  } catch (const YAML::Exception& error) {
    LogError("Parse yaml file failed, %s", config::yaml::DescribeError(error).c_str());
  } catch (const std::exception& error) {
    LogError("Parse yaml file failed, %s", error.what());
  } catch (...) {
    LogError("Parse yaml file failed, %s", "unknown error");
  }
  return false;
}

bool Config::LoadSteps(const std::filesystem::path& path) {
  const auto text = config::yaml::ReadSettingsFile(path);
  if (!text) {
    LogError("Load yaml file failed, %s", text.error().c_str());
    return false;
  }
  // Lookups go through a const node: the mutable subscript would add the key.
  const YAML::Node root = YAML::Load(*text);
  if (root.IsMap()) {
    if (!config::yaml::HasNoRepeatedKeys(root, "")) return false;
    ReportUnknownKeys(root);
  }

  // Each value is stored as soon as it is read, so a later fault keeps it.
  if (!root["baseURL"]) {
    LogError("Missing baseURL field in config file");
    return false;
  }
  std::string url = ReadText(root["baseURL"]);
  if (!url.empty() && url.back() == '/') url.pop_back();
  base_url = url;

  if (!root["version"]) {
    LogError("Missing version field in config file");
    return false;
  }
  const std::string version = ReadText(root["version"]);
  if (version == "v1") {
    api_version = ApiVersion::V1;
  } else if (version == "v2") {
    api_version = ApiVersion::V2;
  } else {
    LogError("Incorrect Velkaro version: %s", version.c_str());
    return false;
  }

  if (const YAML::Node auth = root["basicAuth"]) {
    if (auth.IsMap() && !config::yaml::HasNoRepeatedKeys(auth, "basicAuth")) return false;
    if (!auth.IsMap() || auth.size() != 2) {
      LogError("Invalid basicAuth parameter in config file");
      return false;
    }
    std::string user = ReadText(auth["user"]);
    std::string password = ReadText(auth["password"]);
    basic_auth = BasicAuth{std::move(user), std::move(password)};
  }

  if (!root["mpegTsStreamingMode"]) {
    LogError("Missing mpegTsStreamingMode field in config file");
    return false;
  }
  mpeg_ts_streaming_mode = ReadInt32(root["mpegTsStreamingMode"]);

  if (const YAML::Node show = root["showInactiveServices"]) show_inactive_services = ReadBool(show);

  const YAML::Node agent = root["userAgent"];
  user_agent = agent ? ReadText(agent) : std::string(kDefaultUserAgent);

  if (const YAML::Node proxy_node = root["proxy"]) proxy = ReadText(proxy_node);

  if (const YAML::Node header_node = root["headers"]) {
    if (header_node.IsMap()) {
      // Names are compared as written; two spellings of one name in other
      // letter case are merged where the requests are made.
      if (!config::yaml::HasNoRepeatedKeys(header_node, "headers")) return false;
      HeaderMap read;
      for (const auto& entry : header_node) {
        std::string name = ReadText(entry.first);
        std::string value = ReadText(entry.second);
        read.emplace(std::move(name), std::move(value));
      }
      headers = std::move(read);
    } else {
      LogError("headers field must be a map");
    }
  }

  if (const YAML::Node reconnect_node = root["reconnect"]) {
    auto read = config::yaml::ReadReconnect(reconnect_node);
    if (!read) return false;
    reconnect = *read;
  }

  if (const YAML::Node wake_node = root["wakeOnLan"]) {
    auto read = config::yaml::ReadWakeOnLan(wake_node);
    if (!read) return false;
    wake_on_lan = *read;
  }
  if (const YAML::Node servers = root["fallbackURLs"]) {
    auto read = config::yaml::ReadServerList(servers, *base_url);
    if (!read) return false;
    fallback_urls = std::move(*read);
  }

  if (const YAML::Node cache_node = root["channelCache"]) {
    const auto read = config::yaml::ReadKeyBool(cache_node, "channelCache");
    if (!read) return false;
    channel_cache = *read;
  }

  if (const YAML::Node buffer_node = root["bufferMegabytes"]) {
    const auto read =
        config::yaml::ReadBoundedInt32(buffer_node, "bufferMegabytes", kBufferMegabytesBounds);
    if (!read) return false;
    buffer_bytes = static_cast<std::uint64_t>(*read) * kBytesPerMegabyte;
  }

  if (const YAML::Node ca_file = root["caFile"]) {
    auto read = config::yaml::ReadCaFile(ca_file, path.parent_path());
    if (!read) return false;
    ca_certificates = std::move(*read);
  }

  loaded = true;
  return true;
}

}  // namespace config
