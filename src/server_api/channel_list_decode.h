#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"
#include "server_api/velkaro_api.h"

namespace server_api {

// The two channel lists, decoded straight from the parser's events: with
// thousands of channels, building and freeing a tree's nodes would cost more
// than the parse itself.
//
// A list is a top-level array (its elements in order), null (no channels), or
// an object (its member values in key order); a repeated key counts with its
// last value. Each says on failure what did not decode: a broken or too
// deeply nested body before any record's fault. None throws for anything a
// body can hold.
Expected<std::vector<Channel>> DecodeChannelList(std::string_view body);
// Each element is an object whose "channel" member is the channel; the rest of
// the element (the programmes) is only checked for being well formed.
Expected<std::vector<Channel>> DecodeBroadcastingList(std::string_view body);

}  // namespace server_api
