// The Windows platform layer on its own: path splitting for the settings path
// (drive letters and drive-less share paths), the module file name, UTF-8 to
// UTF-16, the performance counter, and forced closing of a blocked socket.
#include "platform/platform.h"

#include <windows.h>
// windows.h maps these to their ANSI variants; the platform layer's own names are meant.
#undef GetModuleFileName
#undef OutputDebugString
#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "check.h"
#include "platform/utf8.h"

namespace {

// The settings path as the module entry forms it from the split pieces.
std::string SettingsPath(const char* module_path) {
  char drive[3] = {}, dir[256] = {}, name[256] = {}, ext[256] = {};
  platform::SplitPath(module_path, drive, sizeof drive, dir, sizeof dir, name, sizeof name, ext,
                      sizeof ext);
  return std::string(drive) + dir + name + ".yml";
}

void CheckSplitPath() {
  struct Case {
    const char* module;
    const char* settings;
  };
  const Case cases[] = {
      {"C:\\TV\\BonDriver_Velkaro.dll", "C:\\TV\\BonDriver_Velkaro.yml"},
      {"C:\\TV\\a.b.dll", "C:\\TV\\a.b.yml"},
      {"\\\\server\\share\\TV\\BonDriver_Velkaro.dll",
       "\\\\server\\share\\TV\\BonDriver_Velkaro.yml"},
      {"D:/Program Files/TV/BonDriver_Velkaro_BS.dll",
       "D:/Program Files/TV/BonDriver_Velkaro_BS.yml"},
      {"C:\\TV.d\\BonDriver", "C:\\TV.d\\BonDriver.yml"},
  };
  for (const Case& c : cases) {
    const std::string got = SettingsPath(c.module);
    if (got != c.settings) std::fprintf(stderr, "  %s -> %s\n", c.module, got.c_str());
    CHECK(got == c.settings);
  }
  char drive[3], dir[260], name[260], ext[260];
  CHECK(platform::SplitPath("\\\\server\\share\\x.dll", drive, sizeof drive, dir, sizeof dir, name,
                            sizeof name, ext, sizeof ext));
  CHECK(drive[0] == '\0' && std::strcmp(dir, "\\\\server\\share\\") == 0);
  CHECK(std::strcmp(ext, ".dll") == 0);
  // A piece that cannot fit is refused, without the C runtime's invalid
  // parameter handler ending the process.
  char small[4];
  CHECK(!platform::SplitPath("C:\\TV\\BonDriver_Velkaro.dll", drive, sizeof drive, dir, sizeof dir,
                             small, sizeof small, ext, sizeof ext));
  CHECK(small[0] == '\0');
}

void CheckModuleFileName() {
  char path[260] = {};
  const std::uint32_t length = platform::GetModuleFileName(nullptr, path, sizeof path);
  CHECK(length > 0 && length == std::strlen(path));
  const std::string text(path);
  CHECK(text.size() > 17 && text.compare(text.size() - 17, 17, "platform_test.exe") == 0);
  char small[8] = {'x'};
  CHECK(platform::GetModuleFileName(nullptr, small, sizeof small) == 0);
  CHECK(small[0] == '\0');
  CHECK(platform::GetLastError() == ERROR_INSUFFICIENT_BUFFER);
}

void CheckUtf16() {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"GR", u"GR"},
      {"ＮＨＫ総合１・東京", u"ＮＨＫ総合１・東京"},
      {"\xF0\x9D\x84\x9E", u"\xD834\xDD1E"},  // beyond the BMP: a surrogate pair
      {"a\xFF"
       "b",
       u"a\xFFFD"
       "b"},                    // a byte that never starts a sequence
      {"\xE6\x97", u"\xFFFD"},  // a sequence cut by the end
  };
  for (const Case& c : cases) {
    const std::u16string windows = platform::Utf8ToUtf16(c.utf8);
    CHECK(windows == c.utf16);
    // The POSIX build's decoder must agree with the platform's converter.
    CHECK(platform::DecodeUtf8(c.utf8) == windows);
  }
  CHECK(platform::Utf8ToUtf16(nullptr).empty());
}

void CheckCounter() {
  const std::int64_t frequency = platform::QueryPerformanceFrequency();
  CHECK(frequency > 0);
  const std::int64_t start = platform::QueryPerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t elapsed_ms = (platform::QueryPerformanceCounter() - start) * 1000 / frequency;
  CHECK(elapsed_ms >= 15 && elapsed_ms < 5000);
}

// What the stream loader's abort relies on: shutting down and closing a socket
// from another thread ends a receive that is blocked on it.
void CheckSocketForceClose() {
  WSADATA wsa;
  CHECK(::WSAStartup(MAKEWORD(2, 2), &wsa) == 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  CHECK(::listen(listener, 1) == 0);
  int length = sizeof address;
  CHECK(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);

  const platform::SocketHandle client = platform::OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  CHECK(client != platform::kInvalidSocket);
  CHECK(::connect(static_cast<SOCKET>(client), reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == 0);
  SOCKET accepted = ::accept(listener, nullptr, nullptr);
  CHECK(accepted != INVALID_SOCKET);

  auto blocked_receive = std::async(std::launch::async, [&] {
    char byte;
    return ::recv(static_cast<SOCKET>(client), &byte, 1, 0);  // the peer never sends
  });
  CHECK(blocked_receive.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout);
  // Shutting down alone does not end the receive under wine; closing does.
  platform::ShutdownSocket(client);
  platform::CloseSocket(client);
  const bool ended =
      blocked_receive.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  CHECK(ended);
  if (!ended) std::_Exit(wintest::Finish("platform_test"));  // the receive would hold the exit
  CHECK(blocked_receive.get() <= 0);
  ::closesocket(accepted);
  ::closesocket(listener);

  CHECK(platform::OpenSocket(-1, SOCK_STREAM, 0) == platform::kInvalidSocket);
  ::WSACleanup();
}

}  // namespace

int main() {
  CheckSplitPath();
  CheckModuleFileName();
  CheckUtf16();
  CheckCounter();
  CheckSocketForceClose();
  return wintest::Finish("platform_test");
}
