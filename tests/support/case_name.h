#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test {

// Names each case of a parametrised suite by its `name` field, so that a test
// name reads like the row of the case table and is the same in every build.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace test
