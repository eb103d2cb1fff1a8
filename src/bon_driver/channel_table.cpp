/*
 * Cuts the channel list into contiguous index ranges once, at construction; lookups then only
 * check bounds and point into the table's own storage.
 */
#include "bon_driver/channel_table.h"

#include <algorithm>
#include <utility>

namespace bon_driver {

ChannelTable::ChannelTable(std::vector<server_api::Channel> channels)
    : channels_(std::move(channels)) {
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const std::string& type = channels_[i].channel_type;
    const bool seen = std::any_of(spaces_.begin(), spaces_.end(),
                                  [&type](const Space& space) { return space.name == type; });
    if (seen) continue;
    if (!spaces_.empty()) spaces_.back().end = i;
    // Runs to the list's end until a later new type cuts it: for GR, BS, GR, CS, BS starts as [1,
    // 4) and becomes [1, 3).
    spaces_.push_back({type, i, channels_.size()});
  }
}

const std::string* ChannelTable::SpaceName(std::size_t space) const {
  return space < spaces_.size() ? &spaces_[space].name : nullptr;
}

const server_api::Channel* ChannelTable::Find(std::size_t space, std::size_t channel) const {
  if (space >= spaces_.size()) return nullptr;
  const Space& found = spaces_[space];
  // Compares offsets because first + channel could wrap for a huge channel; end is always above
  // first.
  if (channel >= found.end - found.first) return nullptr;
  return &channels_[found.first + channel];
}

}  // namespace bon_driver
