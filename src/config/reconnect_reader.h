#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>

#include "config/config.h"

namespace config::yaml {

// Reads the value of the `reconnect` key: a mapping of the optional keys
// maxAttempts (at least 0), intervalMs (at least 50) and stallTimeoutMs (at
// least 1000), each a signed 32-bit integer. A value that is not such a
// mapping, a key it does not know or repeats, or a value that is no integer or
// lies below its bound is logged, naming the key, and gives nothing.
std::optional<ReconnectSettings> ReadReconnect(const YAML::Node& node);

}  // namespace config::yaml
