/*
 * Turns a failed check into a crash.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

namespace velkaro_fuzz {

void Fail(const char* what) {
  // Uses stderr because abort() need not flush buffered streams.
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace velkaro_fuzz
