#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server_api/velkaro_api.h"

namespace server_api {

// Deep enough for any server record, shallow enough that no body can make the
// parsed value (or whatever walks it) exhaust the host thread's stack.
inline constexpr int kMaxJsonDepth = 256;

// Each returns no value on failure and then says in error what did not decode.
// None throws for anything a body can hold.
std::optional<nlohmann::json> ParseJsonText(std::string_view body, std::string& error);
std::optional<ServerConfig> DecodeServerConfig(const nlohmann::json& value, std::string& error);

}  // namespace server_api
