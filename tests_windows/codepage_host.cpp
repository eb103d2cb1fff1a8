// A Windows host whose BonDriver folder has a name outside ASCII, as in
// C:\Users\太郎\TVTest\: the driver in that folder must find its settings,
// list the channels and stream, whatever the ANSI code page. The host itself
// takes every path as UTF-16 (LoadLibraryW), so only the driver's own
// handling of the path is under test. Each case names the ANSI code page it
// is meant for (wine takes it from the locale CTest runs it under), so a run
// under the wrong locale fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "debug_output.h"
#include "slots.h"
#include "stream_loader/block_size.h"
#include "velkaro_sim/stream_pattern.h"
#include "win_test.h"

namespace {

const std::string kInfo = "[BonDriver_Velkaro] INFO: ";

// The text a debug-output viewer shows for a path in the driver's lines.
std::string Ansi(const std::wstring& text) {
  const int length =
      ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(length - 1));
  return out;
}

void ExpectChannelsAndStream(wintest::Slots& d) {
  ASSERT_EQ(d.OpenTuner(), TRUE);
  EXPECT_TRUE(wintest::SameText(d.EnumTuningSpace(0), L"GR"));
  EXPECT_TRUE(wintest::SameText(d.EnumTuningSpace(2), L"SKY"));
  EXPECT_TRUE(wintest::SameText(d.EnumChannelName(0, 0), L"ＮＨＫ総合１・東京"));
  EXPECT_TRUE(wintest::SameText(d.EnumChannelName(1, 1), L"ＢＳ日テレ"));

  ASSERT_EQ(d.SetChannel(0, 0), TRUE);
  // Every byte as the simulator sent it (channel 0/0 is service 1024), from
  // the first packet on.
  velkaro_sim::StreamVerifier verifier(1024);
  // A new channel's first packets are deliverable at once; with three blocks
  // queued the first take is one whole block.
  ASSERT_EQ(d.WaitTsStream(10000), WAIT_OBJECT_0);
  ASSERT_TRUE(wintest::WaitForQueuedBytes(d, 3 * kBlockSize));
  for (int block = 0; block < 4; ++block) {
    ASSERT_EQ(d.WaitTsStream(10000), WAIT_OBJECT_0);
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    ASSERT_EQ(d.GetTsStreamPointer(&data, &size, &remain), TRUE);
    ASSERT_TRUE(data != nullptr && size == kBlockSize);
    verifier.Feed(data, size);
  }
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(verifier.bytes(), 4u * kBlockSize);
  d.CloseTuner();
  EXPECT_EQ(d.IsTunerOpening(), FALSE);
}

// The driver copied into folder, loaded and used there under code_page.
void ExpectWorksIn(UINT code_page, const std::wstring& folder) {
  std::printf("ANSI code page %u, folder %s\n", ::GetACP(), wintest::Utf8(folder).c_str());
  ASSERT_EQ(::GetACP(), code_page) << "the locale of this run sets another ANSI code page";
  const std::string url = wintest::SimUrl("VELKARO_SIM_URL");
  ASSERT_FALSE(url.empty());

  wintest::DebugOutput log;
  ASSERT_TRUE(log.ready());
  const std::filesystem::path dll = wintest::DriverFolder(folder, wintest::SettingsFor(url));
  ASSERT_FALSE(dll.empty());
  const std::filesystem::path yml = std::filesystem::path(folder) / L"BonDriver_Velkaro.yml";
  HMODULE module = ::LoadLibraryW(dll.c_str());
  ASSERT_NE(module, nullptr);
  // The log line is narrow: the folder in the ANSI code page, as viewers show it.
  EXPECT_GE(log.Find(kInfo + "Yaml FilePath: " + Ansi(yml.native()) + "\n"), 0);
  EXPECT_TRUE(log.Matching("ERROR").empty());

  auto create = wintest::Proc<wintest::CreateBonDriverFn>(module, "CreateBonDriver");
  void* object = create != nullptr ? create() : nullptr;
  EXPECT_NE(object, nullptr);
  if (object != nullptr) {
    wintest::Slots driver(object);
    ExpectChannelsAndStream(driver);
    driver.Release();
  }
  ::FreeLibrary(module);
  if (testing::Test::HasFailure()) std::fprintf(stderr, "debug output:\n%s", log.Dump().c_str());
}

TEST(CodePageHost, CodePage932JapaneseFolder) { ExpectWorksIn(932, L"C:\\テレビ_太郎"); }

TEST(CodePageHost, CodePage1252WesternFolder) { ExpectWorksIn(1252, L"C:\\TV_Šport"); }

// Characters the ANSI code page lacks: the file is still found, only the log
// line shows the code page's stand-in.
TEST(CodePageHost, CodePage1252FolderOutsideTheCodePage) {
  ExpectWorksIn(1252, L"C:\\Users\\太郎\\TVTest");
}

}  // namespace
