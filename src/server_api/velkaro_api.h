#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

struct Broadcast {
  bool gr = false;
  bool bs = false;
  bool cs = false;
  bool sky = false;
};

struct ServerConfig {
  bool enable_live_streaming = false;
  Broadcast broadcast;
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

// Bounds of one REST request (the live stream has its own): a server that hangs
// or sends without end must not hold the host's thread inside the factory.
inline constexpr std::chrono::milliseconds kRestConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kRestTotalTimeout{30'000};
inline constexpr std::size_t kRestMaxBodySize = 32u * 1024u * 1024u;

struct RequestLimits {
  std::chrono::milliseconds connect_timeout = kRestConnectTimeout;
  std::chrono::milliseconds total_timeout = kRestTotalTimeout;
  std::size_t max_body_size = kRestMaxBodySize;
};

// The recording server's REST client. Every request uses a session of its own.
class VelkaroAPI {
 public:
  VelkaroAPI(std::string base_url, ApiVersion api_version);

  void SetBasicAuth(const std::string& user, const std::string& password);
  void SetUserAgent(const std::string& user_agent);
  void SetProxy(const std::string& proxy);
  void SetHeaders(const HeaderMap& headers);
  // The defaults suit every server; tests shorten them.
  void SetRequestLimits(const RequestLimits& limits) { limits_ = limits; }

  std::optional<ServerConfig> GetConfig();
  std::optional<std::vector<Channel>> GetChannels();
  std::optional<std::vector<Channel>> GetBroadcasting();
  std::string GetLiveStreamPath(std::int64_t channel_id, std::int32_t mode) const;

  ApiVersion api_version() const { return api_version_; }

 private:
  std::optional<std::string> Request(const std::string& path);

  std::string base_url_;
  ApiVersion api_version_;
  bool use_basic_auth_ = false;
  std::string basic_auth_user_;
  std::string basic_auth_password_;
  bool use_user_agent_ = false;
  std::string user_agent_;
  bool use_proxy_ = false;
  std::string proxy_;
  bool use_headers_ = false;
  HeaderMap headers_;
  RequestLimits limits_;
};
