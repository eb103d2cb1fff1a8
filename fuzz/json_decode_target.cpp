// Server bodies as the REST client hands them to the decoders: the tree parse
// and the configuration decoder, and the channel-list decoder held to a plain
// model read from the same tree.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel_list_model.h"
#include "fuzz_targets.h"
#include "server_api/channel_list_decode.h"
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

// The decoder gives the model's list wherever the tree parses, fails for the
// same bodies, and words a body the parser refuses as the parser does.
void CheckChannelList(bool broadcasting, std::string_view body,
                      const Expected<nlohmann::json>& value) {
  const auto decoded =
      broadcasting ? server_api::DecodeBroadcastingList(body) : server_api::DecodeChannelList(body);
  if (!decoded && decoded.error().empty()) Fail("channel list failed without a reason");
  if (!value) {
    if (decoded || decoded.error() != value.error()) {
      Fail("a broken body decodes or reads otherwise");
    }
    return;
  }
  const std::optional<std::vector<server_api::Channel>> got =
      decoded ? std::optional(*decoded) : std::nullopt;
  if (got != ModelList(*value, broadcasting)) Fail("channel list differs from the model");
}

}  // namespace

int JsonDecode(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto value = server_api::ParseJsonText(body);
  CheckChannelList(false, body, value);
  CheckChannelList(true, body, value);
  if (!value) {
    if (value.error().empty()) Fail("parse failed without a reason");
    return 0;
  }
  if (Depth(*value) > server_api::kMaxJsonDepth) Fail("nesting bound not kept");
  const auto config = server_api::DecodeServerConfig(*value);
  if (!config && config.error().empty()) Fail("config decode failed without a reason");
  return 0;
}

}  // namespace velkaro_fuzz
