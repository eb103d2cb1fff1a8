#include "config/reconnect_reader.h"

#include <cstdint>

#include "config/yaml_values.h"

namespace config::yaml {
namespace {

constexpr char kMaxAttempts[] = "maxAttempts";
constexpr char kInterval[] = "intervalMs";
constexpr char kStallTimeout[] = "stallTimeoutMs";
constexpr char kMaxOutage[] = "maxOutageSeconds";

constexpr IntegerBounds kMaxAttemptsBounds{0};
// Against a server that is gone, shorter waits only fill the log and the
// network with attempts that cannot succeed.
constexpr IntegerBounds kIntervalBounds{50};
// Shorter than a second, the ordinary gaps of a healthy stream already count
// as breaks and the stream reconnects without end.
constexpr IntegerBounds kStallTimeoutBounds{1000};
// A day: longer than any restart of a home server, short enough that a typing
// slip cannot keep a dead stream asking for ever.
constexpr IntegerBounds kMaxOutageBounds{1, 86400};

}  // namespace

std::optional<ReconnectSettings> ReadReconnect(const YAML::Node& node) {
  if (!IsMappingOfKnownKeys(node, "reconnect",
                            {kMaxAttempts, kInterval, kStallTimeout, kMaxOutage})) {
    return std::nullopt;
  }
  const ReconnectSettings defaults;
  std::int32_t max_attempts = defaults.max_attempts.value_or(0);
  auto interval_ms = static_cast<std::int32_t>(defaults.interval.count());
  auto stall_timeout_ms = static_cast<std::int32_t>(defaults.stall_timeout.count());
  std::int32_t max_outage_s = 0;
  if (!ReadBoundedKey(node, "reconnect", kMaxAttempts, kMaxAttemptsBounds, max_attempts) ||
      !ReadBoundedKey(node, "reconnect", kInterval, kIntervalBounds, interval_ms) ||
      !ReadBoundedKey(node, "reconnect", kStallTimeout, kStallTimeoutBounds, stall_timeout_ms) ||
      !ReadBoundedKey(node, "reconnect", kMaxOutage, kMaxOutageBounds, max_outage_s)) {
    return std::nullopt;
  }
  ReconnectSettings settings{max_attempts, std::chrono::milliseconds(interval_ms),
                             std::chrono::milliseconds(stall_timeout_ms), std::nullopt};
  if (node[kMaxOutage]) {
    settings.max_outage = std::chrono::seconds(max_outage_s);
    // A budget without a count of attempts: the budget alone bounds a break.
    if (!node[kMaxAttempts]) settings.max_attempts.reset();
  }
  return settings;
}

}  // namespace config::yaml
