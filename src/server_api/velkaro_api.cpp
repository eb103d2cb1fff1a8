/*
 * Fetches a server's configuration and channel lists over HTTP, waking a sleeping server if need
 * be, and decodes the JSON replies. Each query goes through Request, which settles the deadline,
 * makes one attempt with Get, falls back to WakeAndGet when the connection fails, and turns error
 * codes and statuses into no value. DecodeBody then turns the body into the result type. Between
 * queries the object remembers the deadline, whether a connection was ever made, and whether the
 * last query went unanswered.
 */
#include "server_api/velkaro_api.h"

#include <algorithm>
#include <thread>
#include <type_traits>
#include <utility>

#include "http/ca_certificates.h"
#include "http/session.h"
#include "log/log.h"
#include "server_api/channel_list_decode.h"
#include "server_api/json_decode.h"
#include "wake/wake_wait.h"

namespace server_api {

namespace {

// A quoted body only has to identify the failure; the log line is shorter still.
constexpr std::size_t kLoggedBodyLimit = 512;

}  // namespace

http::RequestOptions RequestOptionsFrom(const config::Config& config) {
  http::RequestOptions options;
  if (const auto auth = config.GetBasicAuth()) options.basic_auth = {{auth->user, auth->password}};
  options.user_agent = config.GetUserAgent();
  options.proxy = config.GetProxy();
  if (const auto headers = config.GetHeaders()) {
    options.headers.assign(headers->begin(), headers->end());
  }
  // Without certificates in the settings, ca_certificates keeps its default.
  if (auto pem = config.GetCaCertificates()) {
    options.ca_certificates =
        http::CaBlobBesideSystemStore(std::move(*pem), http::DefaultSystemCaLocations());
  }
  return options;
}

VelkaroAPI::VelkaroAPI(std::string base_url, config::ApiVersion api_version,
                       http::RequestOptions options,
                       std::optional<config::WakeOnLanSettings> wake_on_lan)
    : base_url_(std::move(base_url)),
      api_version_(api_version),
      options_(std::move(options)),
      wake_on_lan_(wake_on_lan) {}

http::Response VelkaroAPI::Get(const std::string& path, Clock::time_point deadline,
                               const http::RequestOptions& options) const {
  http::Session session;
  session.SetUrl(base_url_ + path);
  session.SetRequestOptions(options);
  session.SetDeadline(deadline);
  session.SetMaxBodySize(kRestMaxBodySize);
  return session.Get();
}

// Needs wake_on_lan_ to be set, as Request checks first. The response passed in is the failed
// first attempt, returned unchanged if the wait allows no further one.
http::Response VelkaroAPI::WakeAndGet(const std::string& path, Clock::time_point deadline,
                                      http::Response response) const {
  wake::WakeWait wait(*wake_on_lan_, deadline);
  // The host's thread inside the factory: nothing can abort this wait.
  const auto sleep = [](Clock::duration pause) {
    std::this_thread::sleep_for(pause);
    return true;
  };
  while (wait.NextAttempt(sleep)) {
    // A fresh copy each round, so a short bound from one attempt does not carry over: with 5 s
    // configured, a bound of 2 s gives 2 s, and a later bound of 8 s gives 5 s again.
    http::RequestOptions attempt = options_;
    attempt.connect_timeout = std::min(attempt.connect_timeout, wait.ConnectBound());
    response = Get(path, deadline, attempt);
    // A connection is enough to stop, even if the transfer then failed; Request judges the error
    // and the status.
    if (response.connected) {
      wait.Answered();
      break;
    }
  }
  return response;
}

std::optional<std::string> VelkaroAPI::Request(const std::string& path) {
  last_unanswered_ = false;
  Clock::time_point deadline = deadline_.value_or(Clock::now() + kCreationBound);
  http::Response response = Get(path, deadline, options_);
  // Only a failure on the way to the server (refused, timed out, no such
  // host yet) can be a sleeping server; a malformed address never wakes.
  if (!response.connected && response.error.transient && wake_on_lan_ && !reached_server_) {
    // The wake-up time is added only now that a connection failed: a server
    // that is awake but silent keeps the plain bound.
    deadline += wake_on_lan_->wait;
    // A shared deadline stays moved for the queries that follow: 10 s from now with a wake-up wait
    // of 60 s becomes 70 s. Without one, only this query is extended.
    if (deadline_) deadline_ = deadline;
    response = WakeAndGet(path, deadline, std::move(response));
  }
  // Never reset, so a later failed connection does not start another wake-up. If the wake-up
  // itself fails this stays false, and the next query may wake the server again.
  if (response.connected) reached_server_ = true;
  if (response.error.code != http::ErrorCode::Ok) {
    last_unanswered_ = response.error.transient;
    LogError("curl failed for %s: error_code = %d, msg = %s", path.c_str(),
             static_cast<int>(response.error.code), response.error.message.c_str());
    return std::nullopt;
  }
  // Anything below 400 counts as success, and its text goes to the decoder even when empty.
  if (response.status_code >= 400) {
    const std::string body = response.text.substr(0, kLoggedBodyLimit);
    LogError("%s error: status_code = %d, body = %s", path.c_str(),
             static_cast<int>(response.status_code), body.c_str());
    return std::nullopt;
  }
  return std::move(response.text);
}

namespace {

// Runs one decoder on a fetched body; a failure is logged here, once, with the
// path, because the caller only learns that there is no value.
template <typename Decode>
auto DecodeBody(const char* operation, const std::string& path, const std::string& body,
                Decode decode) -> std::optional<std::remove_reference_t<decltype(*decode(body))>> {
  // Both ways to fail, an error value and an exception from the decoder, end in this string and so
  // in the single log line below.
  std::string error;
  try {
    auto decoded = decode(body);
    if (decoded) return std::move(*decoded);
    error = decoded.error();
  } catch (const std::exception& e) {
    error = e.what();
  }
  LogError("VelkaroAPI::%s(): the body of %s does not decode: %s", operation, path.c_str(),
           error.c_str());
  return std::nullopt;
}

// Parsing and decoding report failure through the same type, so DecodeBody need not know which
// step failed.
Expected<ServerConfig> DecodeConfigBody(std::string_view body) {
  const auto value = server_api::ParseJsonText(body);
  if (!value) return Unexpected(value.error());
  return server_api::DecodeServerConfig(*value);
}

}  // namespace

std::optional<ServerConfig> VelkaroAPI::GetConfig() {
  const std::string path = "/api/config";
  const auto body = Request(path);
  if (!body) return std::nullopt;
  return DecodeBody("GetConfig", path, *body, DecodeConfigBody);
}

std::optional<std::vector<Channel>> VelkaroAPI::GetChannels() {
  const std::string path = "/api/channels";
  const auto body = Request(path);
  if (!body) return std::nullopt;
  return DecodeBody("GetChannels", path, *body, server_api::DecodeChannelList);
}

std::optional<std::vector<Channel>> VelkaroAPI::GetBroadcasting() {
  const std::string path = api_version_ == config::ApiVersion::V1
                               ? "/api/schedule/broadcasting"
                               : "/api/schedules/broadcasting?isHalfWidth=false";
  const auto body = Request(path);
  if (!body) return std::nullopt;
  return DecodeBody("GetBroadcasting", path, *body, server_api::DecodeBroadcastingList);
}

// Only builds the path, without base_url_ and without a request: channel 1024 with mode 2 on V1
// gives /api/streams/live/1024/mpegts?mode=2.
std::string VelkaroAPI::GetLiveStreamPath(std::int64_t channel_id, std::int32_t mode) const {
  const char* format = api_version_ == config::ApiVersion::V1 ? "/mpegts?mode=" : "/m2ts?mode=";
  return "/api/streams/live/" + std::to_string(channel_id) + format + std::to_string(mode);
}

}  // namespace server_api
