#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"
#include "server_api/velkaro_api.h"

namespace server_api {

// Deep enough for any server record, shallow enough that no body can make the
// parsed value (or whatever walks it) exhaust the host thread's stack.
inline constexpr int kMaxJsonDepth = 256;

// Each says on failure what did not decode. None throws for anything a body
// can hold.
Expected<nlohmann::json> ParseJsonText(std::string_view body);
Expected<ServerConfig> DecodeServerConfig(const nlohmann::json& value);

}  // namespace server_api
