// Tuning spaces, channel names and channel selection.
#include <mutex>
#include <utility>

#include "bon_driver/bon_driver.h"
#include "log/log.h"
#include "platform/platform.h"

namespace bon_driver {

// Converts before taking the lock, so a conversion that throws leaves the previous text intact.
// The returned pointer refers to text_ itself and lasts only until the next Assign on this buffer.
const BonDriverChar* BonDriver::TextBuffer::Assign(const std::string& utf8) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8.c_str());
  std::lock_guard lock(mutex_);
  text_.assign(wide.begin(), wide.end());
  return text_.c_str();
}

const BonDriverChar* BonDriver::DoEnumTuningSpace(DWORD dwSpace) {
  const std::string* name = channels_.SpaceName(dwSpace);
  return name != nullptr ? space_name_text_.Assign(*name) : nullptr;
}

const BonDriverChar* BonDriver::DoEnumChannelName(DWORD dwSpace, DWORD dwChannel) {
  const server_api::Channel* channel = channels_.Find(dwSpace, dwChannel);
  return channel != nullptr ? channel_name_text_.Assign(channel->name) : nullptr;
}

BOOL BonDriver::DoSetChannel(DWORD dwSpace, DWORD dwChannel) {
  LogInfo("BonDriver::SetChannel(): dwSpace = %u, dwChannel = %u", static_cast<unsigned>(dwSpace),
          static_cast<unsigned>(dwChannel));
  const server_api::Channel* channel = channels_.Find(dwSpace, dwChannel);
  if (channel == nullptr) return FALSE;

  // The old stream goes first: a server with few tuners needs its tuner back.
  if (CurrentLoader()) CloseTuner();

  auto loader = std::make_shared<stream_loader::StreamLoader>(
      kBlockSize,
      stream_loader::BlocksFor(config_.GetBufferBytes().value_or(0), kBlockSize, kQueueBlocks),
      kReserveBlocks, config_.GetReconnect(), config_.GetWakeOnLan());
  const std::string path =
      api_.GetLiveStreamPath(channel->id, config_.GetMpegTsStreamingMode().value_or(0));
  std::vector<std::string> urls;
  for (const std::string& server : ServerUrls()) urls.push_back(server + path);
  loader->Open(std::move(urls), request_options_);

  std::shared_ptr<stream_loader::StreamLoader> replaced;
  {
    std::lock_guard lock(loader_mutex_);
    if (released_) return FALSE;  // the loader aborts as it goes
    current_space_index_ = dwSpace;
    current_channel_index_ = dwChannel;
    // Another thread's SetChannel may have installed one since the close.
    replaced = std::exchange(stream_loader_, loader);
  }
  if (replaced && replaced->IsActive()) replaced->Abort();
  replaced.reset();
  return AwaitTuneAnswer(loader);
}

BOOL BonDriver::AwaitTuneAnswer(const std::shared_ptr<stream_loader::StreamLoader>& loader) {
  // Hosts act on this result: a refused tune that reads as TRUE leaves a
  // recorder waiting for a stream that never comes instead of moving on.
  const stream_loader::FirstAnswer answer = loader->WaitForFirstAnswer(kTuneAnswerBound);
  {
    std::lock_guard lock(loader_mutex_);
    if (stream_loader_ != loader) return FALSE;  // closed or replaced meanwhile
  }
  if (answer != stream_loader::FirstAnswer::Failed)
    return TRUE;  // Pending: a slow server's stream comes later
  // The loader logged why; the selection goes back to none.
  ForgetSelection(loader);
  return FALSE;
}

void BonDriver::ForgetSelection(const std::shared_ptr<stream_loader::StreamLoader>& loader) {
  std::shared_ptr<stream_loader::StreamLoader> forgotten;
  {
    std::lock_guard lock(loader_mutex_);
    if (stream_loader_ != loader) return;
    forgotten = std::exchange(stream_loader_, nullptr);
    current_space_index_ = 0;
    current_channel_index_ = 0;
  }
  if (forgotten->IsActive()) forgotten->Abort();
}

}  // namespace bon_driver
