#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace channel_cache {

// The time as UTC in ISO 8601 to the second, "2027-01-04T03:12:00Z": always
// 20 characters, which the cache's layout relies on.
inline constexpr std::size_t kUtcTimeLength = 20;
std::string UtcTime(std::chrono::system_clock::time_point time);

// Whether text has that form (digits where digits go; the values are not
// checked against the calendar).
bool IsUtcTime(std::string_view text);

}  // namespace channel_cache
