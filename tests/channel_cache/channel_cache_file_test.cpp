// The cache file beside the settings: replaced whole through a temporary file,
// left alone when the list is unchanged, recalled only for its own origin, and
// a folder it cannot be written to reported once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "channel_cache/cache_codec.h"
#include "channel_cache/cache_fixture.h"
#include "channel_cache/channel_cache.h"
#include "channel_cache/utc_time.h"
#include "host_kit/temp_dir.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using channel_cache::ChannelCache;
using test::ErrorLine;
using test::FolderEntries;
using test::InfoLine;

class ChannelCacheFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.created()); }

  fs::path path() const { return folder_.path() / "BonDriver_Velkaro.channels.json"; }
  ChannelCache Cache() const { return ChannelCache(path(), record_.origin); }
  void Keep(const channel_cache::CacheRecord& record) const {
    Cache().Keep(record.config, record.channels);
  }

  host_kit::TempDir folder_{"velkaro-cache"};
  const channel_cache::CacheRecord record_ = test::SampleRecord();
};

TEST_F(ChannelCacheFile, WhatIsKeptIsRecalledAndNoTemporaryFileStays) {
  test::LogCapture log;
  Keep(record_);
  EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{path().filename().string()});
  const auto recalled = Cache().Recall();
  ASSERT_TRUE(recalled) << log.Text();
  EXPECT_EQ(recalled->origin, record_.origin);
  EXPECT_EQ(recalled->config, record_.config);
  EXPECT_EQ(recalled->channels, record_.channels);
  EXPECT_TRUE(channel_cache::IsUtcTime(recalled->written)) << recalled->written;
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

TEST_F(ChannelCacheFile, AnUnchangedListIsNotWrittenAgainAndAChangedOneIs) {
  Keep(record_);
  // A file from long ago: only a rewrite gives it a time of now.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(path(), long_ago);
  const std::string before = test::ReadFile(path());

  Keep(record_);
  EXPECT_EQ(fs::last_write_time(path()), long_ago);
  EXPECT_EQ(test::ReadFile(path()), before);

  channel_cache::CacheRecord renamed = record_;
  renamed.channels[0].name = "ＮＨＫ総合１・大阪";
  Keep(renamed);
  EXPECT_NE(fs::last_write_time(path()), long_ago);
  const auto recalled = Cache().Recall();
  ASSERT_TRUE(recalled);
  EXPECT_EQ(recalled->channels, renamed.channels);
  EXPECT_EQ(FolderEntries(folder_.path()).size(), 1u);
}

TEST_F(ChannelCacheFile, AFileThatCannotServeIsIgnoredWithOneLineSayingWhy) {
  const std::string shown = path().string();
  channel_cache::CacheRecord other = record_;
  other.origin = {"http://192.168.1.11:8888", config::ApiVersion::V2, false};
  const std::string whole = channel_cache::EncodeCache(other);
  struct Case {
    const char* name;
    std::string text;  // the file's content
    std::string line;
  };
  const std::vector<Case> cases = {
      {"torn", whole.substr(0, whole.size() / 2),
       ErrorLine("channel cache " + shown + " ignored: [json.exception.parse_error.101]")},
      {"another origin", whole,
       ErrorLine("channel cache " + shown +
                 " ignored: it holds http://192.168.1.11:8888, v2, the broadcasting channels; "
                 "the settings name http://192.168.1.10:8888/base, v1, all channels")},
      {"a newer format", R"({"formatVersion":2})",
       ErrorLine("channel cache " + shown + " ignored: written in format 2 by a newer driver")},
      {"larger than the bound", std::string(channel_cache::kMaxCacheBytes + 1, ' '),
       ErrorLine("channel cache " + shown + " ignored: larger than 67108864 bytes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(path(), c.text);
    test::LogCapture log;
    EXPECT_FALSE(Cache().Recall());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
  }

  fs::remove(path());
  test::LogCapture log;
  EXPECT_FALSE(Cache().Recall());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{InfoLine("no channel cache at " + shown)});
}

TEST_F(ChannelCacheFile, APlaceThatCannotBeWrittenIsReportedOncePerProcess) {
  // A directory where the file belongs: no rename can replace it, even as root.
  fs::create_directory(path());
  test::LogCapture log;
  Keep(record_);
  Keep(record_);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  const std::string start = ErrorLine("channel cache " + path().string() + " not written: ");
  EXPECT_EQ(lines[0].substr(0, start.size()), start);
  EXPECT_NE(lines[0].find("(the driver works without it)"), std::string::npos) << lines[0];
  EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{path().filename().string()})
      << "a temporary file was left behind";
  EXPECT_TRUE(fs::is_directory(path()));
}

}  // namespace
