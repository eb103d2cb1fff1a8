#include "channel_cache/utc_time.h"

#include <cstdio>

namespace channel_cache {

std::string UtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // The system clock counts UTC without leap seconds, so the calendar needs
  // no time-zone data (which MinGW's standard library does not have).
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  char text[kUtcTimeLength + 8];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

bool IsUtcTime(std::string_view text) {
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kPattern.size()) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool digit = text[at] >= '0' && text[at] <= '9';
    if (kPattern[at] == 'd' ? !digit : text[at] != kPattern[at]) return false;
  }
  return true;
}

}  // namespace channel_cache
