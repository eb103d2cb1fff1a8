#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "server_api/velkaro_api.h"

using config::ApiVersion;
using server_api::VelkaroAPI;

namespace {

TEST(LiveStreamPath, JoinsIdFormatAndModeForEachGeneration) {
  struct Case {
    ApiVersion version;
    std::int64_t id;
    std::int32_t mode;
    std::string path;
  };
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {ApiVersion::V1, 101, 0, "/api/streams/live/101/mpegts?mode=0"},
      {ApiVersion::V2, 101, 0, "/api/streams/live/101/m2ts?mode=0"},
      {ApiVersion::V1, 3273901048LL, 2, "/api/streams/live/3273901048/mpegts?mode=2"},
      {ApiVersion::V2, 4294967296LL * 7 + 5, 1, "/api/streams/live/30064771077/m2ts?mode=1"},
      {ApiVersion::V2, 0, -1, "/api/streams/live/0/m2ts?mode=-1"},
      {ApiVersion::V1, -42, 3, "/api/streams/live/-42/mpegts?mode=3"},
      {ApiVersion::V1, kMin, 0, "/api/streams/live/-9223372036854775808/mpegts?mode=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VelkaroAPI("http://unused", c.version).GetLiveStreamPath(c.id, c.mode), c.path);
  }
}

}  // namespace
