#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "http/request_options.h"

namespace host {

// Where and how to reach the server: from a settings file or the command line.
struct ServerTarget {
  std::string base_url;
  config::ApiVersion version = config::ApiVersion::V2;
  std::optional<std::int32_t> mode;  // mpegTsStreamingMode of the settings
  // As the driver sends them; no user agent: the driver's default.
  http::RequestOptions options;
};

struct PathProbe {
  std::string path;
  long status = 0;      // 0: no answer
  std::string failure;  // transfer error, when there was no answer
  int error_code = 0;   // its kind (http::ErrorCode)
  bool ok() const { return status > 0 && status < 400; }
};

struct ModeList {
  std::string source;  // the JSON member it came from, e.g. "streamConfig.live.ts.m2ts"
  std::vector<std::string> modes;
  bool used_by_stream_path = false;  // the list mpegTsStreamingMode indexes for this generation
};

struct ServerInfo {
  PathProbe config;          // /api/config
  std::string config_error;  // the body is not the JSON object expected
  double config_seconds = 0;
  std::optional<bool> live_streaming_v1;                // isEnableTSLiveStream
  std::optional<bool> live_streaming_v2;                // enableLiveStreaming
  std::vector<std::pair<std::string, bool>> broadcast;  // "GR" -> true
  PathProbe v1_broadcasting;
  PathProbe v2_broadcasting;
  PathProbe channels;
  std::vector<std::pair<std::string, int>> channels_by_type;  // in the order first listed
  std::optional<std::size_t> broadcasting_now;  // entries of the settings' generation's list
  std::vector<ModeList> mode_lists;
};

// Reads the settings the driver would read; false with *error when unusable.
bool LoadServerTarget(const std::string& settings_path, ServerTarget* target, std::string* error);

// Asks the server for its configuration, probes the paths of both API
// generations and counts the channels.
ServerInfo QueryServer(const ServerTarget& target);

}  // namespace host
