/*
 * Copies a driver's tuning spaces and channels into a table of UTF-8 texts, then picks a channel
 * out of it by position or by name. The table owns its strings, so lookups make no driver calls.
 * ParsePosition only reads the two numbers; whether they exist is decided in ChannelTable::At.
 */
#include "channels.h"

#include <charconv>

#include "text.h"

namespace host {
namespace {

// Guards against a driver that never answers null.
constexpr DWORD kMaxSpaces = 256;
// Counted within one space, not over the whole table.
constexpr DWORD kMaxChannels = 4096;

// The whole text must be a number: from_chars takes no sign or leading space, and stopping early,
// as in "4x", counts as failure.
std::optional<DWORD> ParseIndex(std::string_view text) {
  DWORD value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

ChannelTable EnumerateChannels(host_kit::DriverCalls& driver) {
  ChannelTable table;
  table.tuner_name = Utf16ToUtf8(driver.GetTunerName());
  for (DWORD s = 0; s < kMaxSpaces; ++s) {
    const char16_t* space_name = driver.EnumTuningSpace(s);
    if (space_name == nullptr) break;
    TuningSpace space{s, Utf16ToUtf8(space_name), {}};
    for (DWORD c = 0; c < kMaxChannels; ++c) {
      const char16_t* name = driver.EnumChannelName(s, c);
      if (name == nullptr) break;
      space.channels.push_back({s, c, space.name, Utf16ToUtf8(name)});
    }
    // Spaces and channels are appended in index order without gaps, so At can use the driver's
    // numbers as vector positions.
    table.spaces.push_back(std::move(space));
  }
  return table;
}

std::vector<ChannelEntry> ChannelTable::All() const {
  std::vector<ChannelEntry> all;
  for (const auto& space : spaces)
    all.insert(all.end(), space.channels.begin(), space.channels.end());
  return all;
}

std::optional<ChannelEntry> ChannelTable::At(DWORD space, DWORD channel) const {
  if (space >= spaces.size() || channel >= spaces[space].channels.size()) return std::nullopt;
  return spaces[space].channels[channel];
}

std::optional<ChannelEntry> ChannelTable::Find(const std::string& name,
                                               std::vector<ChannelEntry>* candidates) const {
  candidates->clear();
  for (const auto& entry : All()) {
    // An exact name wins even if longer names contain it; among equal names the first in table
    // order is taken.
    if (entry.name == name) return entry;
  }
  const std::string wanted = FoldForMatch(name);
  for (const auto& entry : All()) {
    if (FoldForMatch(entry.name).find(wanted) != std::string::npos) candidates->push_back(entry);
  }
  if (candidates->size() != 1) return std::nullopt;
  // This must be a copy, since clearing the list destroys the entry. A result always leaves
  // *candidates empty.
  const ChannelEntry found = candidates->front();
  candidates->clear();
  return found;
}

std::optional<std::pair<DWORD, DWORD>> ParsePosition(const std::string& text) {
  const auto split = text.find_first_of("/,");
  if (split == std::string::npos) return std::nullopt;
  const auto space = ParseIndex(std::string_view(text).substr(0, split));
  // "1/4/2" splits at the first slash, and "4/2" then fails in ParseIndex.
  const auto channel = ParseIndex(std::string_view(text).substr(split + 1));
  if (!space || !channel) return std::nullopt;
  return std::make_pair(*space, *channel);
}

}  // namespace host
