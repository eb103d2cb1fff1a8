#pragma once

namespace test {

// True in a cross build whose tests run under qemu-user (tests/CMakeLists.txt
// defines VELKARO_UNDER_EMULATOR there). The few tests that meet a limit of
// the emulator rather than of the driver skip with the reason.
#ifdef VELKARO_UNDER_EMULATOR
inline constexpr bool kUnderEmulator = true;
#else
inline constexpr bool kUnderEmulator = false;
#endif

}  // namespace test
