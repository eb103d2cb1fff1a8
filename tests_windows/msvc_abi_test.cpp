// The MSVC ABI from both sides, in the architecture this program is built
// for: the host kit's loader and calls against a DLL that the compiler built
// for that ABI (msvc_driver.cpp: its own table, calling convention and type
// records; on x86 MSVC calls members with __thiscall), and the host built for
// it (msvc_host.cpp) against the real DLL.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"
#include "host_kit/driver_library.h"
#include "host_kit/utf16.h"
#include "win_test.h"

namespace {

std::string Text(const char16_t* text) {
  return text == nullptr ? "<null>" : host_kit::Utf16ToUtf8(text);
}

TEST(HostKit, CastsAndCallsACompilerBuiltMsvcDriver) {
  std::string error;
  auto library = host_kit::DriverLibrary::Load(wintest::TestBinary("msvc_driver.dll"), &error);
  ASSERT_NE(library, nullptr) << error;
  ASSERT_NE(library->create(), nullptr);
  auto driver = library->AsIBonDriver2(library->create()(), &error);
  ASSERT_TRUE(driver.has_value()) << error;
  EXPECT_EQ(Text(driver->GetTunerName()), "MSVC fixture");
  EXPECT_EQ(driver->SetChannel(1, 1), FALSE);  // not opened yet
  EXPECT_EQ(driver->OpenTuner(), TRUE);
  EXPECT_EQ(Text(driver->EnumTuningSpace(0)), "地上");
  EXPECT_EQ(Text(driver->EnumTuningSpace(1)), "BS");
  EXPECT_EQ(driver->EnumTuningSpace(2), nullptr);
  EXPECT_EQ(Text(driver->EnumChannelName(0, 0)), "ＮＨＫ総合");
  EXPECT_EQ(Text(driver->EnumChannelName(1, 1)), "BS two");
  EXPECT_EQ(driver->EnumChannelName(1, 2), nullptr);
  EXPECT_EQ(driver->SetChannel(1, 1), TRUE);
  EXPECT_EQ(driver->SetChannel(1, 0), FALSE);
  EXPECT_EQ(driver->GetSignalLevel(), 12.5f);
  BYTE* data = nullptr;
  DWORD size = 0;
  DWORD remain = 0;
  EXPECT_EQ(driver->GetTsStream(&data, &size, &remain), TRUE);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(size == 376 && remain == 7 && data[0] == 0x47 && data[188] == 0x47);
  driver->CloseTuner();
  driver->Release();
  auto releases = reinterpret_cast<int (*)()>(library->Symbol("FixtureReleases"));
  ASSERT_NE(releases, nullptr);
  EXPECT_EQ(releases(), 1);
}

TEST(HostKit, RefusesADriverWithoutTheMsvcTypeRecord) {
  std::string error;
  auto library = host_kit::DriverLibrary::Load(wintest::TestBinary("BonDriver_Gxx.dll"), &error);
  ASSERT_NE(library, nullptr) << error;
  ASSERT_NE(library->create(), nullptr);
  EXPECT_FALSE(library->AsIBonDriver2(library->create()(), &error));
  EXPECT_NE(error.find("no MSVC run-time type record"), std::string::npos) << error;
}

// The host declares the interface as the hosts' own header does, casts with
// its own dynamic_cast and calls through its own virtual calls; it prints
// each failed check and exits 1 on any.
TEST(MsvcHost, CastsAndStreamsThroughItsOwnVirtualCalls) {
  const std::string url = wintest::SimUrl("VELKARO_SIM_URL");
  ASSERT_FALSE(url.empty());
  const std::filesystem::path dll =
      wintest::DriverFolder(L"C:\\msvc_host", wintest::SettingsFor(url));
  ASSERT_FALSE(dll.empty());
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VELKARO_TEST_DLL", dll.c_str()));
  const wintest::Finished finished = wintest::RunProgram(wintest::TestBinary("msvc_host.exe"), {});
  EXPECT_FALSE(finished.timed_out);
  EXPECT_EQ(finished.exit_code, 0) << finished.output;
  EXPECT_NE(finished.output.find("msvc_host: PASS"), std::string::npos) << finished.output;
}

}  // namespace
