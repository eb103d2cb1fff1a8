/*
 * Reads the settings file into a request target and asks the server behind it about itself over
 * HTTP. LoadServerTarget fills the target that QueryServer needs; QueryServer then sends its GET
 * requests one after another and gathers the answers in a ServerInfo. If the configuration request
 * fails, the query ends there, while a later failure only leaves its own part of the result
 * unfilled. JSON is parsed without exceptions, and members of an unexpected type are mostly passed
 * over.
 */
#include "server_info.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "host_kit/driver_library.h"
#include "http/session.h"
#include "server_api/velkaro_api.h"

using config::ApiVersion;
using config::Config;
using config::kDefaultUserAgent;
using server_api::RequestOptionsFrom;

namespace host {
namespace {

constexpr auto kTotalTimeout = std::chrono::seconds(15);
constexpr std::size_t kMaxBody = 64 << 20;

// Each call opens a session of its own and counts the deadline from that moment, so the requests
// of one query get 15 seconds each, not 15 together.
http::Response Get(const ServerTarget& target, const std::string& path) {
  http::Session session;
  session.SetUrl(target.base_url + path);
  http::RequestOptions options = target.options;
  if (!options.user_agent) options.user_agent = kDefaultUserAgent;
  session.SetRequestOptions(options);
  session.SetDeadline(std::chrono::steady_clock::now() + kTotalTimeout);
  session.SetMaxBodySize(kMaxBody);
  return session.Get();
}

// A transfer failure fills error_code and failure and returns with status unset and *body
// untouched. Otherwise the status code is kept and the text handed over, whatever the status is; a
// null body drops the text.
PathProbe Probe(const ServerTarget& target, const std::string& path, std::string* body) {
  PathProbe probe;
  probe.path = path;
  http::Response response = Get(target, path);
  if (response.error.code != http::ErrorCode::Ok) {
    probe.error_code = static_cast<int>(response.error.code);
    probe.failure = response.error.message.empty()
                        ? "transfer error " + std::to_string(static_cast<int>(response.error.code))
                        : response.error.message;
    return probe;
  }
  probe.status = response.status_code;
  if (body != nullptr) *body = std::move(response.text);
  return probe;
}

// Keeps "not stated" apart from false: a missing key, or a value such as 1 or "true" that is no
// JSON boolean, gives nothing.
std::optional<bool> BoolMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// A mode list is an array of texts; other entries are shown as JSON.
std::vector<std::string> ModeTexts(const nlohmann::json& array) {
  std::vector<std::string> modes;
  for (const auto& entry : array)
    modes.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
  return modes;
}

// The last value of an entry marks the list that the target's version takes its mode from:
// mpegTsStreaming for V1, streamConfig.live.ts.m2ts for V2. Other lists are gathered too, with
// false.
void CollectModeLists(const nlohmann::json& config, ApiVersion version, ServerInfo* info) {
  // The live path ends in "/mpegts?mode=N" for v1 and "/m2ts?mode=N" for v2:
  // N indexes the list for that container.
  if (const auto v1 = config.find("mpegTsStreaming"); v1 != config.end() && v1->is_array()) {
    info->mode_lists.push_back({"mpegTsStreaming", ModeTexts(*v1), version == ApiVersion::V1});
  }
  const auto stream_config = config.find("streamConfig");
  if (stream_config == config.end() || !stream_config->is_object()) return;
  const auto live = stream_config->find("live");
  if (live == stream_config->end() || !live->is_object()) return;
  for (const auto& [kind, containers] : live->items()) {
    if (!containers.is_object()) continue;
    for (const auto& [container, modes] : containers.items()) {
      if (!modes.is_array()) continue;
      info->mode_lists.push_back(
          {"streamConfig.live." + kind + "." + container, ModeTexts(modes),
           version == ApiVersion::V2 && kind == "ts" && container == "m2ts"});
    }
  }
}

}  // namespace

// The target is written only after both checks pass, so a false return leaves it as it was and
// sets the error. Without an API version in the settings, V2 is used.
bool LoadServerTarget(const std::string& settings_path, ServerTarget* target, std::string* error) {
  Config config;
  if (!config.Load(host_kit::PathFromUtf8(settings_path))) {
    *error = "cannot use the settings " + settings_path;
    return false;
  }
  if (!config.GetBaseUrl()) {
    *error = settings_path + " names no baseURL";
    return false;
  }
  target->base_url = *config.GetBaseUrl();
  target->version = config.GetApiVersion().value_or(ApiVersion::V2);
  target->mode = config.GetMpegTsStreamingMode();
  target->options = RequestOptionsFrom(config);
  return true;
}

ServerInfo QueryServer(const ServerTarget& target) {
  ServerInfo info;
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  info.config = Probe(target, "/api/config", &body);
  // Taken before the body is parsed, so it covers the request alone, and it is set for a failed
  // request too.
  info.config_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!info.config.ok()) return info;

  // The last argument turns parse exceptions off: broken text gives a discarded value, which is
  // neither object nor array, so it takes the same path as JSON of the wrong type.
  const nlohmann::json config = nlohmann::json::parse(body, nullptr, false);
  if (!config.is_object()) {
    info.config_error = "/api/config did not answer with a JSON object";
  } else {
    info.live_streaming_v1 = BoolMember(config, "isEnableTSLiveStream");
    info.live_streaming_v2 = BoolMember(config, "enableLiveStreaming");
    if (const auto broadcast = config.find("broadcast");
        broadcast != config.end() && broadcast->is_object()) {
      for (const auto& [type, flag] : broadcast->items()) {
        info.broadcast.emplace_back(type, flag.is_boolean() && flag.get<bool>());
      }
    }
    CollectModeLists(config, target.version, &info);
  }

  std::string v1_body;
  std::string v2_body;
  // Both paths are asked whichever version the settings name, but only the list of the target's
  // own version is counted below.
  info.v1_broadcasting = Probe(target, "/api/schedule/broadcasting", &v1_body);
  info.v2_broadcasting = Probe(target, "/api/schedules/broadcasting?isHalfWidth=false", &v2_body);
  // The driver lists these unless showInactiveServices is true.
  const bool v1 = target.version == ApiVersion::V1;
  if ((v1 ? info.v1_broadcasting : info.v2_broadcasting).ok()) {
    const nlohmann::json list = nlohmann::json::parse(v1 ? v1_body : v2_body, nullptr, false);
    if (list.is_array()) info.broadcasting_now = list.size();
  }
  // The buffer still holds the configuration if this transfer fails, so the result must be checked
  // before the text is parsed as channels.
  info.channels = Probe(target, "/api/channels", &body);
  if (info.channels.ok()) {
    const nlohmann::json channels = nlohmann::json::parse(body, nullptr, false);
    if (channels.is_array()) {
      for (const auto& channel : channels) {
        // Both iterators come from the same channel, which keeps the comparison below valid. An
        // entry that is no object, or has no text as its type, is counted under "?".
        const auto type = channel.is_object() ? channel.find("channelType") : channel.end();
        const std::string name =
            type != channel.end() && type->is_string() ? type->get<std::string>() : "?";
        // A linear search keeps the types in the order they first appear: GR, BS, GR gives GR 2,
        // then BS 1.
        auto known = info.channels_by_type.begin();
        while (known != info.channels_by_type.end() && known->first != name) ++known;
        if (known == info.channels_by_type.end()) {
          info.channels_by_type.emplace_back(name, 1);
        } else {
          ++known->second;
        }
      }
    }
  }
  return info;
}

}  // namespace host
