#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "server_api/velkaro_api.h"

namespace server_api {

// Whether a channel object of the server's answer must carry the key.
enum class Presence { Required, Optional };

using ChannelMember = std::variant<std::int64_t Channel::*, std::int32_t Channel::*,
                                   bool Channel::*, std::string Channel::*>;

struct ChannelKey {
  const char* key;
  Presence presence;
  ChannelMember member;
};

// Every Channel field under the server's key, in the order in which the
// decoder reports their faults; the channel cache keeps the same keys. A new
// Channel field is one more row; its C++ type says how the value is read.
inline constexpr ChannelKey kChannelKeys[] = {
    {"id", Presence::Required, &Channel::id},
    {"serviceId", Presence::Required, &Channel::service_id},
    {"networkId", Presence::Required, &Channel::network_id},
    {"name", Presence::Required, &Channel::name},
    {"hasLogoData", Presence::Required, &Channel::has_logo_data},
    {"channelType", Presence::Required, &Channel::channel_type},
    {"remoteControlKeyId", Presence::Optional, &Channel::remote_control_key_id},
    {"channelTypeId", Presence::Optional, &Channel::channel_type_id},
    {"channel", Presence::Optional, &Channel::channel},
    {"type", Presence::Optional, &Channel::type},
};

}  // namespace server_api
