#include "config/reconnect_reader.h"

#include <cstdint>

#include "config/yaml_values.h"

namespace config::yaml {
namespace {

constexpr char kMaxAttempts[] = "maxAttempts";
constexpr char kInterval[] = "intervalMs";
constexpr char kStallTimeout[] = "stallTimeoutMs";

constexpr IntegerBounds kMaxAttemptsBounds{0};
// Against a server that is gone, shorter waits only fill the log and the
// network with attempts that cannot succeed.
constexpr IntegerBounds kIntervalBounds{50};
// Shorter than a second, the ordinary gaps of a healthy stream already count
// as breaks and the stream reconnects without end.
constexpr IntegerBounds kStallTimeoutBounds{1000};

}  // namespace

std::optional<ReconnectSettings> ReadReconnect(const YAML::Node& node) {
  if (!IsMappingOfKnownKeys(node, "reconnect", {kMaxAttempts, kInterval, kStallTimeout})) {
    return std::nullopt;
  }
  const ReconnectSettings defaults;
  std::int32_t max_attempts = defaults.max_attempts;
  auto interval_ms = static_cast<std::int32_t>(defaults.interval.count());
  auto stall_timeout_ms = static_cast<std::int32_t>(defaults.stall_timeout.count());
  if (!ReadBoundedKey(node, "reconnect", kMaxAttempts, kMaxAttemptsBounds, max_attempts) ||
      !ReadBoundedKey(node, "reconnect", kInterval, kIntervalBounds, interval_ms) ||
      !ReadBoundedKey(node, "reconnect", kStallTimeout, kStallTimeoutBounds, stall_timeout_ms)) {
    return std::nullopt;
  }
  return ReconnectSettings{max_attempts, std::chrono::milliseconds(interval_ms),
                           std::chrono::milliseconds(stall_timeout_ms)};
}

}  // namespace config::yaml
