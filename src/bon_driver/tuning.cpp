// Tuning spaces, channel names and channel selection.
#include <mutex>

#include "bon_driver/bon_driver.h"
#include "log/log.h"
#include "platform/platform.h"

// Converts before taking the lock, so a conversion that throws leaves the previous text intact.
// The returned pointer refers to text_ itself and lasts only until the next Assign on this buffer.
const BonDriverChar* BonDriver::TextBuffer::Assign(const std::string& utf8) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8.c_str());
  std::lock_guard lock(mutex_);
  text_.assign(wide.begin(), wide.end());
  return text_.c_str();
}

// With two spaces at offsets 0 and 5 and 8 channels in total, (1, 2) gives 7, while (0, 5) is
// refused because space 0 holds only 5.
std::int64_t BonDriver::FindChannel(DWORD space, DWORD channel) const {
  if (space >= space_names_.size()) return -1;
  const std::uint64_t begin = space_offsets_[space];
  if (space + 1 < space_offsets_.size() && channel >= space_offsets_[space + 1] - begin) return -1;
  // The last space has no next offset, so the channel count bounds it. The 64-bit sum cannot wrap:
  // host byte 12 arrives as channel 4294967295 and is still refused.
  const std::uint64_t index = begin + channel;
  if (index >= channels_.size()) return -1;
  return static_cast<std::int64_t>(index);
}

const BonDriverChar* BonDriver::DoEnumTuningSpace(DWORD dwSpace) {
  if (dwSpace >= space_names_.size()) return nullptr;
  return space_name_text_.Assign(space_names_[dwSpace]);
}

const BonDriverChar* BonDriver::DoEnumChannelName(DWORD dwSpace, DWORD dwChannel) {
  const std::int64_t index = FindChannel(dwSpace, dwChannel);
  if (index < 0) return nullptr;
  return channel_name_text_.Assign(channels_[static_cast<std::size_t>(index)].name);
}

BOOL BonDriver::DoSetChannel(DWORD dwSpace, DWORD dwChannel) {
  LogInfo("BonDriver::SetChannel(): dwSpace = %u, dwChannel = %u", static_cast<unsigned>(dwSpace),
          static_cast<unsigned>(dwChannel));
  const std::int64_t index = FindChannel(dwSpace, dwChannel);
  if (index < 0) return FALSE;

  // Runs after the range check, so an invalid selection leaves the running stream alone.
  if (CurrentLoader()) CloseTuner();

  const Channel& channel = channels_[static_cast<std::size_t>(index)];
  auto loader = std::make_shared<StreamLoader>(chunk_size_, 10, 3, config_.GetReconnect(),
                                               config_.GetWakeOnLan());
  const std::string path =
      api_.GetLiveStreamPath(channel.id, config_.GetMpegTsStreamingMode().value_or(0));
  loader->Open(config_.GetBaseUrl().value_or("") + path, request_options_);
  // Only a selection whose stream started becomes the current one.
  current_channel_ = channel;
  current_space_index_ = dwSpace;
  current_channel_index_ = dwChannel;
  // Locked only to publish the loader, so other threads do not wait on this mutex while Open runs.
  std::lock_guard lock(loader_mutex_);
  stream_loader_ = std::move(loader);
  return TRUE;
}
