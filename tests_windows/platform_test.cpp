// The Windows platform layer on its own: the settings path beside the module
// (drive letters, drive-less share paths, names outside ASCII), the module's
// own path, the display text of a path in the ANSI code page, thread start,
// UTF-8 to UTF-16, the performance counter, forced closing of a blocked
// socket, and one UDP datagram. CTest runs it under the Western (1252) and the
// Japanese (932) ANSI code page.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h maps this to its ANSI variant; the platform layer's own name is meant.
#undef OutputDebugString
#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "library/settings_path.h"
#include "platform/utf8.h"

namespace {

TEST(PlatformWindows, SettingsPathBesideTheModule) {
  struct Case {
    const wchar_t* module;
    const wchar_t* settings;
  };
  const Case cases[] = {
      {L"C:\\TV\\BonDriver_Velkaro.dll", L"C:\\TV\\BonDriver_Velkaro.yml"},
      {L"C:\\TV\\a.b.dll", L"C:\\TV\\a.b.yml"},
      {L"\\\\server\\share\\TV\\BonDriver_Velkaro.dll",
       L"\\\\server\\share\\TV\\BonDriver_Velkaro.yml"},
      {L"\\\\?\\C:\\TV\\BonDriver_Velkaro.dll", L"\\\\?\\C:\\TV\\BonDriver_Velkaro.yml"},
      {L"D:/Program Files/TV/BonDriver_Velkaro_BS.dll",
       L"D:/Program Files/TV/BonDriver_Velkaro_BS.yml"},
      {L"C:\\TV.d\\BonDriver", L"C:\\TV.d\\BonDriver.yml"},
      {L"C:\\Users\\太郎\\TVTest\\BonDriver_Velkaro.dll",
       L"C:\\Users\\太郎\\TVTest\\BonDriver_Velkaro.yml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsPathFor(c.module).native(), c.settings);
  }
}

TEST(PlatformWindows, ModuleFilePath) {
  const platform::ModuleFilePath file = platform::GetModuleFilePath(nullptr);
  ASSERT_TRUE(file.path.has_value());
  EXPECT_TRUE(file.path->is_absolute());
  EXPECT_EQ(file.path->filename(), L"platform_test.exe");
  EXPECT_TRUE(std::filesystem::exists(*file.path));
  // A handle that is no module: the platform's error code.
  int not_a_module = 0;
  const platform::ModuleFilePath none =
      platform::GetModuleFilePath(reinterpret_cast<platform::ModuleHandle>(&not_a_module));
  EXPECT_FALSE(none.path.has_value());
  EXPECT_EQ(none.error, static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
}

// The log lines' text of a path is the ANSI code page's, with its default
// character for what the code page lacks. Run under each locale the tests use.
TEST(PlatformWindows, DisplayPathInTheAnsiCodePage) {
  struct Case {
    UINT code_page;
    const wchar_t* path;
    const char* display;
  };
  const Case cases[] = {
      {932, L"C:\\テレビ_太郎\\a.yml", "C:\\\x83\x65\x83\x8C\x83\x72_\x91\xBE\x98\x59\\a.yml"},
      {932, L"C:\\TV\\a.yml", "C:\\TV\\a.yml"},
      {1252, L"C:\\TV_Šport\\a.yml", "C:\\TV_\x8Aport\\a.yml"},
      {1252, L"C:\\テレビ\\a.yml", "C:\\???\\a.yml"},
  };
  int checked = 0;
  for (const Case& c : cases) {
    if (c.code_page != ::GetACP()) continue;
    ++checked;
    EXPECT_EQ(platform::DisplayPath(c.path), c.display) << "code page " << c.code_page;
  }
  EXPECT_GT(checked, 0) << "no case for code page " << ::GetACP();
  EXPECT_TRUE(platform::DisplayPath({}).empty());
}

TEST(PlatformWindows, StartThread) {
  bool ran = false;
  std::thread thread = platform::StartThread("velkaro-test", [&ran] { ran = true; });
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_TRUE(ran);
}

TEST(PlatformWindows, Utf8ToUtf16) {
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
    EXPECT_TRUE(windows == c.utf16) << c.utf8;
    // The POSIX build's decoder must agree with the platform's converter.
    EXPECT_TRUE(platform::DecodeUtf8(c.utf8) == windows) << c.utf8;
  }
  EXPECT_TRUE(platform::Utf8ToUtf16(nullptr).empty());
}

TEST(PlatformWindows, PerformanceCounter) {
  const std::int64_t frequency = platform::QueryPerformanceFrequency();
  ASSERT_GT(frequency, 0);
  const std::int64_t start = platform::QueryPerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t elapsed_ms = (platform::QueryPerformanceCounter() - start) * 1000 / frequency;
  EXPECT_GE(elapsed_ms, 15);
  EXPECT_LT(elapsed_ms, 5000);
}

// What the stream loader's abort relies on: shutting down and closing a socket
// from another thread ends a receive that is blocked on it.
TEST(PlatformWindows, ClosingASocketEndsABlockedReceive) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const platform::SocketHandle client = platform::OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(client, platform::kInvalidSocket);
  ASSERT_EQ(
      ::connect(static_cast<SOCKET>(client), reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  SOCKET accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);

  auto blocked_receive = std::async(std::launch::async, [&] {
    char byte;
    return ::recv(static_cast<SOCKET>(client), &byte, 1, 0);  // the peer never sends
  });
  EXPECT_EQ(blocked_receive.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Shutting down alone does not end the receive under wine; closing does.
  platform::ShutdownSocket(client);
  platform::CloseSocket(client);
  const bool ended =
      blocked_receive.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) {
    // The future's destructor would wait for the receive for ever.
    std::fprintf(stderr, "FAILED: closing the socket did not end the blocked receive\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  EXPECT_LE(blocked_receive.get(), 0);
  ::closesocket(accepted);
  ::closesocket(listener);

  EXPECT_EQ(platform::OpenSocket(-1, SOCK_STREAM, 0), platform::kInvalidSocket);
  ::WSACleanup();
}

// One datagram through Winsock to a UDP socket on 127.0.0.1: the exact bytes
// arrive, and broadcasting is allowed on the sending socket.
TEST(PlatformWindows, UdpDatagram) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET receiver = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const DWORD timeout_ms = 5000;
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);

  std::uint8_t sent[102];
  for (std::size_t i = 0; i < sizeof sent; ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  const auto failure =
      platform::SendUdpDatagram({127, 0, 0, 1}, ntohs(address.sin_port), sent, sizeof sent);
  EXPECT_FALSE(failure) << *failure;
  char received[256];
  const int size = ::recv(receiver, received, sizeof received, 0);
  ASSERT_EQ(size, static_cast<int>(sizeof sent));
  EXPECT_EQ(std::memcmp(received, sent, sizeof sent), 0);
  ::closesocket(receiver);
  ::WSACleanup();
}

}  // namespace
