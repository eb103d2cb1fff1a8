#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "http/request_options.h"
#include "http/session.h"

namespace server_api {

struct Broadcast {
  bool gr = false;
  bool bs = false;
  bool cs = false;
  bool sky = false;

  bool operator==(const Broadcast&) const = default;
};

struct ServerConfig {
  bool enable_live_streaming = false;
  Broadcast broadcast;

  bool operator==(const ServerConfig&) const = default;
};

struct Channel {
  std::int64_t id = 0;
  std::int32_t service_id = 0;
  std::int32_t network_id = 0;
  std::string name;
  std::int32_t remote_control_key_id = 0;
  bool has_logo_data = false;
  std::string channel_type;
  std::int32_t channel_type_id = 0;
  std::string channel;
  std::int32_t type = 0;

  bool operator==(const Channel&) const = default;
};

// The whole of a driver's creation, however many queries it still has to make,
// against a server that accepts connections and never answers. A server that
// answers at all sends its configuration and 5,000 channels within a fraction
// of a second; a host creates its drivers on its UI thread at start-up and
// freezes for as long as this.
inline constexpr std::chrono::milliseconds kCreationBound{10'000};
// A body this large is no channel list: the transfer is stopped.
inline constexpr std::size_t kRestMaxBodySize = 32u * 1024u * 1024u;

// The authentication, user agent, proxy, headers and trusted CA certificates
// of the settings, for the queries and the streams alike.
http::RequestOptions RequestOptionsFrom(const config::Config& config);

// The recording server's REST client. Every request uses a session of its own.
class VelkaroAPI {
 public:
  using Clock = std::chrono::steady_clock;

  // With wake_on_lan, a first query that cannot connect wakes the server.
  VelkaroAPI(std::string base_url, config::ApiVersion api_version,
             http::RequestOptions options = {},
             std::optional<config::WakeOnLanSettings> wake_on_lan = std::nullopt);

  // Every query from now on ends by this time, so the queries share one bound;
  // a server found asleep moves it on by the wake-up wait.
  // Without it each query has kCreationBound of its own.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  std::optional<ServerConfig> GetConfig();
  std::optional<std::vector<Channel>> GetChannels();
  std::optional<std::vector<Channel>> GetBroadcasting();
  std::string GetLiveStreamPath(std::int64_t channel_id, std::int32_t mode) const;

  config::ApiVersion api_version() const { return api_version_; }
  // The last query that gave nothing had no answer at all: the server could
  // not be reached, stayed silent or broke off. An error status or a body that
  // does not decode is the server's own answer and leaves this false.
  bool LastQueryUnanswered() const { return last_unanswered_; }

 private:
  std::optional<std::string> Request(const std::string& path);
  http::Response Get(const std::string& path, Clock::time_point deadline,
                     const http::RequestOptions& options) const;
  // The server could not be connected: wakes it and asks again until it
  // answers a connection or the wait ends.
  http::Response WakeAndGet(const std::string& path, Clock::time_point deadline,
                            http::Response response) const;

  std::string base_url_;
  config::ApiVersion api_version_;
  http::RequestOptions options_;
  std::optional<config::WakeOnLanSettings> wake_on_lan_;
  std::optional<Clock::time_point> deadline_;
  bool reached_server_ = false;  // a query connected: the server is awake
  bool last_unanswered_ = false;
};

}  // namespace server_api
