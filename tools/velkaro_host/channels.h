#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_kit/driver_library.h"

namespace host {

// Positions are 32-bit on every platform (DWORD is not), so they print alike.
struct ChannelEntry {
  std::uint32_t space = 0;
  std::uint32_t channel = 0;
  std::string space_name;  // UTF-8
  std::string name;        // UTF-8
};

struct TuningSpace {
  std::uint32_t index = 0;
  std::string name;
  std::vector<ChannelEntry> channels;
};

struct ChannelTable {
  std::string tuner_name;
  std::vector<TuningSpace> spaces;

  std::vector<ChannelEntry> All() const;
  std::optional<ChannelEntry> At(DWORD space, DWORD channel) const;
  // An exact name, else the one channel whose folded name contains the text.
  // Several candidates fill *candidates and give no result.
  std::optional<ChannelEntry> Find(const std::string& name,
                                   std::vector<ChannelEntry>* candidates) const;
};

// Walks the spaces and channels by index until the driver answers null, as
// hosts do; the driver's texts are copied at once because its next call may
// overwrite them.
ChannelTable EnumerateChannels(host_kit::DriverCalls& driver);

// "1/4" or "1,4".
std::optional<std::pair<DWORD, DWORD>> ParsePosition(const std::string& text);

}  // namespace host
