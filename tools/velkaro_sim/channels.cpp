/*
 * Provides the simulator's channel list, from a built-in table or from a JSON file, and converts a
 * single channel to JSON. Loading parses the whole file, then hands the array elements one by one
 * to ChannelFromJson and stops at the first that fails, so the caller gets either the complete
 * list or nothing with an error text.
 */
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "velkaro_sim/channel_json.h"
#include "velkaro_sim/sim_server.h"

namespace velkaro_sim {
namespace {

constexpr std::int32_t kTelevision = 1;
constexpr std::int32_t kData = 192;

SimChannel Service(std::int32_t network_id, std::int32_t service_id, std::string name,
                   std::int32_t key, std::string type, std::int32_t type_id, std::string channel,
                   std::int32_t service_type = kTelevision, bool broadcasting = true) {
  // The values go in by position, so their order has to follow SimChannel's members. The id is
  // widened before the multiplication because network 32736 with service 1024 gives 3273601024,
  // too large for a signed 32-bit integer.
  return SimChannel{static_cast<std::int64_t>(network_id) * 100000 + service_id,
                    service_id,
                    network_id,
                    std::move(name),
                    key,
                    true,
                    std::move(type),
                    type_id,
                    std::move(channel),
                    service_type,
                    broadcasting};
}

}  // namespace

std::vector<SimChannel> DefaultChannels() {
  return {
      Service(32736, 1024, "ＮＨＫ総合１・東京", 1, "GR", 1, "27"),
      Service(32736, 1025, "ＮＨＫ総合２・東京", 1, "GR", 1, "27", kTelevision, false),
      Service(32737, 1032, "ＮＨＫＥテレ１東京", 2, "GR", 1, "26"),
      Service(32738, 1040, "日テレ１", 4, "GR", 1, "25"),
      Service(32741, 1064, "テレビ朝日", 5, "GR", 1, "24"),
      Service(32739, 1048, "ＴＢＳ１", 6, "GR", 1, "22"),
      Service(32742, 1072, "テレビ東京１", 7, "GR", 1, "23"),
      Service(32740, 1056, "フジテレビ", 8, "GR", 1, "21"),
      Service(32391, 23608, "ＴＯＫＹＯ　ＭＸ１", 9, "GR", 1, "16"),
      Service(65030, 1088, "かわさきローカル１", 10, "GR", 1, "30"),
      Service(4, 101, "ＮＨＫ　ＢＳ", 1, "BS", 2, "BS15_0"),
      Service(4, 103, "ＮＨＫ　ＢＳプレミアム４Ｋ", 3, "BS", 2, "BS03_1"),
      Service(4, 141, "ＢＳ日テレ", 4, "BS", 2, "BS13_0"),
      Service(4, 151, "ＢＳ朝日１", 5, "BS", 2, "BS01_0"),
      Service(4, 161, "ＢＳ－ＴＢＳ", 6, "BS", 2, "BS01_1"),
      Service(4, 211, "ＢＳ１１イレブン", 11, "BS", 2, "BS09_0"),
      Service(4, 700, "ＮＨＫデータ１", 0, "BS", 2, "BS15_0", kData, false),
      Service(6, 55, "ショップチャンネル", 0, "CS", 3, "CS8"),
      Service(7, 333, "ＡＴ－Ｘ", 0, "CS", 3, "CS10"),
      Service(65001, 110, "スカイ・チャンネル１１０", 0, "SKY", 4, "SKY1"),
      Service(65001, 111, "スカイ・チャンネル１１１", 0, "SKY", 4, "SKY1", kTelevision, false),
  };
}

// Leaves out broadcasting, so a channel written this way and loaded again comes back as
// broadcasting.
nlohmann::json ChannelToJson(const SimChannel& channel) {
  return {{"id", channel.id},
          {"serviceId", channel.service_id},
          {"networkId", channel.network_id},
          {"name", channel.name},
          {"remoteControlKeyId", channel.remote_control_key_id},
          {"hasLogoData", channel.has_logo_data},
          {"channelType", channel.channel_type},
          {"channelTypeId", channel.channel_type_id},
          {"channel", channel.channel},
          {"type", channel.type}};
}

namespace {

// Returns nothing and fills *error for a non-object or a missing key, but throws when a value has
// the wrong type. error must not be null.
std::optional<SimChannel> ChannelFromJson(const nlohmann::json& value, std::string* error) {
  if (!value.is_object()) {
    *error = "not an object";
    return std::nullopt;
  }
  // Only these five keys are required; the others fall back to the defaults given below. A key
  // that holds null counts as present here and fails later as a type error.
  for (const char* key : {"id", "serviceId", "networkId", "name", "channelType"}) {
    if (!value.contains(key)) {
      *error = std::string("missing \"") + key + "\"";
      return std::nullopt;
    }
  }
  // The JSON library throws type errors; the caller turns them into the error text.
  SimChannel channel{
      value.at("id").get<std::int64_t>(),         value.at("serviceId").get<std::int32_t>(),
      value.at("networkId").get<std::int32_t>(),  value.at("name").get<std::string>(),
      value.value("remoteControlKeyId", 0),       value.value("hasLogoData", false),
      value.at("channelType").get<std::string>(), value.value("channelTypeId", 0),
      value.value("channel", std::string()),      value.value("type", 1),
      value.value("broadcasting", true)};
  return channel;
}

}  // namespace

std::optional<std::vector<SimChannel>> LoadChannelsFile(const std::string& path,
                                                        std::string* error) {
  std::string ignored;
  // Gives the error writes below a target when the caller passes null.
  if (error == nullptr) error = &ignored;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot be opened";
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  // The false turns parse exceptions off, so malformed text, an empty file included, comes back as
  // a discarded value.
  const nlohmann::json list = nlohmann::json::parse(text.str(), nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    *error = path + ": not a JSON array";
    return std::nullopt;
  }
  std::vector<SimChannel> channels;
  // An empty array succeeds and gives an empty list. The error text counts channels from 0.
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string reason;
    std::optional<SimChannel> channel;
    // A throw leaves channel empty, so a type error and a missing key both end in the check below.
    try {
      channel = ChannelFromJson(list[i], &reason);
    } catch (const nlohmann::json::exception& e) {
      reason = e.what();
    }
    if (!channel) {
      *error = path + ": channel " + std::to_string(i) + ": " + reason;
      return std::nullopt;
    }
    channels.push_back(std::move(*channel));
  }
  return channels;
}

}  // namespace velkaro_sim
