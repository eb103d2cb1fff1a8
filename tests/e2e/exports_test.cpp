#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "build_paths.h"

namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// Hidden visibility alone still exports the standard library's weak template
// instances, which a host's own copies would then bind to.
TEST(Exports, OnlyTheTwoFactoriesAreExported) {
  const std::string table = RunCommand(std::string("nm -D --defined-only ") + VELKARO_DRIVER_PATH +
                                       " | awk '{print $3}'");
  EXPECT_EQ(table, "CreateBonDriver\nCreateBonStruct\n");
}

}  // namespace
