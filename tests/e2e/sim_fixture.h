/*
 * Builds simulated channels and gives tests a fixture that runs a simulator with a driver loaded
 * against it. StartSim must come first, because LoadDriver puts the simulator's address into the
 * settings, and Create needs the loaded module. The module is declared after the simulator, so it
 * is destroyed while the simulator still exists.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/driver_module.h"
#include "velkaro_sim/sim_server.h"

namespace test {

inline velkaro_sim::SimChannel SimChannelOf(std::int64_t id, const std::string& type,
                                            const std::string& name, bool broadcasting = true) {
  velkaro_sim::SimChannel channel{};
  channel.id = id;
  // Keeps the id's low 16 bits, not its last decimal digits: 3273601024 gives 12288, and 400101
  // gives 6885.
  channel.service_id = static_cast<std::int32_t>(id % 65536);
  channel.network_id = 32736;
  channel.name = name;
  channel.remote_control_key_id = 1;
  channel.channel_type = type;
  channel.channel_type_id = 1;
  channel.channel = "27";
  channel.type = 1;
  channel.broadcasting = broadcasting;
  return channel;
}

// Starts a simulator with the given options and loads a fresh driver copy
// whose settings point at it.
class DriverAgainstSim : public ::testing::Test {
 protected:
  void StartSim(velkaro_sim::Options options) {
    sim_ = std::make_unique<velkaro_sim::Server>(std::move(options));
    ASSERT_TRUE(sim_->Start());
  }
  void LoadDriver(const std::string& version = "v2", const std::string& extra = "") {
    module_ = std::make_unique<DriverModule>(SettingsFor(sim_->base_url(), version, extra));
    ASSERT_TRUE(module_->loaded());
  }
  DriverPtr Create() { return CreateDriver(*module_); }

  std::unique_ptr<velkaro_sim::Server> sim_;
  std::unique_ptr<DriverModule> module_;
};

}  // namespace test
