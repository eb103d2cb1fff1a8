#pragma once

#include <chrono>

// How long the oldest queued byte may wait before a poll gets it, however few
// bytes are queued: low bit rates then start and flow within this bound.
inline constexpr std::chrono::milliseconds kDeliveryBound{150};
