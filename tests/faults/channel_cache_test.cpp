// A host that starts while its server is off still sees the channels, from
// the list the driver kept beside its settings (channelCache): through the
// loaded library, against the simulator and misbehaving servers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel_cache/cache_codec.h"
#include "e2e/stream_pull.h"
#include "faults/fault_fixture.h"
#include "host_kit/loopback_sockets.h"
#include "support/files.h"
#include "velkaro_sim/sim_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ErrorLine;
using test::FaultConnection;
using test::FolderEntries;
using test::InfoLine;

constexpr char kCacheOn[] = "channelCache: true\n";
constexpr char kKeptAt[] = "2027-01-04T03:12:00Z";
const std::string kFromCache = InfoLine(std::string("channel list from the cache of ") + kKeptAt +
                                        ": the server did not answer");

fs::path CachePath(const test::DriverModule& module) {
  return module.settings_path().replace_extension(".channels.json");
}

// Every tuning space and channel as the host enumerates them: "space/channel".
std::vector<std::string> Listing(IBonDriver2& driver) {
  std::vector<std::string> listing;
  for (DWORD space = 0; driver.EnumTuningSpace(space) != nullptr; ++space) {
    const std::string space_name = test::ToUtf8(driver.EnumTuningSpace(space));
    for (DWORD channel = 0; driver.EnumChannelName(space, channel) != nullptr; ++channel) {
      listing.push_back(space_name + "/" + test::ToUtf8(driver.EnumChannelName(space, channel)));
    }
  }
  return listing;
}

// The lines that speak of the cache.
std::vector<std::string> CacheLines(const test::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    if (line.find("cache") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// A cache as the driver writes it, kept for base_url: the fault servers'
// one channel.
std::string CacheFor(const std::string& base_url, int format = channel_cache::kFormatVersion) {
  channel_cache::CacheRecord record;
  record.origin = {base_url, config::ApiVersion::V2, false};
  record.written = kKeptAt;
  record.config = {true, {true, false, false, false}};
  record.channels = {{101, 1025, 32736, "Fault One", 0, false, "GR", 0, "", 0}};
  std::string text = channel_cache::EncodeCache(record);
  if (format != channel_cache::kFormatVersion) {
    const std::string from = "\"formatVersion\":" + std::to_string(channel_cache::kFormatVersion);
    text.replace(text.find(from), from.size(), "\"formatVersion\":" + std::to_string(format));
  }
  return text;
}

TEST(ChannelCache, AHostStartedWhileTheServerIsOffGetsTheServersChannelsAndTunesOnceItIsBack) {
  velkaro_sim::Server sim(velkaro_sim::Options{});
  ASSERT_TRUE(sim.Start());
  const int port = sim.port();
  // Credentials in every form the settings hold them; none may reach the file.
  const std::string with_userinfo = "http://urluser:S3cr3t-Url@127.0.0.1:" + std::to_string(port);
  test::DriverModule module(
      test::SettingsFor(with_userinfo, "v2",
                        std::string(kCacheOn) + "basicAuth:\n  user: viewer\n  password: "
                                                "S3cr3t-Pass\nheaders:\n  X-Key: S3cr3t-Header\n"));
  ASSERT_TRUE(module.loaded());

  std::vector<std::string> from_server;
  {
    auto driver = test::CreateDriver(module);
    ASSERT_TRUE(driver);
    ASSERT_EQ(driver->OpenTuner(), TRUE);
    from_server = Listing(*driver);
  }
  ASSERT_GT(from_server.size(), 4u);
  const fs::path cache = CachePath(module);
  EXPECT_EQ(cache.filename(), "BonDriver_Velkaro.channels.json");
  // The cache and nothing else beside the library and its settings: no temporary file.
  EXPECT_EQ(FolderEntries(cache.parent_path()),
            (std::vector<std::string>{"BonDriver_Velkaro.channels.json", "BonDriver_Velkaro.so",
                                      "BonDriver_Velkaro.yml"}));
  const std::string text = test::ReadFile(cache);
  EXPECT_NE(text.find("\"baseURL\":\"http://127.0.0.1:" + std::to_string(port) + "\""),
            std::string::npos)
      << text.substr(0, 200);
  for (const char* secret : {"S3cr3t", "urluser", "viewer"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  sim.Stop();
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->OpenTuner(), TRUE) << log.Text();
  EXPECT_EQ(Listing(*driver), from_server);
  const std::vector<std::string> cache_lines = CacheLines(log);
  ASSERT_EQ(cache_lines.size(), 1u) << log.Text();
  EXPECT_TRUE(cache_lines[0].starts_with(InfoLine("channel list from the cache of 20")));
  EXPECT_TRUE(cache_lines[0].ends_with("Z: the server did not answer")) << cache_lines[0];

  // Still down: the tune is refused, as for a server that went away.
  EXPECT_EQ(driver->SetChannel(0, 0), FALSE);
  ASSERT_TRUE(sim.Start("127.0.0.1", port));
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE) << log.Text();
  velkaro_sim::StreamVerifier verifier(1024);
  const auto pulled = test::PullStream(*driver, verifier, 4 * kBlockSize, 30s);
  EXPECT_GE(pulled.bytes, 4 * kBlockSize);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
}

TEST(ChannelCache, WithoutTheKeyNoFileIsWritten) {
  velkaro_sim::Server sim(velkaro_sim::Options{});
  ASSERT_TRUE(sim.Start());
  for (const char* extra : {"", "channelCache: false\n"}) {
    SCOPED_TRACE(extra);
    test::DriverModule module(test::SettingsFor(sim.base_url(), "v2", extra));
    auto driver = test::CreateDriver(module);
    ASSERT_TRUE(driver);
    ASSERT_EQ(driver->OpenTuner(), TRUE);
    EXPECT_FALSE(fs::exists(CachePath(module)));
  }
}

// Only a server that does not answer is stood in for: an error status or a
// body that is no list is the server's own answer, and the tuner fails as
// without a cache.
TEST(ChannelCache, TheCacheStandsInOnlyForAServerThatDoesNotAnswer) {
  struct Case {
    const char* name;
    std::function<void(FaultConnection&)> server;  // null: nothing listens
    bool from_cache;
  };
  const auto config_then = [](std::function<void(FaultConnection&)> list) {
    return [list](FaultConnection& c) {
      if (c.path() == test::kConfigPath) {
        c.Respond(200, test::ConfigBody());
      } else {
        list(c);
      }
    };
  };
  const std::vector<Case> cases = {
      {"nothing listens", nullptr, true},
      {"the list's connection closes unanswered", config_then([](FaultConnection&) {}), true},
      {"the list's connection is reset", config_then([](FaultConnection& c) { c.Reset(); }), true},
      {"config 500", [](FaultConnection& c) { c.Respond(500, R"({"code":500})"); }, false},
      {"config 401", [](FaultConnection& c) { c.Respond(401, R"({"code":401})"); }, false},
      {"config not JSON", [](FaultConnection& c) { c.Respond(200, "<html>"); }, false},
      {"list 404", config_then([](FaultConnection& c) { c.Respond(404, "{}"); }), false},
      {"list not a list", config_then([](FaultConnection& c) { c.Respond(200, "42"); }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FaultServer server(c.server ? c.server : [](FaultConnection&) {});
    const std::string url = server.Url();
    if (!c.server) server.Stop();  // its port refuses from now on
    test::DriverModule module(test::SettingsFor(url, "v2", kCacheOn));
    test::WriteFile(CachePath(module), CacheFor(url));
    test::LogCapture log;
    auto driver = test::CreateDriver(module);
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->OpenTuner(), c.from_cache ? TRUE : FALSE) << log.Text();
    if (c.from_cache) {
      EXPECT_EQ(CacheLines(log), std::vector<std::string>{kFromCache});
      EXPECT_EQ(Listing(*driver), std::vector<std::string>{"GR/Fault One"});
    } else {
      EXPECT_TRUE(CacheLines(log).empty()) << log.Text();
      EXPECT_GE(log.Find(ErrorLine(test::kOpenFailed)), 0) << log.Text();
    }
  }
}

TEST(ChannelCache, AServerThatNeverCompletesTheHandshakeIsStoodInFor) {
  host_kit::HandshakeHolder holder;
  ASSERT_TRUE(holder.holds()) << "this kernel answered a SYN beyond the full accept queue";
  test::DriverModule module(test::SettingsFor(holder.Url(), "v2", kCacheOn));
  test::WriteFile(CachePath(module), CacheFor(holder.Url()));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), TRUE) << log.Text();
  EXPECT_EQ(CacheLines(log), std::vector<std::string>{kFromCache});
  EXPECT_GE(log.Find("error_code = 8"), 0) << log.Text();
}

// A cache that cannot serve this server costs one line saying why, and the
// tuner fails as it does without one.
TEST(ChannelCache, ACacheThatCannotServeIsIgnoredWithOneLine) {
  test::FaultServer server([](FaultConnection&) {});
  const std::string url = server.Url();
  server.Stop();
  const std::string whole = CacheFor(url);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> place;  // puts the cache at the path
    std::string reason;                          // the start of the line's reason
  };
  const std::vector<Case> cases = {
      {"torn in the middle",
       [&](const fs::path& p) { test::WriteFile(p, whole.substr(0, whole.size() / 2)); },
       "[json.exception.parse_error"},
      {"another base URL",
       [](const fs::path& p) { test::WriteFile(p, CacheFor("http://127.0.0.1:1")); },
       "it holds http://127.0.0.1:1, v2, the broadcasting channels; the settings name " + url +
           ", v2, the broadcasting channels"},
      {"another API version",
       [&](const fs::path& p) {
         std::string v1 = whole;
         v1.replace(v1.find("\"v2\""), 4, "\"v1\"");
         test::WriteFile(p, v1);
       },
       "it holds " + url + ", v1"},
      {"a newer format", [&](const fs::path& p) { test::WriteFile(p, CacheFor(url, 2)); },
       "written in format 2 by a newer driver"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DriverModule module(test::SettingsFor(url, "v2", kCacheOn));
    const fs::path cache = CachePath(module);
    c.place(cache);
    test::LogCapture log;
    auto driver = test::CreateDriver(module);
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->OpenTuner(), FALSE);
    const std::string start =
        ErrorLine("channel cache " + cache.string() + " ignored: " + c.reason);
    const auto lines = CacheLines(log);
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_EQ(lines[0].substr(0, start.size()), start);
  }
}

// A place the cache cannot be written to is reported once, and the tuners
// work without it.
void ExpectOneUnwritableLine(const test::DriverModule& module) {
  test::LogCapture log;
  for (int creation = 0; creation < 2; ++creation) {
    auto driver = test::CreateDriver(module);
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->OpenTuner(), TRUE);
  }
  const std::string start =
      ErrorLine("channel cache " + CachePath(module).string() + " not written: ");
  const auto lines = CacheLines(log);
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_EQ(lines[0].substr(0, start.size()), start);
}

TEST(ChannelCache, APlaceTheCacheCannotBeWrittenToIsReportedOnce) {
  velkaro_sim::Server sim(velkaro_sim::Options{});
  ASSERT_TRUE(sim.Start());
  // A directory in the file's place refuses the rename, to root as well.
  test::DriverModule module(test::SettingsFor(sim.base_url(), "v2", kCacheOn));
  fs::create_directory(CachePath(module));
  ExpectOneUnwritableLine(module);
  EXPECT_EQ(FolderEntries(CachePath(module).parent_path()).size(), 3u) << "a temporary file stayed";
}

TEST(ChannelCache, AReadOnlyFolderIsReportedOnce) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  velkaro_sim::Server sim(velkaro_sim::Options{});
  ASSERT_TRUE(sim.Start());
  test::DriverModule module(test::SettingsFor(sim.base_url(), "v2", kCacheOn));
  const fs::path folder = CachePath(module).parent_path();
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  ExpectOneUnwritableLine(module);
  EXPECT_FALSE(fs::exists(CachePath(module)));
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
