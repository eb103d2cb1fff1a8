#pragma once

#include <chrono>
#include <cstddef>

namespace stream_loader {

// How long the oldest queued byte may wait before a poll gets it, however few
// bytes are queued: low bit rates (radio, transcoded modes) then start and flow
// within this bound instead of waiting seconds for the reserve. It is longer
// than a block takes to fill at live HD rates (about 96 ms at 16 Mbit/s), so
// there the blocks handed out stay whole.
inline constexpr std::chrono::milliseconds kDeliveryBound{150};

// A new stream's first packets, the PAT and PMT a host needs to show the
// channel, are deliverable as soon as they are queued: until its first
// delivery, for this long after its first byte. After the first delivery the
// reserve and the bound apply again, and the first delivery ends its block,
// so the blocks handed out later are whole.
inline constexpr std::chrono::milliseconds kFirstPacketsAtOnce{300};

// Deliveries are cut at transport-packet boundaries, counted from the
// transfer's first byte, so a host never gets a torn packet while the stream
// runs.
inline constexpr std::size_t kTsPacketSize = 188;

}  // namespace stream_loader
