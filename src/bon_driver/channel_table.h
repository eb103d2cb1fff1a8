#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server_api/velkaro_api.h"

namespace bon_driver {

// The server's channels as a host numbers them: tuning spaces in the order in
// which their channel type first appears in the server's list, and a space's
// channels by position. A space runs from its first channel to the first
// channel of the next space, whatever their types: for the types GR, BS, GR,
// CS the spaces are GR (1 channel), BS (the BS and the second GR channel) and
// CS. Hosts store channels as (space, position), so the rule must not change
// once users rely on it.
class ChannelTable {
 public:
  ChannelTable() = default;
  explicit ChannelTable(std::vector<server_api::Channel> channels);

  bool empty() const { return channels_.empty(); }
  std::size_t SpaceCount() const { return spaces_.size(); }
  // Null when out of range.
  const std::string* SpaceName(std::size_t space) const;
  const server_api::Channel* Find(std::size_t space, std::size_t channel) const;

 private:
  struct Space {
    std::string name;
    std::size_t first = 0;  // index into channels_
    std::size_t end = 0;    // one past its last channel
  };

  std::vector<server_api::Channel> channels_;
  std::vector<Space> spaces_;
};

}  // namespace bon_driver
