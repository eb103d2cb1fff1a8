#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bon_driver/IBonDriver.h"
#include "bon_driver/channel_table.h"
#include "bon_driver/tune_answer_bound.h"
#include "channel_cache/channel_cache.h"
#include "config/config.h"
#include "http/request_options.h"
#include "server_api/velkaro_api.h"
#include "stream_loader/block_buffer.h"
#include "stream_loader/block_size.h"
#include "stream_loader/stream_loader.h"

namespace bon_driver {

// The tuner object handed to the host: the server's channels as tuning spaces,
// and the selected channel's live stream through a StreamLoader. Each host
// operation runs its Do... counterpart with every exception caught, logged and
// turned into the operation's failure result (host_calls.cpp): an exception
// escaping into a host built by another compiler ends the host's process.
class BonDriver final : public IBonDriver2 {
 public:
  // Each stream's queue: at most this many blocks (about 0.6 s at 24 Mbit/s)
  // unless bufferMegabytes allows more, and the reserve of full blocks that is
  // delivered as soon as it is queued. The blocks a queue keeps for a host
  // that keeps up are these: a larger default would free and make blocks on
  // every turn.
  static constexpr std::size_t kQueueBlocks = stream_loader::kSteadyBlocks;
  static constexpr std::size_t kReserveBlocks = 3;

  // library_name: the library's own base name, which the first line names so
  // that renamed copies in one host can be told apart. cache_path: where the
  // channel list is kept when the settings ask for it (channelCache).
  BonDriver(const config::Config& config, const std::string& library_name,
            std::filesystem::path cache_path);
  BonDriver(const BonDriver&) = delete;
  BonDriver& operator=(const BonDriver&) = delete;

  // IBonDriver
  const BOOL OpenTuner(void) override;
  void CloseTuner(void) override;
  const BOOL SetChannel(const BYTE bCh) override;
  const float GetSignalLevel(void) override;
  const DWORD WaitTsStream(const DWORD dwTimeOut = 0) override;
  const DWORD GetReadyCount(void) override;
  const BOOL GetTsStream(BYTE* pDst, DWORD* pdwSize, DWORD* pdwRemain) override;
  const BOOL GetTsStream(BYTE** ppDst, DWORD* pdwSize, DWORD* pdwRemain) override;
  void PurgeTsStream(void) override;
  void Release(void) override;

  // IBonDriver2
  const BonDriverChar* GetTunerName(void) override;
  const BOOL IsTunerOpening(void) override;
  const BonDriverChar* EnumTuningSpace(const DWORD dwSpace) override;
  const BonDriverChar* EnumChannelName(const DWORD dwSpace, const DWORD dwChannel) override;
  const BOOL SetChannel(const DWORD dwSpace, const DWORD dwChannel) override;
  const DWORD GetCurSpace(void) override;
  const DWORD GetCurChannel(void) override;

  // The same operations for hosts that call no C++ object (host_struct.cpp).
  // Owned by this object: valid until Release.
  const STRUCT_IBONDRIVER* HostStruct() const { return &host_struct_; }

 private:
  // Only Release() destroys the object, as the host interface has no destructor.
  ~BonDriver();

  BOOL DoOpenTuner();
  void DoCloseTuner();
  float DoGetSignalLevel();
  DWORD DoWaitTsStream(DWORD timeout_ms);
  DWORD DoGetReadyCount();
  BOOL DoGetTsStream(BYTE* destination, DWORD* size, DWORD* remain);
  BOOL DoGetTsStream(BYTE** data, DWORD* size, DWORD* remain);
  BOOL DoIsTunerOpening();
  const BonDriverChar* DoEnumTuningSpace(DWORD space);
  const BonDriverChar* DoEnumChannelName(DWORD space, DWORD channel);
  BOOL DoSetChannel(DWORD space, DWORD channel);
  // The stream just opened for a selection: its first answer, and whether it
  // is still the current stream (a CloseTuner or another SetChannel from
  // another thread may have ended it meanwhile).
  BOOL AwaitTuneAnswer(const std::shared_ptr<stream_loader::StreamLoader>& loader);
  // Clears the selection when it is still loader's.
  void ForgetSelection(const std::shared_ptr<stream_loader::StreamLoader>& loader);

  // Counts a SetChannel that may wait, so Release on another thread waits for
  // it to leave before the object goes.
  class WaitingCall {
   public:
    explicit WaitingCall(BonDriver& driver);
    ~WaitingCall();
    WaitingCall(const WaitingCall&) = delete;
    WaitingCall& operator=(const WaitingCall&) = delete;

   private:
    BonDriver& driver_;
  };

  // What a creation asks the server for.
  struct ServerAnswers {
    server_api::ServerConfig config;
    std::vector<server_api::Channel> channels;
  };

  void FillHostStruct();
  void InitializeChannels();
  // Both answers, or nothing with the failure logged.
  std::optional<ServerAnswers> AskServer(server_api::VelkaroAPI& api);
  // baseURL, then the fallback servers, in order.
  std::vector<std::string> ServerUrls() const;
  void TakeChannels(const server_api::ServerConfig& config,
                    std::vector<server_api::Channel> channels);
  // The current loader, kept alive for the caller even if another thread
  // replaces or closes it meanwhile.
  std::shared_ptr<stream_loader::StreamLoader> CurrentLoader();
  // Lets go of the loader that kept the last handed-out block alive.
  void ReleaseLastBlock();

  const config::Config& config_;
  // Built once from the settings, for the queries and every stream.
  const http::RequestOptions request_options_;
  server_api::VelkaroAPI api_;
  // Absent unless the settings turn the cache on.
  const std::optional<channel_cache::ChannelCache> cache_;
  bool channels_initialized_ = false;
  server_api::ServerConfig server_config_;
  ChannelTable channels_;
  // Shared, not unique: a host thread inside a stream call keeps the loader
  // it started with while another thread changes the channel.
  std::shared_ptr<stream_loader::StreamLoader> stream_loader_;
  // Atomic: hosts ask for the current position from their status threads.
  std::atomic<DWORD> current_space_index_{0};
  std::atomic<DWORD> current_channel_index_{0};

  // The result of an enumeration call: the host reads it until its next call
  // of the same operation on this object. Each object has its own, so hosts
  // that run several tuners in one process never see one overwrite another's.
  class TextBuffer {
   public:
    const BonDriverChar* Assign(const std::string& utf8);

   private:
    std::mutex mutex_;  // guards text_
    std::basic_string<BonDriverChar> text_;
  };
  TextBuffer space_name_text_;
  TextBuffer channel_name_text_;

  // Guards stream_loader_, last_block_owner_ and released_, and the setting of
  // the two positions with them.
  std::mutex loader_mutex_;
  // Release has begun: a SetChannel still running on another thread installs
  // no new stream.
  bool released_ = false;
  // The loader whose block the pointer form handed out last: the host may use
  // that block until its next GetTsStream call, even across a channel change.
  std::shared_ptr<stream_loader::StreamLoader> last_block_owner_;

  STRUCT_IBONDRIVER host_struct_{};

  std::mutex calls_mutex_;  // guards waiting_calls_
  std::condition_variable calls_done_;
  int waiting_calls_ = 0;
};

}  // namespace bon_driver
