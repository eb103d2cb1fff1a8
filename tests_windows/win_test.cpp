/*
 * Turns what the build and the test script supply, as Unix paths and environment variables, into
 * paths and text for Windows tests, and lays out driver folders on disk. DriverFolder ties the
 * helpers together: it empties the folder, copies the DLL in and writes the settings. SimUrl,
 * ScriptFile and DriverFolder add a non-fatal test failure and return an empty value, so a caller
 * must check the result before using it.
 */
#include "win_test.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <system_error>

#include "test_paths.h"

namespace wintest {

std::filesystem::path OnWine(std::string_view unix_path) {
  // The path must be absolute: "/tmp/a.yml" becomes "Z:\tmp\a.yml".
  std::wstring path = L"Z:" + Wide(unix_path);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::filesystem::path DriverDll() { return OnWine(test_paths::kDriverDll); }
std::filesystem::path HostTool() { return OnWine(test_paths::kHostTool); }
std::filesystem::path TestBinary(std::string_view file_name) {
  return OnWine(std::string(test_paths::kTestBinaries) + "/" + std::string(file_name));
}

std::string SimUrl(const char* variable) {
  const char* url = std::getenv(variable);
  if (url != nullptr && *url != '\0') return url;
  ADD_FAILURE() << variable << " is not set: scripts/test-windows.sh starts the simulators";
  return {};
}

std::filesystem::path ScriptFile(const char* variable) {
  const char* path = std::getenv(variable);
  if (path != nullptr && *path != '\0') return OnWine(path);
  ADD_FAILURE() << variable << " is not set: scripts/test-windows.sh makes the file";
  return {};
}

std::string SettingsFor(const std::string& url) {
  return "baseURL: " + url + "\nversion: v2\nmpegTsStreamingMode: 0\n";
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps each "\n" as written; text mode would turn it into CR LF.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool FreshFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  // create_directories returns false for a folder that already exists, so one that remove_all
  // could not delete counts as a failure.
  return std::filesystem::create_directories(folder, error) && !error;
}

std::filesystem::path DriverFolder(const std::filesystem::path& folder, const std::string& settings,
                                   const std::wstring& dll_name) {
  std::filesystem::path dll = folder / dll_name;
  std::filesystem::path yml = dll;
  // The settings take the DLL's own name: BonDriver_Velkaro.dll gets BonDriver_Velkaro.yml.
  yml.replace_extension(L".yml");
  // FreshFolder must run first, since it deletes whatever the folder holds.
  if (!FreshFolder(folder) || !::CopyFileW(DriverDll().c_str(), dll.c_str(), FALSE) ||
      !WriteText(yml, settings)) {
    ADD_FAILURE() << "cannot set up " << Utf8(dll.native());
    return {};
  }
  return dll;
}

std::string Utf8(std::wstring_view text) {
  // The first call only measures. With an explicit length no terminating NUL is counted, and empty
  // text gives 0 and so an empty string.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
  }
  return out;
}

bool SameText(const wchar_t* text, const wchar_t* expected) {
  return text != nullptr && std::wcscmp(text, expected) == 0;
}

std::wstring Wide(std::string_view utf8) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  }
  return out;
}

}  // namespace wintest
