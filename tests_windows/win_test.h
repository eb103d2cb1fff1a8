// What the Windows test programs share: where this build put the driver and
// the programs they load, the simulators' addresses, and small file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wintest {

// A Unix path as a program under wine sees it: drive Z: is the root.
std::filesystem::path OnWine(std::string_view unix_path);
// This build's driver, host tool, and the test programs and DLLs beside this one.
std::filesystem::path DriverDll();
std::filesystem::path HostTool();
std::filesystem::path TestBinary(std::string_view file_name);

// The address of one of the simulators scripts/test-windows.sh starts, from
// the environment variable named; empty, with a failure added, when unset.
//   VELKARO_SIM_URL          channels.json at full speed; the stream of
//                            channel 400141 answers 500
//   VELKARO_STALLED_SIM_URL  every stream sends its headers and nothing more
//   VELKARO_BROKEN_SIM_URL   /api/config answers 500
//   VELKARO_RESET_SIM_URL    every stream reset after 1,000,100 bytes
//   VELKARO_TLS_SIM_URL      channels.json over HTTPS, as localhost, with a
//                            certificate VELKARO_TEST_CA signed
std::string SimUrl(const char* variable);
// A file the script made, from the environment variable naming it, as a
// path this process opens; empty, with a failure added, when unset.
std::filesystem::path ScriptFile(const char* variable);

// The least settings file for a server at url.
std::string SettingsFor(const std::string& url);
bool WriteText(const std::filesystem::path& path, const std::string& text);
// An empty folder of that name, whatever an earlier run left in it.
bool FreshFolder(const std::filesystem::path& folder);
// A folder of the driver copied from this build with settings beside it, as
// a host's BonDriver folder holds it; the copy's path, empty on failure.
std::filesystem::path DriverFolder(const std::filesystem::path& folder, const std::string& settings,
                                   const std::wstring& dll_name = L"BonDriver_Velkaro.dll");

std::string Utf8(std::wstring_view text);
// Whether a name the driver returned is there and reads as expected.
bool SameText(const wchar_t* text, const wchar_t* expected);
std::wstring Wide(std::string_view utf8);

}  // namespace wintest
