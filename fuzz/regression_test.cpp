// Replays the seed corpus and every stored finding through the fuzz entries in
// the normal build, so a fixed crash stays fixed without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_paths.h"
#include "fuzz_targets.h"
#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*entry)(const std::uint8_t*, std::size_t);
};

std::vector<fs::path> InputsOf(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(VELKARO_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().filename() != ".gitkeep") {
        inputs.push_back(entry.path());
      }
    }
  }
  return inputs;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryStoredInputPasses) {
  const auto inputs = InputsOf(GetParam().name);
  ASSERT_FALSE(inputs.empty()) << "no seed inputs for " << GetParam().name;
  for (const fs::path& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    SCOPED_TRACE(path.string());
    // A broken invariant aborts with the path above in the test's output.
    EXPECT_EQ(GetParam().entry(bytes.data(), bytes.size()), 0);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzReplay,
    ::testing::Values(
        Target{.name = "config_reader", .entry = velkaro_fuzz::ConfigReader},
        Target{.name = "json_decode",   .entry = velkaro_fuzz::JsonDecode},
        Target{.name = "block_buffer",  .entry = velkaro_fuzz::BlockBufferOps}),
    test::CaseName());
// clang-format on

}  // namespace
