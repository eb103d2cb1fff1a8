// The tuning spaces and channel positions a host sees for a server's list.
#include "bon_driver/channel_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

using bon_driver::ChannelTable;
using server_api::Channel;

namespace {

struct Position {
  std::size_t space, channel;
  const char* name;  // null: out of range
};

struct TableCase {
  const char* name;
  std::vector<std::string> types;  // the server's channels, named by index ("c0", "c1", ...)
  std::vector<std::string> spaces;
  std::vector<Position> positions;
};

std::vector<TableCase> Cases() {
  return {
      {"NoChannelsNoSpaces", {}, {}, {{0, 0, nullptr}}},
      {"TwoTypesInTurn",
       {"GR", "GR", "BS", "BS"},
       {"GR", "BS"},
       {{0, 0, "c0"},
        {0, 1, "c1"},
        {0, 2, nullptr},
        {1, 0, "c2"},
        {1, 1, "c3"},
        {1, 2, nullptr},
        {2, 0, nullptr}}},
      // A type seen again later stays in the space where it stands: the
      // second GR channel is the BS space's second.
      {"ATypeSeenAgainLaterStaysWhereItStands",
       {"GR", "BS", "GR", "CS"},
       {"GR", "BS", "CS"},
       {{0, 0, "c0"}, {0, 1, nullptr}, {1, 0, "c1"}, {1, 1, "c2"}, {2, 0, "c3"}, {2, 1, nullptr}}},
      {"TheLastSpaceRunsToTheEnd",
       {"GR", "SKY", "SKY", "SKY"},
       {"GR", "SKY"},
       {{1, 2, "c3"}, {1, 3, nullptr}, {4294967295u, 0, nullptr}, {1, 4294967295u, nullptr}}},
  };
}

std::vector<Channel> ChannelsOf(const std::vector<std::string>& types) {
  std::vector<Channel> channels;
  for (std::size_t i = 0; i < types.size(); ++i) {
    Channel channel;
    channel.id = static_cast<std::int64_t>(i);
    channel.name = "c" + std::to_string(i);
    channel.channel_type = types[i];
    channels.push_back(channel);
  }
  return channels;
}

class ChannelTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(ChannelTableTest, SpacesAndPositionsAsHostsNumberThem) {
  const TableCase& c = GetParam();
  const ChannelTable table(ChannelsOf(c.types));
  EXPECT_EQ(table.empty(), c.types.empty());
  ASSERT_EQ(table.SpaceCount(), c.spaces.size());
  for (std::size_t i = 0; i < c.spaces.size(); ++i) {
    ASSERT_NE(table.SpaceName(i), nullptr);
    EXPECT_EQ(*table.SpaceName(i), c.spaces[i]);
  }
  EXPECT_EQ(table.SpaceName(c.spaces.size()), nullptr);
  for (const Position& p : c.positions) {
    const Channel* found = table.Find(p.space, p.channel);
    if (p.name == nullptr) {
      EXPECT_EQ(found, nullptr) << p.space << "/" << p.channel;
    } else {
      ASSERT_NE(found, nullptr) << p.space << "/" << p.channel;
      EXPECT_EQ(found->name, p.name) << p.space << "/" << p.channel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ChannelTableTest, ::testing::ValuesIn(Cases()), test::CaseName());

}  // namespace
