#include "wake/magic_packet.h"

#include <cstdio>

#include "log/log.h"
#include "platform/platform.h"

namespace wake {

std::array<std::uint8_t, kMagicPacketSize> MagicPacket(const std::array<std::uint8_t, 6>& mac) {
  std::array<std::uint8_t, kMagicPacketSize> packet{};
  for (std::size_t i = 0; i < 6; ++i) packet[i] = 0xFF;
  // Byte 6 is mac[0], byte 13 is mac[(13 - 6) % 6] = mac[1], and the last, byte 101, is mac[5].
  for (std::size_t i = 6; i < packet.size(); ++i) packet[i] = mac[(i - 6) % mac.size()];
  return packet;
}

std::string MacText(const std::array<std::uint8_t, 6>& mac) {
  // Six digit pairs, five colons and the terminating null: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::string Ipv4Text(const std::array<std::uint8_t, 4>& address) {
  // Fits the longest address, 15 characters, and its null.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
  return text;
}

bool SendMagicPacket(const config::WakeOnLanSettings& settings) {
  const auto packet = MagicPacket(settings.mac_address);
  const std::string mac = MacText(settings.mac_address);
  const std::string address = Ipv4Text(settings.broadcast_address);
  const auto failure = platform::SendUdpDatagram(settings.broadcast_address, settings.port,
                                                 packet.data(), packet.size());
  if (failure) {
    LogError("Wake-on-LAN: magic packet for %s to %s:%d not sent: %s", mac.c_str(), address.c_str(),
             settings.port, failure->c_str());
    return false;
  }
  LogInfo("Wake-on-LAN: magic packet for %s sent to %s:%d", mac.c_str(), address.c_str(),
          settings.port);
  return true;
}

}  // namespace wake
