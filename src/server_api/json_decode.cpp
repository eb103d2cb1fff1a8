#include "server_api/json_decode.h"

namespace server_api {

namespace {

using json = nlohmann::json;

std::string Got(const json& value) { return std::string("got ") + value.type_name(); }

bool RequireObject(const json& value, std::string& error) {
  if (value.is_object()) return true;
  error = "expected an object, " + Got(value);
  return false;
}

// Reads the boolean object[key] into field.
bool ReadBooleanKey(const json& object, const char* key, bool& field, std::string& error) {
  const auto found = object.find(key);
  if (found == object.end()) {
    error = std::string("key \"") + key + "\" is missing";
    return false;
  }
  // Strict, unlike the channel lists' flags: a 0 or 1 is refused here.
  if (!found->is_boolean()) {
    error = std::string("key \"") + key + "\": expected true or false, " + Got(*found);
    return false;
  }
  field = found->get<bool>();
  return true;
}

}  // namespace

Expected<ServerConfig> DecodeServerConfig(const json& value) {
  std::string error;
  if (!RequireObject(value, error)) return Unexpected(error);
  ServerConfig config;
  const char* live_key =
      value.contains("enableLiveStreaming") ? "enableLiveStreaming" : "isEnableTSLiveStream";
  if (value.contains(live_key) &&
      !ReadBooleanKey(value, live_key, config.enable_live_streaming, error)) {
    return Unexpected(error);
  }
  const auto broadcast = value.find("broadcast");
  if (broadcast == value.end()) return Unexpected("key \"broadcast\" is missing");
  std::string why;
  Broadcast& b = config.broadcast;
  const bool ok = RequireObject(*broadcast, why) && ReadBooleanKey(*broadcast, "GR", b.gr, why) &&
                  ReadBooleanKey(*broadcast, "BS", b.bs, why) &&
                  ReadBooleanKey(*broadcast, "CS", b.cs, why) &&
                  ReadBooleanKey(*broadcast, "SKY", b.sky, why);
  if (!ok) return Unexpected("key \"broadcast\": " + why);
  return config;
}

}  // namespace server_api
