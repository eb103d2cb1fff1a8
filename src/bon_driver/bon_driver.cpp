// Construction with channel initialization, OpenTuner, CloseTuner, Release.
#include "bon_driver/bon_driver.h"

#include <utility>

#include "channel_cache/cache_origin.h"
#include "log/log.h"

namespace bon_driver {

namespace {

// Loaded settings always hold these two; the factory only builds objects then.
server_api::VelkaroAPI MakeApi(const config::Config& config, const http::RequestOptions& options) {
  return server_api::VelkaroAPI(config.GetBaseUrl().value_or(""),
                                config.GetApiVersion().value_or(config::ApiVersion::V2), options,
                                config.GetWakeOnLan());
}

std::optional<channel_cache::ChannelCache> MakeCache(const config::Config& config,
                                                     std::filesystem::path path) {
  if (!config.GetChannelCache()) return std::nullopt;
  return channel_cache::ChannelCache(std::move(path), channel_cache::OriginOf(config));
}

}  // namespace

BonDriver::BonDriver(const config::Config& config, const std::string& library_name,
                     std::filesystem::path cache_path)
    : config_(config),
      request_options_(server_api::RequestOptionsFrom(config)),
      api_(MakeApi(config, request_options_)),
      cache_(MakeCache(config, std::move(cache_path))) {
  LogInfo("%s(): library %s", "BonDriver::BonDriver", library_name.c_str());
  FillHostStruct();
  InitializeChannels();
}

BonDriver::~BonDriver() {
  LogInfo("%s()", "BonDriver::~BonDriver");
  bool has_loader = false;
  {
    std::lock_guard lock(loader_mutex_);
    released_ = true;
    has_loader = stream_loader_ != nullptr;
  }
  // Also ends a SetChannel of another thread that waits for its answer.
  if (has_loader) CloseTuner();
  {
    std::unique_lock lock(calls_mutex_);
    calls_done_.wait(lock, [this] { return waiting_calls_ == 0; });
  }
  ReleaseLastBlock();
}

BonDriver::WaitingCall::WaitingCall(BonDriver& driver) : driver_(driver) {
  std::lock_guard lock(driver_.calls_mutex_);
  ++driver_.waiting_calls_;
}

BonDriver::WaitingCall::~WaitingCall() {
  // Notified under the lock: once it is let go, the object may be gone.
  std::lock_guard lock(driver_.calls_mutex_);
  --driver_.waiting_calls_;
  driver_.calls_done_.notify_all();
}

std::vector<std::string> BonDriver::ServerUrls() const {
  std::vector<std::string> servers{config_.GetBaseUrl().value_or("")};
  for (const std::string& fallback : config_.GetFallbackUrls()) servers.push_back(fallback);
  return servers;
}

void BonDriver::InitializeChannels() {
  // The first server in order that gives its channels gives the list. Each
  // has a bound of its own: a silent baseURL must not leave a fallback none.
  const std::vector<std::string> servers = ServerUrls();
  bool unanswered = true;  // no server answered at all, not even with a refusal
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // The magic packet wakes baseURL's machine only.
    std::optional<server_api::VelkaroAPI> fallback;
    if (i > 0) fallback.emplace(servers[i], api_.api_version(), request_options_);
    server_api::VelkaroAPI& api = fallback ? *fallback : api_;
    // One bound for all the queries: the host waits inside CreateBonDriver. A
    // server that turns out to be asleep gets its wake-up time on top.
    api.SetDeadline(server_api::VelkaroAPI::Clock::now() + server_api::kCreationBound);
    if (auto answers = AskServer(api)) {
      if (i > 0) {
        LogInfo(
            "BonDriver::BonDriver(): channels from %s, fallback %u: the servers before it "
            "gave none",
            http::MaskUrlCredentials(servers[i]).c_str(), static_cast<unsigned>(i));
      }
      if (cache_) cache_->Keep(answers->config, answers->channels);
      TakeChannels(answers->config, std::move(answers->channels));
      return;
    }
    unanswered = unanswered && api.LastQueryUnanswered();
  }
  // A server that answered with a refusal or a body that is no list meant it;
  // only servers that are off, still booting or out of reach are stood in for.
  if (!cache_ || !unanswered) return;
  auto kept = cache_->Recall();
  if (!kept) return;
  LogInfo("channel list from the cache of %s: the server did not answer", kept->written.c_str());
  TakeChannels(kept->config, std::move(kept->channels));
}

std::optional<BonDriver::ServerAnswers> BonDriver::AskServer(server_api::VelkaroAPI& api) {
  const auto server_config = api.GetConfig();
  if (!server_config) {
    LogError("VelkaroAPI::GetConfig() failed");
    return std::nullopt;
  }
  if (!server_config->enable_live_streaming) LogError("config->enable_live_streaming is false");

  const bool show_inactive = config_.GetShowInactiveServices().value_or(false);
  auto channels = show_inactive ? api.GetChannels() : api.GetBroadcasting();
  if (!channels) {
    LogError(show_inactive ? "VelkaroAPI::GetChannels() failed"
                           : "VelkaroAPI::GetBroadcasting() failed");
    return std::nullopt;
  }
  return ServerAnswers{*server_config, std::move(*channels)};
}

void BonDriver::TakeChannels(const server_api::ServerConfig& config,
                             std::vector<server_api::Channel> channels) {
  server_config_ = config;
  channels_ = ChannelTable(std::move(channels));
  channels_initialized_ = true;
}

BOOL BonDriver::DoOpenTuner() {
  LogInfo("%s()", "BonDriver::OpenTuner");
  if (!channels_initialized_) {
    LogError("OpenTuner() failed caused by the failure of initializing channels");
    return FALSE;
  }
  if (!server_config_.enable_live_streaming) {
    LogError("config->enable_live_streaming is false, OpenTuner() failed");
    return FALSE;
  }
  if (channels_.empty()) {
    LogError("Get channels failed or channel list is empty, OpenTuner() failed");
    return FALSE;
  }
  return TRUE;
}

void BonDriver::DoCloseTuner() {
  LogInfo("%s()", "BonDriver::CloseTuner");
  std::shared_ptr<stream_loader::StreamLoader> loader;
  {
    std::lock_guard lock(loader_mutex_);
    loader = std::exchange(stream_loader_, nullptr);
    current_space_index_ = 0;
    current_channel_index_ = 0;
  }
  if (loader) {
    // Abort joins the transfer thread and closes the buffer, which releases a
    // reader of another thread and a SetChannel waiting for the answer; each
    // drops its own reference when done.
    if (loader->IsActive()) loader->Abort();
    loader.reset();
  }
}

BOOL BonDriver::DoIsTunerOpening() {
  const auto loader = CurrentLoader();
  return loader && loader->IsActive() ? TRUE : FALSE;
}

std::shared_ptr<stream_loader::StreamLoader> BonDriver::CurrentLoader() {
  std::lock_guard lock(loader_mutex_);
  return stream_loader_;
}

}  // namespace bon_driver
