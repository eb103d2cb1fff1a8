#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>

#include "config/config.h"

namespace config_yaml {

// Reads the value of the `reconnect` key: a mapping of the optional keys
// maxAttempts, intervalMs and stallTimeoutMs, each a signed 32-bit integer
// with a lower bound. A value that is not such a mapping, a key it does not
// know or a number below its bound is logged and gives nothing; a number that
// does not convert throws as every other reading does.
std::optional<ReconnectSettings> ReadReconnect(const YAML::Node& node);

}  // namespace config_yaml
