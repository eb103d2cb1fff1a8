#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "server_api/velkaro_api.h"

namespace server_api {

// The two channel lists decoded straight from the parser's events, without the
// tree: with thousands of channels, building and freeing the tree's nodes costs
// more than the parse itself. Only a body of the common shape is handled: a
// top-level array (or null) every element of which decodes. For anything else
// these give no value, and the caller runs ParseJsonText and the tree decoders,
// which then give the result and the words of any failure. A list given here
// is the one the tree decoders would give for the same body.
std::optional<std::vector<Channel>> FastDecodeChannelList(std::string_view body);
std::optional<std::vector<Channel>> FastDecodeBroadcastingList(std::string_view body);

}  // namespace server_api
