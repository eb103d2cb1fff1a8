// The struct export, used the way EDCB uses it: a host that knows nothing of
// the C++ object and calls the struct's members by position.
#include "support/struct_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "support/log_capture.h"
#include "velkaro_sim/stream_pattern.h"

namespace {

using test::InfoLine;

const velkaro_sim::SimChannel kNhk = test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合");
// The clef lies outside the Basic Multilingual Plane, so it takes two UTF-16 units, a surrogate
// pair. A conversion that gave each character one unit would spoil this name in the listing.
const velkaro_sim::SimChannel kMusic = test::SimChannelOf(3273601032, "GR", "音楽𝄞チャンネル");
const velkaro_sim::SimChannel kBs = test::SimChannelOf(400101, "BS", "ＢＳ１");

using CreateStruct = const void* (*)();

class StructHostTest : public test::DriverAgainstSim {
 protected:
  // An ASSERT leaves only the function it stands in, so tests wrap this call in
  // ASSERT_NO_FATAL_FAILURE to stop with it. No driver object is created here, which lets a test
  // start its log capture before it calls create_.
  void Start(velkaro_sim::Options options) {
    options.channels = {kNhk, kMusic, kBs};
    StartSim(std::move(options));
    LoadDriver();
    create_ = reinterpret_cast<CreateStruct>(module_->Symbol("CreateBonStruct"));
    ASSERT_NE(create_, nullptr) << "no CreateBonStruct export";
  }

  CreateStruct create_ = nullptr;
};

TEST_F(StructHostTest, EdcbSessionUsesEveryMemberAndGetsTheExactStream) {
  velkaro_sim::Options options;
  options.rate_bytes_per_second = 0;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  const struct_host::Expected expected{
      .listing = {.tuner_name = u"BonDriver_Velkaro",
                  .spaces = {{u"GR", {u"ＮＨＫ総合", u"音楽𝄞チャンネル"}}, {u"BS", {u"ＢＳ１"}}}},
      .space = 0,
      .channel = 1,
      .bytes = 20 * struct_host::kBlockSize,
  };
  // Space 0 is GR and channel 1 its second entry, kMusic. The verifier is keyed to that service
  // id, so it has to change together with expected.space and expected.channel.
  velkaro_sim::StreamVerifier verifier(static_cast<std::uint16_t>(kMusic.service_id));
  const struct_host::Feed feed = [&verifier](const struct_host::Byte* data, std::size_t size) {
    verifier.Feed(data, size);
    return verifier.ok();
  };

  // The capture starts after Start and before create_(), because the check below wants the
  // CreateBonStruct line at position 0.
  test::LogCapture log;
  const std::vector<std::string> failures = struct_host::RunSession(create_(), expected, feed);
  EXPECT_EQ(failures, std::vector<std::string>{}) << log.Text();
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GT(verifier.bytes(), expected.bytes);
  // Created as CreateBonDriver creates, and Release frees the object.
  EXPECT_EQ(log.Find(":CreateBonStruct()"), 0) << log.Text();
  const int release = log.Find(InfoLine("BonDriver::Release()"));
  EXPECT_GE(release, 0);
  // The search begins at the Release line, so a destructor line counts only if it follows; a
  // missing one gives a negative result and fails too.
  EXPECT_GT(log.Find(InfoLine("BonDriver::~BonDriver()"), release), release);
}

TEST_F(StructHostTest, FailedOpenTunerIsReleasedWithoutCloseTuner) {
  velkaro_sim::Options options;
  // The failed config query does not make creation return null: the object exists, and its
  // OpenTuner is what fails. The host still has to release it.
  options.status_by_path["/api/config"] = 500;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  test::LogCapture log;
  EXPECT_EQ(struct_host::RunFailedOpen(create_()), std::vector<std::string>{});
  const int release = log.Find(InfoLine("BonDriver::Release()"));
  EXPECT_GE(release, 0) << log.Text();
  EXPECT_GT(log.Find(InfoLine("BonDriver::~BonDriver()"), release), release);
  // This looks through the whole capture, so a CloseTuner logged by the destructor during Release
  // would fail it as well.
  EXPECT_FALSE(log.Contains("BonDriver::CloseTuner")) << log.Text();
}

// The same settings retry as CreateBonDriver: null while the settings file is
// missing, an object once it appears; each object has a struct of its own.
TEST_F(StructHostTest, AnswersNullUntilTheSettingsAppear) {
  StartSim({});
  // Passing nullopt loads the module without a settings file, which is why Start is not used here.
  // The simulator already runs, since its URL goes into the settings written later.
  module_ = std::make_unique<test::DriverModule>(std::nullopt);
  const auto create = reinterpret_cast<CreateStruct>(module_->Symbol("CreateBonStruct"));
  ASSERT_NE(create, nullptr);
  {
    test::LogCapture log;
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.Find(":CreateBonStruct()"), 0) << log.Text();
    EXPECT_TRUE(log.Contains("Load yaml file failed")) << log.Text();
  }
  // The module stays loaded and the same function pointer is called again, so an earlier failure
  // must not be remembered.
  module_->WriteSettings(test::SettingsFor(sim_->base_url()));
  const void* first = create();
  const void* second = create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  struct_host::StructDriver a(first), b(second);
  EXPECT_TRUE(a.IsFullForm() && b.IsFullForm());
  EXPECT_EQ(a.OpenTuner(), 1);
  // Releasing the first object before the second is opened shows that neither depends on the
  // other's memory or state.
  a.Release();
  EXPECT_EQ(b.OpenTuner(), 1);
  EXPECT_EQ(struct_host::Read(b.EnumTuningSpace(0)), u"GR");
  b.Release();
}

}  // namespace
