#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_api/velkaro_api.h"

namespace server_api {

// Deep enough for any server record, shallow enough that no body can make the
// parsed value (or whatever walks it) exhaust the host thread's stack.
inline constexpr int kMaxJsonDepth = 256;

// The value types nlohmann's event parser hands to an event handler.
struct JsonEventTypes {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
};

// Each returns no value on failure and then says in error what did not decode.
// None throws for anything a body can hold.
std::optional<nlohmann::json> ParseJsonText(std::string_view body, std::string& error);
std::optional<ServerConfig> DecodeServerConfig(const nlohmann::json& value, std::string& error);
std::optional<std::vector<Channel>> DecodeChannelList(const nlohmann::json& value,
                                                      std::string& error);
std::optional<std::vector<Channel>> DecodeBroadcastingList(const nlohmann::json& value,
                                                           std::string& error);

}  // namespace server_api
