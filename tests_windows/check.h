// A minimal check harness for the Windows test programs: they run under wine,
// where no test framework of the Linux build is available.
#pragma once

#include <cstdio>

namespace wintest {

inline int failures = 0;

inline void Report(bool ok, const char* file, int line, const char* what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "%s:%d: FAILED: %s\n", file, line, what);
    std::fflush(stderr);
  }
}

inline int Finish(const char* program) {
  std::printf("%s: %s (%d failure(s))\n", program, failures == 0 ? "PASS" : "FAIL", failures);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace wintest

#define CHECK(condition) \
  ::wintest::Report(static_cast<bool>(condition), __FILE__, __LINE__, #condition)
