#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "velkaro_sim/sim_server.h"

namespace velkaro_sim {

// A simulator started on a free loopback port with the test's options, and a
// client for it.
class SimServerTest : public ::testing::Test {
 protected:
  void Start(Options options = Options()) {
    server_ = std::make_unique<Server>(std::move(options));
    ASSERT_TRUE(server_->Start());
    client_ = std::make_unique<httplib::Client>(server_->base_url());
  }

  nlohmann::json GetJson(const std::string& target) {
    const auto res = client_->Get(target.c_str());
    EXPECT_TRUE(res) << target;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    return nlohmann::json::parse(res->body);
  }

  std::unique_ptr<Server> server_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace velkaro_sim
