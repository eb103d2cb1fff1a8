// Channel initialization, enumeration, OpenTuner and the factory, as a host
// sees them right after loading the driver.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "e2e/sim_fixture.h"
#include "support/case_name.h"
#include "support/log_capture.h"

namespace {

using test::DriverAgainstSim;
using test::ErrorLine;
using test::SimChannelOf;
using test::ToUtf8;

// Collects the driver's lists as a host would: both indexes count up from 0 until the driver
// returns null, which is the only end mark. Each inner list holds the space name first and its
// channel names after it, so {"GR", "A", "B"} is one space with two channels. Each text is
// converted to a std::string at once, so the result does not depend on how long the driver keeps
// it.
std::vector<std::vector<std::string>> Enumerate(IBonDriver2& driver) {
  std::vector<std::vector<std::string>> spaces;
  for (DWORD space = 0; driver.EnumTuningSpace(space) != nullptr; ++space) {
    std::vector<std::string> names{ToUtf8(driver.EnumTuningSpace(space))};
    for (DWORD channel = 0; driver.EnumChannelName(space, channel) != nullptr; ++channel) {
      names.push_back(ToUtf8(driver.EnumChannelName(space, channel)));
    }
    spaces.push_back(names);
  }
  return spaces;
}

// The parameters are the API version and whether inactive services are shown; two values of each
// give four cases.
class ChannelListTest : public DriverAgainstSim,
                        public ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(ChannelListTest, ListsBroadcastingOrAllChannelsFromTheRightPath) {
  const auto& [version, show_inactive] = GetParam();
  velkaro_sim::Options options;
  // Only the second channel carries the false flag, so it alone decides whether the two expected
  // lists differ.
  options.channels = {SimChannelOf(3273601024, "GR", "ＮＨＫ総合１・東京"),
                      SimChannelOf(3273601025, "GR", "休止中", false),
                      SimChannelOf(400101, "BS", "ＮＨＫ　ＢＳ")};
  StartSim(options);
  LoadDriver(version, show_inactive ? "showInactiveServices: true\n" : "");

  auto driver = Create();
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), TRUE);
  using Spaces = std::vector<std::vector<std::string>>;
  const Spaces expected =
      show_inactive ? Spaces{{"GR", "ＮＨＫ総合１・東京", "休止中"}, {"BS", "ＮＨＫ　ＢＳ"}}
                    : Spaces{{"GR", "ＮＨＫ総合１・東京"}, {"BS", "ＮＨＫ　ＢＳ"}};
  EXPECT_EQ(Enumerate(*driver), expected);

  // Showing inactive services outweighs the version: v1 and v2 then both read /api/channels.
  // Otherwise the paths differ by one letter, "schedule" for v1 and "schedules" for v2.
  const std::string list_path = show_inactive     ? "/api/channels"
                                : version == "v1" ? "/api/schedule/broadcasting"
                                                  : "/api/schedules/broadcasting";
  std::vector<std::string> paths;
  for (const auto& request : sim_->Requests()) paths.push_back(request.path);
  // Comparing the whole list also proves that nothing is fetched twice: OpenTuner and the many
  // enumeration calls before this point must share one config request and one list request, in
  // that order.
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/config", list_path}));
  if (!show_inactive && version == "v2") {
    EXPECT_EQ(sim_->Requests()[1].query, "isHalfWidth=false");
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, ChannelListTest,
                         ::testing::Combine(::testing::Values("v1", "v2"), ::testing::Bool()),
                         [](const auto& info) {
                           // Gives names such as v1_AllChannels. Googletest accepts only letters,
                           // digits and underscores in them.
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_AllChannels" : "_Broadcasting");
                         });

TEST_F(DriverAgainstSim, SpacesStartAtEachNewTypeAndNamesComeAsUtf16) {
  velkaro_sim::Options options;
  // The types run GR, BS, GR, CS, gr. The first two open spaces 0 and 1, the returning GR opens
  // none and lands in space 1, CS opens space 2, and gr opens space 3 because types are compared
  // with case.
  options.channels = {SimChannelOf(1, "GR", "ＮＨＫ総合"), SimChannelOf(2, "BS", "ＢＳ朝日"),
                      SimChannelOf(3, "GR", "𝕋𝕍 ｔｏｋｙｏ"), SimChannelOf(4, "CS", "ＣＳ１"),
                      SimChannelOf(5, "gr", "lower")};
  StartSim(options);
  LoadDriver();
  auto driver = Create();
  ASSERT_TRUE(driver);

  // A later run of a type stays in the space that began most recently.
  EXPECT_EQ(Enumerate(*driver),
            (std::vector<std::vector<std::string>>{{"GR", "ＮＨＫ総合"},
                                                   {"BS", "ＢＳ朝日", "𝕋𝕍 ｔｏｋｙｏ"},
                                                   {"CS", "ＣＳ１"},
                                                   {"gr", "lower"}}));
  // Space 0 holds one channel and the spaces end at index 3, so these three calls each go just one
  // past an end and must give null.
  EXPECT_EQ(driver->EnumChannelName(0, 1), nullptr);
  EXPECT_EQ(driver->EnumTuningSpace(4), nullptr);
  EXPECT_EQ(driver->EnumChannelName(4, 0), nullptr);
  // Beyond the basic plane: a surrogate pair, NUL-terminated.
  const BonDriverChar* name = driver->EnumChannelName(1, 1);
  // Fatal on null, because the string built from this pointer reads until it meets a NUL.
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"𝕋𝕍 ｔｏｋｙｏ");
  // The tuning-space text survives a channel-name call.
  const BonDriverChar* space = driver->EnumTuningSpace(2);
  driver->EnumChannelName(0, 0);
  EXPECT_EQ(std::u16string(space), u"CS");
  EXPECT_EQ(std::u16string(driver->GetTunerName()), u"BonDriver_Velkaro");
}

// Hosts that run several tuners in one process read a text while another
// object answers its own enumeration: each object keeps what it handed out.
TEST_F(DriverAgainstSim, EachObjectKeepsTheTextsItHandedOut) {
  velkaro_sim::Options options;
  options.channels = {SimChannelOf(1, "GR", "ＮＨＫ総合"), SimChannelOf(2, "BS", "ＢＳ朝日")};
  StartSim(options);
  LoadDriver();
  auto first = Create();
  auto second = Create();
  ASSERT_TRUE(first && second);
  // The raw pointers are kept unconverted on purpose: the test is about the memory behind them
  // after the other object has been called.
  const BonDriverChar* space = first->EnumTuningSpace(0);
  const BonDriverChar* name = first->EnumChannelName(0, 0);
  ASSERT_TRUE(space && name);
  // The second object is asked for a different space and channel, so a buffer shared between
  // objects would now hold BS texts and fail the checks below.
  EXPECT_EQ(ToUtf8(second->EnumTuningSpace(1)), "BS");
  EXPECT_EQ(ToUtf8(second->EnumChannelName(1, 0)), "ＢＳ朝日");
  EXPECT_EQ(std::u16string(space), u"GR");
  EXPECT_EQ(std::u16string(name), u"ＮＨＫ総合");
}

// One way for OpenTuner to fail: configure changes the simulator's options before it starts, and
// errors lists the lines the driver must then log. As a plain function pointer, configure takes
// only lambdas without captures.
struct OpenTunerCase {
  const char* name;
  void (*configure)(velkaro_sim::Options&);
  std::vector<std::string> errors;  // in this order
};

class OpenTunerFailureTest : public DriverAgainstSim,
                             public ::testing::WithParamInterface<OpenTunerCase> {};

TEST_P(OpenTunerFailureTest, ReportsWhyAndKeepsAnswering) {
  velkaro_sim::Options options;
  GetParam().configure(options);
  StartSim(options);
  LoadDriver();
  // Capturing begins before Create, so lines logged while the object is built count as well as
  // those from OpenTuner.
  test::LogCapture log;
  auto driver = Create();
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  // A repeated call must fail again, neither turning into success nor crashing.
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  int at = 0;
  for (const auto& error : GetParam().errors) {
    // Each search starts where the previous line was found, so a line that appears only earlier in
    // the log does not count.
    at = log.Find(ErrorLine(error), at);
    EXPECT_GE(at, 0) << "missing in order: " << error << "\n" << log.Text();
  }
}

// The first two cases make a request fail with an HTTP status; in the other two the server
// answers, but with streaming switched off or with no channels. ListFails depends on the default
// settings choosing the v2 broadcasting path.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenTunerFailureTest,
    ::testing::Values(
        OpenTunerCase{"ConfigFails",
                      [](velkaro_sim::Options& o) { o.status_by_path["/api/config"] = 500; },
                      {"VelkaroAPI::GetConfig() failed",
                       "OpenTuner() failed caused by the failure of initializing channels"}},
        OpenTunerCase{
            "ListFails",
            [](velkaro_sim::Options& o) { o.status_by_path["/api/schedules/broadcasting"] = 503; },
            {"VelkaroAPI::GetBroadcasting() failed",
             "OpenTuner() failed caused by the failure of initializing channels"}},
        OpenTunerCase{"LiveStreamingOff",
                      [](velkaro_sim::Options& o) { o.enable_live_streaming = false; },
                      {"config->enable_live_streaming is false",
                       "config->enable_live_streaming is false, OpenTuner() failed"}},
        OpenTunerCase{"EmptyList",
                      [](velkaro_sim::Options& o) { o.channels.clear(); },
                      {"Get channels failed or channel list is empty, OpenTuner() failed"}}),
    test::CaseName());

// OpenTuner refuses to work with this option, yet enumeration must still answer. It is queried
// here without opening the tuner first.
TEST_F(DriverAgainstSim, LiveStreamingOffStillBuildsTheSpaces) {
  velkaro_sim::Options options;
  options.enable_live_streaming = false;
  StartSim(options);
  LoadDriver();
  auto driver = Create();
  ASSERT_TRUE(driver);
  EXPECT_NE(driver->EnumTuningSpace(0), nullptr);
}

TEST(Factory, UnreachableServerStillGivesAnObject) {
  int closed_port = 0;
  {
    // Starting a server and letting it go out of scope yields a port that was just in use and has
    // no listener left, so the driver's connection fails.
    velkaro_sim::Server probe{velkaro_sim::Options{}};
    ASSERT_TRUE(probe.Start());
    closed_port = probe.port();
  }
  test::DriverModule module(test::SettingsFor("http://127.0.0.1:" + std::to_string(closed_port)));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  // Null for space 0 is how a host sees an empty list: its enumeration loop ends before the first
  // step.
  EXPECT_EQ(driver->EnumTuningSpace(0), nullptr);
  EXPECT_EQ(driver->SetChannel(0, 0), FALSE);
  EXPECT_TRUE(log.Contains("curl failed for /api/config")) << log.Text();
}

// Goes through three states of the settings: no file, a file that yields no object, and a good
// one. A failed attempt must not be remembered, while a successful load must be.
TEST(Factory, RetriesTheSettingsUntilTheyLoad) {
  velkaro_sim::Server sim{velkaro_sim::Options{}};
  ASSERT_TRUE(sim.Start());
  test::DriverModule module(std::nullopt);  // no settings file at load time
  ASSERT_TRUE(module.loaded());
  {
    test::LogCapture log;
    EXPECT_EQ(module.CreateRaw(), nullptr);
    EXPECT_TRUE(log.Contains("Load yaml file failed")) << log.Text();
  }
  // The file now exists, but creation must still fail; the version is v3, where the other tests
  // use v1 and v2.
  module.WriteSettings("baseURL: " + sim.base_url() + "\nversion: v3\nmpegTsStreamingMode: 0\n");
  EXPECT_EQ(module.CreateRaw(), nullptr);
  module.WriteSettings(test::SettingsFor(sim.base_url()));
  auto first = test::CreateDriver(module);
  ASSERT_TRUE(first);
  // Loaded once: the file is not read again.
  std::filesystem::remove(module.settings_path());
  // With the file gone, this can succeed only from settings the module already holds.
  auto second = test::CreateDriver(module);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  // Releasing the first object before the second opens shows that the second does not depend on
  // the first one's lifetime.
  first.reset();
  EXPECT_EQ(second->OpenTuner(), TRUE);
}

}  // namespace
