#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"

namespace wake {

inline constexpr std::size_t kMagicPacketSize = 6 + 16 * 6;

// Six bytes 0xFF, then the MAC address sixteen times: what a network card
// that sleeps with wake-up armed looks for in any frame it sees.
std::array<std::uint8_t, kMagicPacketSize> MagicPacket(const std::array<std::uint8_t, 6>& mac);

// "00:11:22:33:44:55" and "255.255.255.255", for log lines.
std::string MacText(const std::array<std::uint8_t, 6>& mac);
std::string Ipv4Text(const std::array<std::uint8_t, 4>& address);

// Sends one magic packet as the settings say and logs the outcome; true when sent.
bool SendMagicPacket(const config::WakeOnLanSettings& settings);

}  // namespace wake
