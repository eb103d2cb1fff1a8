#pragma once

#include <cstddef>
#include <cstdint>

// One entry per fuzz target. Each returns 0 and aborts on a broken invariant,
// so the same functions serve libFuzzer and the replay of stored inputs.
namespace velkaro_fuzz {

int ConfigReader(const std::uint8_t* data, std::size_t size);
int JsonDecode(const std::uint8_t* data, std::size_t size);
int BlockBufferOps(const std::uint8_t* data, std::size_t size);

// Prints what broke and aborts: a finding, whichever runner is replaying.
[[noreturn]] void Fail(const char* what);

}  // namespace velkaro_fuzz
