#include "server_api/json_decode.h"

#include <cstdint>
#include <cstdio>

#include "server_api/json_number.h"

namespace server_api {

namespace {

using json = nlohmann::json;

std::string Got(const json& value) { return std::string("got ") + value.type_name(); }

bool ReadBoolean(const json& value, bool& out, std::string& why) {
  if (!value.is_boolean()) {
    why = "expected true or false, " + Got(value);
    return false;
  }
  out = value.get<bool>();
  return true;
}

template <typename Int>
bool TruncateFloat(double number, Int& out, std::string& why) {
  if (TruncateToInt(number, out)) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%g", number);
  why = std::string("number ") + text + " is out of range";
  return false;
}

bool ReadInt64(const json& value, std::int64_t& out, std::string& why) {
  if (value.is_number_unsigned()) {
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  if (value.is_number_float()) return TruncateFloat(value.get<double>(), out, why);
  why = "expected an integer, " + Got(value);
  return false;
}

// Booleans count as 0 and 1 and integers keep their low 32 bits, as servers
// have always been read.
bool ReadInt32(const json& value, std::int32_t& out, std::string& why) {
  if (value.is_boolean()) {
    out = value.get<bool>() ? 1 : 0;
    return true;
  }
  if (value.is_number_unsigned()) {
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    return true;
  }
  if (value.is_number_integer()) {
    out = static_cast<std::int32_t>(value.get<std::int64_t>());
    return true;
  }
  if (value.is_number_float()) return TruncateFloat(value.get<double>(), out, why);
  why = "expected an integer, " + Got(value);
  return false;
}

bool ReadText(const json& value, std::string& out, std::string& why) {
  if (!value.is_string()) {
    why = "expected a string, " + Got(value);
    return false;
  }
  out = value.get<std::string>();
  return true;
}

bool ReadFlag(const json& value, bool& out, std::string& why) {
  std::int32_t number = 0;
  if (!ReadInt32(value, number, why)) return false;
  out = number != 0;
  return true;
}

enum class Presence { Required, Optional };

// Reads object[key] into field. An optional key that is absent, or null (newer
// servers send null for what they do not know), leaves the field's default.
template <typename Field, typename Reader>
bool ReadKey(const json& object, const char* key, Presence presence, Reader read, Field& field,
             std::string& error) {
  const auto found = object.find(key);
  if (found == object.end() || (presence == Presence::Optional && found->is_null())) {
    if (presence == Presence::Optional) return true;
    error = std::string("key \"") + key + "\" is missing";
    return false;
  }
  std::string why;
  if (read(*found, field, why)) return true;
  error = std::string("key \"") + key + "\": " + why;
  return false;
}

bool RequireObject(const json& value, std::string& error) {
  if (value.is_object()) return true;
  error = "expected an object, " + Got(value);
  return false;
}

std::optional<Channel> DecodeChannel(const json& value, std::string& error) {
  if (!RequireObject(value, error)) return std::nullopt;
  Channel c;
  constexpr auto kRequired = Presence::Required;
  constexpr auto kOptional = Presence::Optional;
  const bool ok =
      ReadKey(value, "id", kRequired, ReadInt64, c.id, error) &&
      ReadKey(value, "serviceId", kRequired, ReadInt32, c.service_id, error) &&
      ReadKey(value, "networkId", kRequired, ReadInt32, c.network_id, error) &&
      ReadKey(value, "name", kRequired, ReadText, c.name, error) &&
      ReadKey(value, "hasLogoData", kRequired, ReadFlag, c.has_logo_data, error) &&
      ReadKey(value, "channelType", kRequired, ReadText, c.channel_type, error) &&
      ReadKey(value, "remoteControlKeyId", kOptional, ReadInt32, c.remote_control_key_id, error) &&
      ReadKey(value, "channelTypeId", kOptional, ReadInt32, c.channel_type_id, error) &&
      ReadKey(value, "channel", kOptional, ReadText, c.channel, error) &&
      ReadKey(value, "type", kOptional, ReadInt32, c.type, error);
  if (!ok) return std::nullopt;
  return c;
}

// The top level is walked as the library iterates it: null gives nothing, an
// array its elements, an object its member values by key, a scalar itself.
template <typename DecodeElement>
std::optional<std::vector<Channel>> DecodeList(const json& value, DecodeElement decode,
                                               std::string& error) {
  std::vector<Channel> channels;
  std::size_t index = 0;
  for (auto it = value.begin(); it != value.end(); ++it, ++index) {
    std::string why;
    auto channel = decode(*it, why);
    if (!channel) {
      if (value.is_object()) {
        error = "member \"" + it.key() + "\": " + why;
      } else if (value.is_array()) {
        error = "element " + std::to_string(index) + ": " + why;
      } else {
        error = "top level: " + why;
      }
      return std::nullopt;
    }
    channels.push_back(std::move(*channel));
  }
  return channels;
}

}  // namespace

std::optional<ServerConfig> DecodeServerConfig(const json& value, std::string& error) {
  if (!RequireObject(value, error)) return std::nullopt;
  ServerConfig config;
  constexpr auto kRequired = Presence::Required;
  const char* live_key =
      value.contains("enableLiveStreaming") ? "enableLiveStreaming" : "isEnableTSLiveStream";
  if (value.contains(live_key) &&
      !ReadKey(value, live_key, kRequired, ReadBoolean, config.enable_live_streaming, error)) {
    return std::nullopt;
  }
  const auto broadcast = value.find("broadcast");
  if (broadcast == value.end()) {
    error = "key \"broadcast\" is missing";
    return std::nullopt;
  }
  std::string why;
  Broadcast& b = config.broadcast;
  const bool ok = RequireObject(*broadcast, why) &&
                  ReadKey(*broadcast, "GR", kRequired, ReadBoolean, b.gr, why) &&
                  ReadKey(*broadcast, "BS", kRequired, ReadBoolean, b.bs, why) &&
                  ReadKey(*broadcast, "CS", kRequired, ReadBoolean, b.cs, why) &&
                  ReadKey(*broadcast, "SKY", kRequired, ReadBoolean, b.sky, why);
  if (!ok) {
    error = "key \"broadcast\": " + why;
    return std::nullopt;
  }
  return config;
}

std::optional<std::vector<Channel>> DecodeChannelList(const json& value, std::string& error) {
  return DecodeList(value, DecodeChannel, error);
}

std::optional<std::vector<Channel>> DecodeBroadcastingList(const json& value, std::string& error) {
  return DecodeList(
      value,
      [](const json& element, std::string& why) -> std::optional<Channel> {
        if (!RequireObject(element, why)) return std::nullopt;
        const auto channel = element.find("channel");
        if (channel == element.end()) {
          why = "key \"channel\" is missing";
          return std::nullopt;
        }
        std::string inner;
        auto decoded = DecodeChannel(*channel, inner);
        if (!decoded) why = "key \"channel\": " + inner;
        return decoded;
      },
      error);
}

}  // namespace server_api
