/*
 * Turns the YAML settings text into the fields of Config. Load is the outer guard that logs
 * exceptions and answers false, while LoadSteps reads the file, parses it and takes the keys in a
 * fixed order. baseURL, version and mpegTsStreamingMode are required; the other keys may be left
 * out. The loaded flag is set after the last key, which is how a complete load differs from one
 * that stopped halfway with some fields filled.
 */
#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <string>
#include <utility>

#include "config/reconnect_reader.h"
#include "config/settings_file.h"
#include "config/wake_on_lan_reader.h"
#include "config/yaml_values.h"
#include "log/log.h"

using config_yaml::ReadBool;
using config_yaml::ReadInt32;
using config_yaml::ReadText;

bool Config::Load(const std::filesystem::path& path) {
  // The file is outside input and this runs under the host's loader lock or
  // inside its factory call: nothing may escape.
  try {
    return LoadSteps(path);
  } catch (const YAML::Exception& error) {
    // YAML::Exception derives from std::runtime_error, so this handler has to stay ahead of the
    // std::exception one, or DescribeError would never be used.
    LogError("Parse yaml file failed, %s", config_yaml::DescribeError(error).c_str());
  } catch (const std::exception& error) {
    LogError("Parse yaml file failed, %s", error.what());
  } catch (...) {
    LogError("Parse yaml file failed, %s", "unknown error");
  }
  return false;
}

bool Config::LoadSteps(const std::filesystem::path& path) {
  const auto file = config_yaml::ReadSettingsFile(path);
  if (!file.text) {
    LogError("Load yaml file failed, %s", file.error.c_str());
    return false;
  }
  // Lookups go through a const node: the mutable subscript would add the key.
  const YAML::Node root = YAML::Load(*file.text);

  // Each value is stored as soon as it is read, so a later fault keeps it.
  if (!root["baseURL"]) {
    LogError("Missing baseURL field in config file");
    return false;
  }
  std::string url = ReadText(root["baseURL"]);
  // Stream paths are appended directly to this value, so a trailing slash would be doubled before
  // a path that starts with one. Only one slash is dropped.
  if (!url.empty() && url.back() == '/') url.pop_back();
  base_url = url;

  if (!root["version"]) {
    LogError("Missing version field in config file");
    return false;
  }
  const std::string version = ReadText(root["version"]);
  // The match is exact and case-sensitive: "V2" or "2" ends in the error branch.
  if (version == "v1") {
    api_version = ApiVersion::V1;
  } else if (version == "v2") {
    api_version = ApiVersion::V2;
  } else {
    LogError("Incorrect Velkaro version: %s", version.c_str());
    return false;
  }

  if (const YAML::Node auth = root["basicAuth"]) {
    if (!auth.IsMap() || auth.size() != 2) {
      LogError("Invalid basicAuth parameter in config file");
      return false;
    }
    // Both texts are read before basic_auth is assigned, so a password that fails to convert never
    // leaves a user name stored alone.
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
  // After a successful load user_agent holds a value even without the key, unlike proxy and
  // headers, which stay absent.
  user_agent = agent ? ReadText(agent) : std::string(kDefaultUserAgent);

  if (const YAML::Node proxy_node = root["proxy"]) proxy = ReadText(proxy_node);

  if (const YAML::Node header_node = root["headers"]) {
    if (header_node.IsMap()) {
      // Filled apart from the member, so an entry that throws leaves headers absent and not half
      // filled.
      HeaderMap read;
      for (const auto& entry : header_node) {
        std::string name = ReadText(entry.first);
        std::string value = ReadText(entry.second);
        // emplace keeps the first value of a name written twice.
        read.emplace(std::move(name), std::move(value));
      }
      headers = std::move(read);
    } else {
      // Unlike a malformed basicAuth, this does not end the load: the remaining keys are still
      // read and headers stays absent.
      LogError("headers field must be a map");
    }
  }

  if (const YAML::Node reconnect_node = root["reconnect"]) {
    auto read = config_yaml::ReadReconnect(reconnect_node);
    // The reader has logged the reason by now, so no second line is written here.
    if (!read) return false;
    reconnect = *read;
  }

  if (const YAML::Node wake_node = root["wakeOnLan"]) {
    auto read = config_yaml::ReadWakeOnLan(wake_node);
    if (!read) return false;
    wake_on_lan = *read;
  }

  loaded = true;
  return true;
}
