// Built once per target with VELKARO_FUZZ_TARGET naming its entry function.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velkaro_fuzz::VELKARO_FUZZ_TARGET(data, size);
}
