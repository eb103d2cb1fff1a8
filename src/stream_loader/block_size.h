#pragma once

// The most a host gets from one stream call: 1,024 transport packets of 188
// bytes, the block tuner hosts are written for. Free of includes, so the test
// hosts built without a standard library share it too.
inline constexpr decltype(sizeof 0) kBlockSize = 1024 * 188;
