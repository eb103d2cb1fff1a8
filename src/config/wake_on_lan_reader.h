#pragma once

#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"

namespace config::yaml {

// Reads the value of the `wakeOnLan` key: a mapping with the required key
// macAddress and the optional keys broadcastAddress, port and waitSeconds. A
// value that is not such a mapping, a key it does not know or repeats, a
// malformed address, or a value that is no integer or lies out of range is
// logged, naming the key, and gives nothing.
std::optional<WakeOnLanSettings> ReadWakeOnLan(const YAML::Node& node);

// Six pairs of hexadecimal digits, all separated by ':' or all by '-'.
std::optional<std::array<std::uint8_t, 6>> ParseMacAddress(const std::string& text);
// Four decimal numbers 0 to 255 separated by '.', nothing else: no name is
// ever looked up for a broadcast.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4Address(const std::string& text);

}  // namespace config::yaml
