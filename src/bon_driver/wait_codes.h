#pragma once

#include "bon_driver/IBonDriver.h"

namespace bon_driver {

// The Windows wait-result codes WaitTsStream answers with.
inline constexpr DWORD kWaitObject0 = 0x00000000;
inline constexpr DWORD kWaitAbandoned = 0x00000080;
inline constexpr DWORD kWaitTimeout = 0x00000102;
inline constexpr DWORD kWaitFailed = 0xFFFFFFFF;

}  // namespace bon_driver
