#pragma once

#include <cstdint>
#include <vector>

#include "ts_check.h"

namespace fixture {

// PAT and PMT taken from the simulator's pattern (program 1, PMT on PID 0x1000,
// video on 0x100), so the checker's table decoding is held against tables it
// did not build itself.
std::vector<std::uint8_t> PatAndPmt(std::uint16_t program_number);

// One 188-byte packet with a payload of 0xff; an adaptation field of 1 byte
// (optionally flagging a discontinuity) when asked for.
enum class Adaptation { kNone, kOnlyAdaptation, kDiscontinuity };
std::vector<std::uint8_t> Packet(std::uint16_t pid, std::uint8_t counter,
                                 Adaptation adaptation = Adaptation::kNone);

// A short stream with known continuity faults: PAT, PMT, then video (0x100)
// and audio (0x200) packets with three counter errors, one repeated packet
// (allowed), one adaptation-only packet and one flagged discontinuity (both
// not errors).
struct ContinuityFixture {
  std::vector<std::uint8_t> bytes;
  std::vector<ts_check::ContinuityError> errors;  // what the checker must find, in order
  std::uint64_t duplicates = 0;
  std::uint64_t packets = 0;
};
ContinuityFixture MakeContinuityFixture();

}  // namespace fixture
