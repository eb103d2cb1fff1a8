#include <charconv>
#include <cstring>

#include "stderr_tap.h"

namespace host {
namespace {

constexpr std::string_view kReconnect = "StreamLoader::Reconnect(): ";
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

void ReconnectLog::OnLine(std::string_view line) {
  const std::size_t at = line.find(kReconnect);
  if (at == std::string_view::npos) return;
  const std::string_view text = line.substr(at + kReconnect.size());
  if (text.starts_with("stream interrupted (")) {
    // The reason in the parentheses is free text; the byte count follows the last ") after ".
    constexpr std::string_view kAfter = ") after ";
    const std::size_t after = text.rfind(kAfter);
    const auto bytes = after == std::string_view::npos
                           ? std::nullopt
                           : NumberAt<std::uint64_t>(text, after + kAfter.size());
    if (!bytes) return;
    ++tally_.breaks;
    kept_bytes_ += *bytes - *bytes % kPacketSize;
    tally_.seams.push_back(kept_bytes_);
  } else if (text.starts_with("resumed after ")) {
    if (const auto ms = NumberAt<std::int64_t>(text, std::strlen("resumed after "))) {
      ++tally_.resumptions;
      tally_.gap_ms += *ms;
    }
  } else if (text.starts_with("gave up after ")) {
    tally_.gave_up = NumberAt<int>(text, std::strlen("gave up after "));
  } else if (text.starts_with("attempt ") && text.find(" failed: ") != std::string_view::npos) {
    ++tally_.failed_attempts;
  }
}

}  // namespace host
