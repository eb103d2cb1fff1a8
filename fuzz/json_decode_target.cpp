// Server bodies as the REST client hands them to the decoders: one parse, then
// the record decoder of each endpoint; and the event decoders of the two
// channel lists, held to the tree decoders' results.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.h"
#include "server_api/json_decode.h"
#include "server_api/json_fast_decode.h"

namespace velkaro_fuzz {

namespace {

// Nesting of the parsed value; the parser's bound must hold for any body.
int Depth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& element : value) {
    const int depth = Depth(element);
    if (depth > deepest) deepest = depth;
  }
  return deepest + 1;
}

template <typename Decode>
void CheckDecoder(Decode decode, const nlohmann::json& value, const char* name) {
  std::string error;
  const auto records = decode(value, error);
  if (!records && error.empty()) Fail(name);
}

bool SameRecords(const std::vector<Channel>& a, const std::vector<Channel>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Channel& x = a[i];
    const Channel& y = b[i];
    if (x.id != y.id || x.service_id != y.service_id || x.network_id != y.network_id ||
        x.name != y.name || x.remote_control_key_id != y.remote_control_key_id ||
        x.has_logo_data != y.has_logo_data || x.channel_type != y.channel_type ||
        x.channel_type_id != y.channel_type_id || x.channel != y.channel || x.type != y.type) {
      return false;
    }
  }
  return true;
}

// The event decoder must give exactly the tree decoder's list wherever it gives
// one, and give one for every top-level array or null that the tree decodes,
// or the lists it leaves would fall to the slow path for nothing.
template <typename Fast, typename Decode>
void CheckFastDecoder(Fast fast, Decode decode, std::string_view body,
                      const std::optional<nlohmann::json>& value, const char* name) {
  const auto fast_records = fast(body);
  std::optional<std::vector<Channel>> tree_records;
  std::string error;
  if (value) tree_records = decode(*value, error);
  if (fast_records && (!tree_records || !SameRecords(*fast_records, *tree_records))) Fail(name);
  if (!fast_records && tree_records && !value->is_object()) Fail(name);
}

}  // namespace

int JsonDecode(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto value = server_api::ParseJsonText(body, error);
  CheckFastDecoder(server_api::FastDecodeChannelList, server_api::DecodeChannelList, body, value,
                   "fast channel decode differs from the tree");
  CheckFastDecoder(server_api::FastDecodeBroadcastingList, server_api::DecodeBroadcastingList, body,
                   value, "fast broadcasting decode differs from the tree");
  if (!value) {
    if (error.empty()) Fail("parse failed without a reason");
    return 0;
  }
  if (Depth(*value) > server_api::kMaxJsonDepth) Fail("nesting bound not kept");
  CheckDecoder(server_api::DecodeServerConfig, *value, "config decode failed without a reason");
  CheckDecoder(server_api::DecodeChannelList, *value, "channel decode failed without a reason");
  CheckDecoder(server_api::DecodeBroadcastingList, *value,
               "broadcasting decode failed without a reason");
  return 0;
}

}  // namespace velkaro_fuzz
