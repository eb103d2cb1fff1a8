// The host kit's Windows loader and calls against a DLL built for the MSVC
// ABI by the compiler (msvc_driver.cpp), in the architecture this program is
// built for: the type-record cast, every call with its arguments and results,
// and the refusal of a DLL without the record.
//
// Usage: host_kit_check MSVC_DRIVER.dll GXX_DRIVER.dll
#include <windows.h>

#include <cstring>
#include <string>

#include "check.h"
#include "host_kit/driver_library.h"
#include "host_kit/utf16.h"

namespace {

std::string Text(const char16_t* text) {
  return text == nullptr ? "<null>" : host_kit::Utf16ToUtf8(text);
}

void CheckMsvcDriver(const char* path) {
  std::string error;
  auto library = host_kit::DriverLibrary::Load(path, &error);
  CHECK(library != nullptr);
  if (library == nullptr) return;
  CHECK(library->create() != nullptr);
  if (library->create() == nullptr) return;
  auto driver = library->AsIBonDriver2(library->create()(), &error);
  CHECK(driver.has_value());
  if (!driver) {
    std::fprintf(stderr, "  %s\n", error.c_str());
    return;
  }
  CHECK(Text(driver->GetTunerName()) == "MSVC fixture");
  CHECK(driver->SetChannel(1, 1) == FALSE);  // not opened yet
  CHECK(driver->OpenTuner() == TRUE);
  CHECK(Text(driver->EnumTuningSpace(0)) == "地上");
  CHECK(Text(driver->EnumTuningSpace(1)) == "BS");
  CHECK(driver->EnumTuningSpace(2) == nullptr);
  CHECK(Text(driver->EnumChannelName(0, 0)) == "ＮＨＫ総合");
  CHECK(Text(driver->EnumChannelName(1, 1)) == "BS two");
  CHECK(driver->EnumChannelName(1, 2) == nullptr);
  CHECK(driver->SetChannel(1, 1) == TRUE);
  CHECK(driver->SetChannel(1, 0) == FALSE);
  CHECK(driver->GetSignalLevel() == 12.5f);
  BYTE* data = nullptr;
  DWORD size = 0;
  DWORD remain = 0;
  CHECK(driver->GetTsStream(&data, &size, &remain) == TRUE);
  CHECK(data != nullptr && size == 376 && remain == 7 && data[0] == 0x47 && data[188] == 0x47);
  driver->CloseTuner();
  driver->Release();
  auto releases = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(::GetProcAddress(
      ::GetModuleHandleA(std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path),
      "FixtureReleases")));
  CHECK(releases != nullptr && releases() == 1);
}

void CheckGxxDriverRefused(const char* path) {
  std::string error;
  auto library = host_kit::DriverLibrary::Load(path, &error);
  CHECK(library != nullptr && library->create() != nullptr);
  if (library == nullptr || library->create() == nullptr) return;
  CHECK(!library->AsIBonDriver2(library->create()(), &error));
  CHECK(error.find("no MSVC run-time type record") != std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_kit_check MSVC_DRIVER.dll GXX_DRIVER.dll\n");
    return 2;
  }
  CheckMsvcDriver(argv[1]);
  CheckGxxDriverRefused(argv[2]);
  return wintest::Finish(sizeof(void*) == 8 ? "host_kit_check (x64)" : "host_kit_check (x86)");
}
