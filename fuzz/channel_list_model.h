#pragma once

// The channel lists read plainly from the parsed tree: the model the decoder
// is held to. Written to be obviously right, not fast.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server_api/velkaro_api.h"

namespace velkaro_fuzz {

using json = nlohmann::json;

// Truncated toward zero, when that fits the type.
template <typename Int>
std::optional<Int> Truncated(double number) {
  const double limit = std::ldexp(1.0, sizeof(Int) * 8 - 1);
  const double truncated = std::trunc(number);
  if (!(truncated >= -limit && truncated < limit)) return std::nullopt;
  return static_cast<Int>(truncated);
}

// Any integer (past int64 wrapped), or a float in range.
inline std::optional<std::int64_t> ModelInt64(const json& value) {
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return Truncated<std::int64_t>(value.get<double>());
  return std::nullopt;
}

// The same with the low 32 bits of an integer, and booleans as 0 and 1.
inline std::optional<std::int32_t> ModelInt32(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_float()) return Truncated<std::int32_t>(value.get<double>());
  if (const auto number = ModelInt64(value)) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
  }
  return std::nullopt;
}

inline std::optional<bool> ModelFlag(const json& value) {
  const auto number = ModelInt32(value);
  if (!number) return std::nullopt;
  return *number != 0;
}

inline std::optional<std::string> ModelText(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A required key must be there and read; an optional one absent or null keeps the default.
template <typename Field, typename Read>
bool ModelKey(const json& object, const char* key, bool required, Read read, Field& field) {
  const auto found = object.find(key);
  if (found == object.end() || (!required && found->is_null())) return !required;
  const auto value = read(*found);
  if (value) field = *value;
  return value.has_value();
}

inline std::optional<server_api::Channel> ModelChannel(const json& value) {
  if (!value.is_object()) return std::nullopt;
  server_api::Channel c;
  const bool ok =
      ModelKey(value, "id", true, ModelInt64, c.id) &&
      ModelKey(value, "serviceId", true, ModelInt32, c.service_id) &&
      ModelKey(value, "networkId", true, ModelInt32, c.network_id) &&
      ModelKey(value, "name", true, ModelText, c.name) &&
      ModelKey(value, "hasLogoData", true, ModelFlag, c.has_logo_data) &&
      ModelKey(value, "channelType", true, ModelText, c.channel_type) &&
      ModelKey(value, "remoteControlKeyId", false, ModelInt32, c.remote_control_key_id) &&
      ModelKey(value, "channelTypeId", false, ModelInt32, c.channel_type_id) &&
      ModelKey(value, "channel", false, ModelText, c.channel) &&
      ModelKey(value, "type", false, ModelInt32, c.type);
  if (!ok) return std::nullopt;
  return c;
}

// Null is no channels; an array gives its elements, an object its member
// values in key order (the tree keeps a repeated key's last value); any other
// top level fails. A broadcasting element holds its channel under "channel".
inline std::optional<std::vector<server_api::Channel>> ModelList(const json& value,
                                                                 bool broadcasting) {
  std::vector<server_api::Channel> channels;
  if (value.is_null()) return channels;
  if (!value.is_array() && !value.is_object()) return std::nullopt;
  for (const json& element : value) {
    if (broadcasting && !(element.is_object() && element.contains("channel"))) return std::nullopt;
    auto channel = ModelChannel(broadcasting ? element["channel"] : element);
    if (!channel) return std::nullopt;
    channels.push_back(std::move(*channel));
  }
  return channels;
}

}  // namespace velkaro_fuzz
