#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// What the driver's reconnection lines have said so far.
struct ReconnectTally {
  int breaks = 0;              // "stream interrupted" lines
  int resumptions = 0;         // "resumed after N ms" lines
  std::int64_t gap_ms = 0;     // their N summed: time without data
  int failed_attempts = 0;     // "attempt n of N failed" lines
  std::optional<int> gave_up;  // the attempts of a "gave up" line
  // Between a break and its resumption or give-up: the driver is still
  // trying, so a silence then is its waiting, not a stall.
  bool reconnecting = false;
  // Offsets in the delivered stream where the transfer after each break
  // begins: the broken transfers' bytes up to their last whole packet, since
  // the driver drops the torn rest.
  std::vector<std::uint64_t> seams;
};

// What the driver's lines have said so far, beyond its reconnections.
struct HeardLines {
  ReconnectTally reconnects;
  std::string last_error;              // the latest ERROR line's message; empty: none yet
  std::optional<int> last_error_code;  // the code of the latest ERROR line that had one
  int coded_errors = 0;                // ERROR lines with an error code so far
};

// Reads the lines a driver writes (see StreamLoader::Reconnect and the
// ERROR lines of every layer), one whole line at a time; lines of any other
// kind are passed over.
class DriverLineLog {
 public:
  void OnLine(std::string_view line);
  const HeardLines& heard() const { return heard_; }

 private:
  void OnReconnectLine(std::string_view text);

  HeardLines heard_;
  std::uint64_t kept_bytes_ = 0;  // delivered by the transfers before the current one
};

}  // namespace host
