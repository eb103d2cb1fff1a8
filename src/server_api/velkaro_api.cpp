#include "server_api/velkaro_api.h"

#include <map>
#include <utility>

#include "http/session.h"
#include "log/log.h"
#include "server_api/channel_list_decode.h"
#include "server_api/json_decode.h"

namespace {

// A quoted body only has to identify the failure; the log line is shorter still.
constexpr std::size_t kLoggedBodyLimit = 512;

}  // namespace

VelkaroAPI::VelkaroAPI(std::string base_url, ApiVersion api_version)
    : base_url_(std::move(base_url)), api_version_(api_version) {}

void VelkaroAPI::SetBasicAuth(const std::string& user, const std::string& password) {
  use_basic_auth_ = true;
  basic_auth_user_ = user;
  basic_auth_password_ = password;
}

void VelkaroAPI::SetUserAgent(const std::string& user_agent) {
  use_user_agent_ = true;
  user_agent_ = user_agent;
}

void VelkaroAPI::SetProxy(const std::string& proxy) {
  use_proxy_ = true;
  proxy_ = proxy;
}

void VelkaroAPI::SetHeaders(const HeaderMap& headers) {
  use_headers_ = true;
  headers_ = headers;
}

std::optional<std::string> VelkaroAPI::Request(const std::string& path) {
  http::Session session;
  session.SetUrl(base_url_ + path);
  if (use_basic_auth_) session.SetBasicAuth(basic_auth_user_, basic_auth_password_);
  if (use_user_agent_) session.SetUserAgent(user_agent_);
  if (use_proxy_) session.SetProxies({{"http", proxy_}, {"https", proxy_}});
  if (use_headers_) {
    for (const auto& [name, value] : headers_) session.MergeHeader(name, value);
  }
  session.SetTimeouts(limits_.connect_timeout, limits_.total_timeout);
  session.SetMaxBodySize(limits_.max_body_size);

  http::Response response = session.Get();
  if (response.error.code != http::ErrorCode::Ok) {
    LogError("curl failed for %s: error_code = %d, msg = %s", path.c_str(),
             static_cast<int>(response.error.code), response.error.message.c_str());
    return std::nullopt;
  }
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
                Decode decode) -> decltype(decode(body, std::declval<std::string&>())) {
  std::string error;
  try {
    if (auto decoded = decode(body, error)) return decoded;
  } catch (const std::exception& e) {
    error = e.what();
  }
  LogError("VelkaroAPI::%s(): the body of %s does not decode: %s", operation, path.c_str(),
           error.c_str());
  return std::nullopt;
}

std::optional<ServerConfig> DecodeConfigBody(std::string_view body, std::string& error) {
  const auto value = server_api::ParseJsonText(body, error);
  if (!value) return std::nullopt;
  return server_api::DecodeServerConfig(*value, error);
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
  const std::string path = api_version_ == ApiVersion::V1
                               ? "/api/schedule/broadcasting"
                               : "/api/schedules/broadcasting?isHalfWidth=false";
  const auto body = Request(path);
  if (!body) return std::nullopt;
  return DecodeBody("GetBroadcasting", path, *body, server_api::DecodeBroadcastingList);
}

std::string VelkaroAPI::GetLiveStreamPath(std::int64_t channel_id, std::int32_t mode) const {
  const char* format = api_version_ == ApiVersion::V1 ? "/mpegts?mode=" : "/m2ts?mode=";
  return "/api/streams/live/" + std::to_string(channel_id) + format + std::to_string(mode);
}
