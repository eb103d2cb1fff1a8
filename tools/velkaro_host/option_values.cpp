/*
 * Builds the CLI11 checks that accept or refuse option values while the command line is read. Each
 * factory wraps a lambda that returns an empty text to accept a value and a message to refuse it;
 * where a parsing helper is used, it returns nothing for text it cannot read and the lambda words
 * the message. The value comes by reference, so a check can also rewrite it, as ByteCount does.
 */
#include "option_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "channels.h"
#include "host_kit/driver_library.h"

namespace host {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A validator whose message is empty when the text passes.
CLI::Validator Check(std::function<std::string(std::string&)> check) {
  return CLI::Validator(std::move(check), "");
}

std::optional<double> ParseSeconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "2s" leaves end on the "s" and is
  // refused. It also reads "inf" and "nan", which isfinite turns away.
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
  std::uint64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end == first) return std::nullopt;
  const std::string suffix(end, last);
  static const std::pair<const char*, std::uint64_t> kSuffixes[] = {
      {"", 1},         {"k", 1000},     {"M", 1000000},     {"G", 1000000000},
      {"Ki", 1 << 10}, {"Mi", 1 << 20}, {"Gi", 1ull << 30},
  };
  for (const auto& [name, factor] : kSuffixes) {
    if (suffix == name) {
      // Dividing first keeps the product from wrapping round: with "Gi" the largest count accepted
      // is 17179869183.
      if (value > UINT64_MAX / factor) return std::nullopt;
      return value * factor;
    }
  }
  return std::nullopt;
}

}  // namespace

CLI::Validator PositiveSeconds() {
  return Check([](std::string& text) -> std::string {
    if (ParseSeconds(text)) return {};
    return Quoted(text) + " is not a positive number of seconds";
  });
}

CLI::Validator ByteCount() {
  return Check([](std::string& text) -> std::string {
    const auto count = ParseByteCount(text);
    if (!count || *count == 0) return Quoted(text) + " is not a byte count like 2000000 or 20M";
    text = std::to_string(*count);
    return {};
  });
}

CLI::Validator ChannelPosition() {
  return Check([](std::string& text) -> std::string {
    if (ParsePosition(text)) return {};
    return Quoted(text) + " is not SPACE/CHANNEL, e.g. 0/3";
  });
}

CLI::Validator Index() {
  return Check([](std::string& text) -> std::string {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0)
      return {};
    return Quoted(text) + " is not an index (0, 1, 2 ...)";
  });
}

CLI::Validator ExistingFile() {
  return Check([](std::string& text) -> std::string {
    std::error_code error;
    const auto status = std::filesystem::status(host_kit::PathFromUtf8(text), error);
    // The overload taking an error code returns a status instead of throwing when the lookup
    // fails, so a missing file ends in this message.
    if (!std::filesystem::exists(status)) return "no such file: " + text;
    if (std::filesystem::is_directory(status)) return text + " is a folder, not a file";
    return {};
  });
}

}  // namespace host
