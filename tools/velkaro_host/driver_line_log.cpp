#include "driver_line_log.h"

#include <charconv>
#include <cstring>

#include "error_code_text.h"

namespace host {
namespace {

constexpr std::string_view kReconnect = "StreamLoader::Reconnect(): ";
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
  if (text.starts_with("stream interrupted (")) {
    // The reason in the parentheses is free text; the byte count follows the last ") after ".
    constexpr std::string_view kAfter = ") after ";
    const std::size_t after = text.rfind(kAfter);
    const auto bytes = after == std::string_view::npos
                           ? std::nullopt
                           : NumberAt<std::uint64_t>(text, after + kAfter.size());
    if (!bytes) return;
    ++tally.breaks;
    tally.reconnecting = true;
    kept_bytes_ += *bytes - *bytes % kPacketSize;
    tally.seams.push_back(kept_bytes_);
  } else if (text.starts_with("resumed after ")) {
    if (const auto ms = NumberAt<std::int64_t>(text, std::strlen("resumed after "))) {
      ++tally.resumptions;
      tally.gap_ms += *ms;
      tally.reconnecting = false;
    }
  } else if (text.starts_with("gave up after ")) {
    tally.gave_up = NumberAt<int>(text, std::strlen("gave up after "));
    tally.reconnecting = false;
  } else if (text.starts_with("attempt ") && text.find(" failed: ") != std::string_view::npos) {
    ++tally.failed_attempts;
  }
}

}  // namespace host
