// A Windows host that takes the driver's struct export, as EDCB does whenever
// a driver has one: a whole session in EDCB's call order against the server
// simulator, the stream checked byte by byte, and Release without CloseTuner
// after a failed OpenTuner. Nothing here depends on the architecture, so the
// program serves every DLL the mingw toolchains build.
#include "support/struct_host.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "debug_output.h"
#include "slots.h"
#include "velkaro_sim/stream_pattern.h"
#include "win_test.h"

namespace {

using CreateBonStructFn = const void* (*)();

const std::string kInfo = "[BonDriver_Velkaro] INFO: ";

class StructHost : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ready()); }
  void TearDown() override {
    if (module_ != nullptr) ::FreeLibrary(module_);
    if (HasFailure()) std::fprintf(stderr, "debug output:\n%s", log_.Dump().c_str());
  }

  // A copy of the DLL in its own folder with settings for url, loaded; its
  // struct factory.
  CreateBonStructFn Load(const std::wstring& folder, const std::string& url) {
    const std::filesystem::path dll = wintest::DriverFolder(folder, wintest::SettingsFor(url));
    if (dll.empty()) return nullptr;
    module_ = ::LoadLibraryW(dll.c_str());
    EXPECT_NE(module_, nullptr);
    if (module_ == nullptr) return nullptr;
    auto create = wintest::Proc<CreateBonStructFn>(module_, "CreateBonStruct");
    EXPECT_NE(create, nullptr);
    return create;
  }

  // Release frees the object: its lines in this order after mark.
  void ExpectReleased(std::size_t mark) {
    const long release = log_.Find(kInfo + "BonDriver::Release()\n", mark);
    EXPECT_GE(release, 0);
    EXPECT_GT(log_.Find(kInfo + "BonDriver::~BonDriver()\n", mark), release);
  }

  wintest::DebugOutput log_;
  HMODULE module_ = nullptr;
};

void ExpectNoFailures(const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) ADD_FAILURE() << "session: " << failure;
}

TEST_F(StructHost, WholeSessionInEdcbsOrder) {
  const std::string url = wintest::SimUrl("VELKARO_SIM_URL");
  ASSERT_FALSE(url.empty());
  CreateBonStructFn create = Load(L"C:\\TVStruct", url);
  ASSERT_NE(create, nullptr);
  const struct_host::Expected expected{
      .listing = {.tuner_name = u"BonDriver_Velkaro",
                  .spaces = {{u"GR", {u"ＮＨＫ総合１・東京", u"音楽𝄞チャンネル"}},
                             {u"BS", {u"ＮＨＫ　ＢＳ", u"ＢＳ日テレ"}},
                             {u"SKY", {u"スカイ・チャンネル１１０"}}}},
      .space = 0,
      .channel = 1,
      .bytes = 20 * struct_host::kBlockSize,
  };
  // Channel 0/1 is service 1032: every byte as the simulator sent it.
  velkaro_sim::StreamVerifier verifier(1032);
  const std::size_t mark = log_.size();
  const void* bon_struct = create();
  EXPECT_FALSE(log_.Matching(":CreateBonStruct()", mark).empty());
  ExpectNoFailures(struct_host::RunSession(bon_struct, expected,
                                           [&verifier](const std::uint8_t* data, std::size_t size) {
                                             verifier.Feed(data, size);
                                             return verifier.ok();
                                           }));
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GT(verifier.bytes(), 20u * struct_host::kBlockSize);
  ExpectReleased(mark);
}

// The server refuses /api/config: OpenTuner fails, and Release frees the
// object without a CloseTuner first.
TEST_F(StructHost, ReleaseAfterAFailedOpen) {
  const std::string url = wintest::SimUrl("VELKARO_BROKEN_SIM_URL");
  ASSERT_FALSE(url.empty());
  CreateBonStructFn create = Load(L"C:\\TVStructBroken", url);
  ASSERT_NE(create, nullptr);
  const std::size_t mark = log_.size();
  ExpectNoFailures(struct_host::RunFailedOpen(create()));
  ExpectReleased(mark);
  // Once the unload's line is in, every earlier line is: the writer of each
  // line waits until the reader has taken the one before.
  ::FreeLibrary(std::exchange(module_, nullptr));
  EXPECT_GE(log_.Find(kInfo + "DLL_PROCESS_DETACH\n", mark), 0);
  EXPECT_TRUE(log_.Matching("BonDriver::CloseTuner()", mark).empty());
}

}  // namespace
