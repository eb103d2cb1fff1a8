// Server bodies as the REST client hands them to the decoders: one parse, then
// the record decoder of each endpoint.
#include <string>
#include <string_view>

#include "fuzz_targets.h"
#include "server_api/json_decode.h"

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

}  // namespace

int JsonDecode(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto value = server_api::ParseJsonText(body, error);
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
