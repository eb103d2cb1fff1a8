/*
 * Checks the reconnect mapping and builds ReconnectSettings from it. The key names are checked
 * first, then each number is read over its default and held against its lower bound, and the first
 * fault ends the reading with an empty result.
 */
#include "config/reconnect_reader.h"

#include <cstdint>
#include <string>

#include "config/yaml_values.h"
#include "log/log.h"

namespace config_yaml {
namespace {

// There is no upper bound here because ReadInt32 already limits the value to 32 bits.
struct BoundedKey {
  const char* name;
  std::int32_t minimum;
};

constexpr BoundedKey kMaxAttempts{"maxAttempts", 0};
// An interval of 0 is accepted and means no wait before an attempt.
constexpr BoundedKey kInterval{"intervalMs", 0};
// A stall bound of 0 would call every stream broken before its first byte.
constexpr BoundedKey kStallTimeout{"stallTimeoutMs", 1};

// Leaves value as it is when the key is absent, so the default stands.
bool ReadBounded(const YAML::Node& mapping, const BoundedKey& key, std::int32_t& value) {
  const YAML::Node node = mapping[key.name];
  if (!node) return true;
  const std::int32_t read = ReadInt32(node);
  if (read < key.minimum) {
    LogError("Incorrect reconnect.%s value: %d (must be at least %d)", key.name, read, key.minimum);
    return false;
  }
  // Stored only after the bound check, so a refused number never reaches the caller's variable.
  value = read;
  return true;
}

}  // namespace

std::optional<ReconnectSettings> ReadReconnect(const YAML::Node& node) {
  if (!IsMappingOfKnownKeys(node, "reconnect",
                            {kMaxAttempts.name, kInterval.name, kStallTimeout.name})) {
    return std::nullopt;
  }
  // The defaults come from the struct's own member values, so changing them in config.h is enough.
  const ReconnectSettings defaults;
  std::int32_t max_attempts = defaults.max_attempts;
  auto interval_ms = static_cast<std::int32_t>(defaults.interval.count());
  auto stall_timeout_ms = static_cast<std::int32_t>(defaults.stall_timeout.count());
  // The || chain stops at the first refused key, so one fault gives one log line.
  if (!ReadBounded(node, kMaxAttempts, max_attempts) ||
      !ReadBounded(node, kInterval, interval_ms) ||
      !ReadBounded(node, kStallTimeout, stall_timeout_ms)) {
    return std::nullopt;
  }
  return ReconnectSettings{max_attempts, std::chrono::milliseconds(interval_ms),
                           std::chrono::milliseconds(stall_timeout_ms)};
}

}  // namespace config_yaml
