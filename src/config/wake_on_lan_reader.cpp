/*
 * Checks a wake-up mapping key by key and builds the settings from it, giving nothing at the first
 * fault. The two address parsers log nothing themselves; the reader logs for them, with the quoted
 * value and the rule. An absent optional key leaves the default that WakeOnLanSettings starts
 * with.
 */
#include "config/wake_on_lan_reader.h"

#include <cstddef>
#include <limits>
#include <string_view>

#include "config/yaml_values.h"
#include "log/log.h"

namespace config::yaml {
namespace {

// Creation waits this long for a sleeping server; more than an hour is no
// wake-up any more but a host frozen by a typing slip.
constexpr IntegerBounds kWaitSecondsBounds{0, 3600};
constexpr IntegerBounds kPortBounds{1, std::numeric_limits<std::uint16_t>::max()};

constexpr char kMacRule[] = "six hexadecimal pairs separated by ':' or '-'";
constexpr char kBroadcastRule[] = "an IPv4 address such as 255.255.255.255";

// The value of one digit, or -1, which no digit yields, so a caller need only test the sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::array<std::uint8_t, 6>> ParseMacAddress(const std::string& text) {
  // "00:11:22:33:44:55": 6 pairs and 5 separators.
  if (text.size() != 17) return std::nullopt;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // Pairs start three characters apart: the last, i = 5, is at 15, and its second digit at 16 is
    // the end of the 17 characters.
    const std::size_t at = i * 3;
    if (i > 0 && text[at - 1] != separator) return std::nullopt;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a5" gives 10 * 16 + 5 = 165; two digits reach at most 255, so the cast loses nothing.
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return mac;
}

std::optional<std::array<std::uint8_t, 4>> ParseIpv4Address(const std::string& text) {
  std::array<std::uint8_t, 4> address{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < address.size(); ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    int value = 0;
    std::size_t digits = 0;
    // Stopping after three digits keeps value at 999 or less; a fourth digit then fails the check
    // for '.' or for the end. Leading zeros stay decimal, so "010" is 10.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    address[part] = static_cast<std::uint8_t>(value);
  }
  // Refuses anything after the fourth number, such as the ".5" of "1.2.3.4.5" or a trailing space.
  if (at != text.size()) return std::nullopt;
  return address;
}

std::optional<WakeOnLanSettings> ReadWakeOnLan(const YAML::Node& node) {
  if (!IsMappingOfKnownKeys(node, "wakeOnLan",
                            {"macAddress", "broadcastAddress", "port", "waitSeconds"})) {
    return std::nullopt;
  }

  WakeOnLanSettings settings;
  const YAML::Node mac_node = node["macAddress"];
  if (!mac_node) {
    LogError("Missing wakeOnLan.macAddress field in config file");
    return std::nullopt;
  }
  const auto mac_text = ReadKeyText(mac_node, "wakeOnLan.macAddress", kMacRule);
  if (!mac_text) return std::nullopt;
  // A null arrives here as the text "null" and is refused for its length.
  const auto mac = ParseMacAddress(*mac_text);
  if (!mac) {
    LogIncorrectValue("wakeOnLan.macAddress", Quote(mac_node), kMacRule);
    return std::nullopt;
  }
  settings.mac_address = *mac;

  if (const YAML::Node address_node = node["broadcastAddress"]) {
    const auto address_text =
        ReadKeyText(address_node, "wakeOnLan.broadcastAddress", kBroadcastRule);
    if (!address_text) return std::nullopt;
    const auto address = ParseIpv4Address(*address_text);
    if (!address) {
      LogIncorrectValue("wakeOnLan.broadcastAddress", Quote(address_node), kBroadcastRule);
      return std::nullopt;
    }
    settings.broadcast_address = *address;
  }

  // ReadBoundedKey writes 32-bit integers, so both values pass through locals. They start from the
  // defaults, which an absent key leaves untouched.
  std::int32_t port = settings.port;
  auto wait_seconds = static_cast<std::int32_t>(settings.wait.count());
  if (!ReadBoundedKey(node, "wakeOnLan", "port", kPortBounds, port) ||
      !ReadBoundedKey(node, "wakeOnLan", "waitSeconds", kWaitSecondsBounds, wait_seconds)) {
    return std::nullopt;
  }
  // A port that was read lies within kPortBounds and so fits 16 bits.
  settings.port = static_cast<std::uint16_t>(port);
  settings.wait = std::chrono::seconds(wait_seconds);
  return settings;
}

}  // namespace config::yaml
