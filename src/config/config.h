#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace config {

enum class ApiVersion : std::int32_t {
  V1 = 1,
  V2 = 2,
};

struct BasicAuth {
  std::string user;
  std::string password;
};

// How a stream that breaks (a network drop, a server restart, a tuner the
// server still holds after a fast channel change) is opened again. The
// member values are what a key left out of the `reconnect` mapping reads as.
struct ReconnectSettings {
  // Attempts per break; 0 turns reconnection off. Absent (only when an outage
  // budget is given): the budget alone bounds a break.
  std::optional<std::int32_t> max_attempts = 10;
  std::chrono::milliseconds interval{1000};  // wait before the first attempts; at least 50 ms
  // No byte for this long while streaming counts as a break; at least 1 s.
  std::chrono::milliseconds stall_timeout{10000};
  // How long one break may last, from its start to the last attempt begun,
  // before the stream gives up. Absent: the attempts alone bound it.
  std::optional<std::chrono::seconds> max_outage;

  bool operator==(const ReconnectSettings&) const = default;
};

// Waking a server that sleeps when idle: where the magic packet goes and how
// long to wait for the server to answer. Member values are what a key left
// out of the `wakeOnLan` mapping reads as; macAddress has no default.
struct WakeOnLanSettings {
  std::array<std::uint8_t, 6> mac_address{};
  std::array<std::uint8_t, 4> broadcast_address{255, 255, 255, 255};  // IPv4
  std::uint16_t port = 9;  // the discard port, the usual one for magic packets
  std::chrono::seconds wait{30};

  bool operator==(const WakeOnLanSettings&) const = default;
};

// Header names are kept exactly as written and ordered byte-wise.
using HeaderMap = std::map<std::string, std::string>;

// The default text is older than this driver's name; recording servers whose
// access rules and logs already name their clients by it keep working
// unchanged, and `userAgent` sends any other.
inline constexpr char kDefaultUserAgent[] = "BonDriver_Corvane";

// The driver settings read from the YAML file beside the library. One module-
// wide instance exists; driver objects only read it after a load succeeded.
class Config {
 public:
  constexpr Config() = default;

  // Reads the file at path, validating key by key; logs the reason and returns
  // false on the first fault. Values stored before a fault are kept.
  bool Load(const std::filesystem::path& path);

  bool IsLoaded() const { return loaded; }

  std::optional<std::string> GetBaseUrl() const { return base_url; }
  std::optional<ApiVersion> GetApiVersion() const { return api_version; }
  std::optional<BasicAuth> GetBasicAuth() const { return basic_auth; }
  std::optional<std::int32_t> GetMpegTsStreamingMode() const { return mpeg_ts_streaming_mode; }
  std::optional<bool> GetShowInactiveServices() const { return show_inactive_services; }
  std::optional<std::string> GetUserAgent() const { return user_agent; }
  std::optional<std::string> GetProxy() const { return proxy; }
  std::optional<HeaderMap> GetHeaders() const { return headers; }
  // Absent when the file has no `reconnect` key or sets maxAttempts to 0: the
  // stream then fails at its first break and has no stall watchdog.
  std::optional<ReconnectSettings> GetReconnect() const {
    if (!reconnect || reconnect->max_attempts == 0) return std::nullopt;
    return reconnect;
  }
  std::optional<WakeOnLanSettings> GetWakeOnLan() const { return wake_on_lan; }
  // Servers tried after baseURL, in order, with the same version, credentials
  // and headers; empty without the key.
  std::vector<std::string> GetFallbackUrls() const { return fallback_urls; }
  // Keep the server's channel list beside the settings, for a creation the
  // server does not answer.
  bool GetChannelCache() const { return channel_cache; }
  // The most a stream's queue may hold, from `bufferMegabytes` (millions of
  // bytes, as stream rates are counted); absent without the key.
  std::optional<std::uint64_t> GetBufferBytes() const { return buffer_bytes; }
  // The PEM text of the caFile key: CA certificates that https requests trust
  // besides the system's; absent without the key.
  std::optional<std::string> GetCaCertificates() const { return ca_certificates; }

 private:
  // The steps of Load; YAML and standard errors leave it as exceptions, which
  // Load turns into its one error line.
  bool LoadSteps(const std::filesystem::path& path);

  bool loaded = false;
  std::optional<std::string> base_url;
  std::optional<ApiVersion> api_version;
  std::optional<BasicAuth> basic_auth;
  std::optional<std::int32_t> mpeg_ts_streaming_mode;
  std::optional<bool> show_inactive_services;
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy;
  std::optional<HeaderMap> headers;
  // Kept as read, maxAttempts 0 included; GetReconnect turns 0 into absent.
  std::optional<ReconnectSettings> reconnect;
  std::optional<WakeOnLanSettings> wake_on_lan;
  std::vector<std::string> fallback_urls;
  bool channel_cache = false;
  std::optional<std::uint64_t> buffer_bytes;
  std::optional<std::string> ca_certificates;
};

}  // namespace config
