#include "driver_line_log.h"

#include <charconv>
#include <cmath>

#include "error_code_text.h"
#include "stream_loader/reconnect_lines.h"

namespace host {
namespace {

constexpr std::string_view kReconnect = VELKARO_RECONNECT_LINE;
constexpr std::string_view kInterrupted = VELKARO_RECONNECT_INTERRUPTED;
constexpr std::string_view kResumed = VELKARO_RECONNECT_RESUMED;
constexpr std::string_view kGaveUp = VELKARO_RECONNECT_GAVE_UP;
constexpr std::string_view kAttempt = VELKARO_RECONNECT_ATTEMPT;
constexpr std::string_view kError = "] ERROR: ";
constexpr std::uint64_t kPacketSize = 188;

template <typename Number>
std::optional<Number> NumberAt(std::string_view text, std::size_t at) {
  if (at > text.size()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() + at) return std::nullopt;
  return value;
}

}  // namespace

void DriverLineLog::OnLine(std::string_view line) {
  if (const std::size_t at = line.find(kError); at != std::string_view::npos) {
    heard_.last_error = line.substr(at + kError.size());
    if (const auto code = ErrorCodeIn(heard_.last_error)) {
      heard_.last_error_code = code;
      ++heard_.coded_errors;
    }
  }
  if (const std::size_t at = line.find(kReconnect); at != std::string_view::npos) {
    OnReconnectLine(line.substr(at + kReconnect.size()));
  }
}

void DriverLineLog::OnReconnectLine(std::string_view text) {
  ReconnectTally& tally = heard_.reconnects;
  if (text.starts_with(kInterrupted)) {
    // The reason in the parentheses is free text; the byte count follows the last ") after ".
    constexpr std::string_view kAfter = VELKARO_RECONNECT_INTERRUPTED_AFTER;
    const std::size_t after = text.rfind(kAfter);
    const auto bytes = after == std::string_view::npos
                           ? std::nullopt
                           : NumberAt<std::uint64_t>(text, after + kAfter.size());
    if (!bytes) return;
    ++tally.breaks;
    tally.reconnecting = true;
    kept_bytes_ += *bytes - *bytes % kPacketSize;
    tally.seams.push_back(kept_bytes_);
  } else if (text.starts_with(kResumed)) {
    // "resumed after 182.4 s, 37 attempts"
    if (const auto seconds = NumberAt<double>(text, kResumed.size())) {
      ++tally.resumptions;
      tally.gap_ms += std::llround(*seconds * 1000);
      tally.reconnecting = false;
    }
  } else if (text.starts_with(kGaveUp)) {
    tally.gave_up = NumberAt<int>(text, kGaveUp.size());
    tally.reconnecting = false;
  } else if (text.starts_with(kAttempt) &&
             text.find(VELKARO_RECONNECT_ATTEMPT_FAILED) != std::string_view::npos) {
    ++tally.failed_attempts;
  }
}

}  // namespace host
