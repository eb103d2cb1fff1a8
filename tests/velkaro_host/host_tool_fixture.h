// The host tool run as a process, the way people and scripts use it, against
// the built driver and the simulator on loopback.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_paths.h"
#include "process_runner.h"
#include "support/files.h"
#include "velkaro_sim/sim_server.h"

namespace test {

using nlohmann::json;

class HostTool : public ::testing::Test {
 protected:
  void StartServer(velkaro_sim::Options options = {}) {
    options.rate_bytes_per_second = 8'000'000;
    server_ = std::make_unique<velkaro_sim::Server>(std::move(options));
    ASSERT_TRUE(server_->Start());
  }

  // The driver copied into the temporary directory, with its settings beside
  // it unless settings is empty.
  std::string InstallDriver(const std::string& settings) {
    const std::string library = dir_.File("BonDriver_Velkaro.so");
    std::filesystem::copy_file(VELKARO_DRIVER_PATH, library,
                               std::filesystem::copy_options::overwrite_existing);
    if (!settings.empty()) test::WriteFile(dir_.File("BonDriver_Velkaro.yml"), settings);
    return library;
  }
  std::string InstallDriver() { return InstallDriver(Settings()); }
  std::string Settings() const {
    return "baseURL: " + server_->base_url() +
           "\nversion: v2\nmpegTsStreamingMode: 0\nshowInactiveServices: true\n";
  }

  test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), VELKARO_HOST_PATH);
    return test::RunProcess(args, dir_.path());
  }

  static json Json(const test::ProcessResult& result) {
    json parsed = json::parse(result.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << result.out;
    return parsed;
  }

  test::TempDir dir_;
  std::unique_ptr<velkaro_sim::Server> server_;
};

}  // namespace test
