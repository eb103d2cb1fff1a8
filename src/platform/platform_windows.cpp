// The Windows side of the platform seam: each function is the Windows call its
// declaration names, with the few guards the rest of the driver relies on.
// winsock2.h must come before windows.h.
#include <winsock2.h>
// (separate block, so the include sorter keeps the order)
#include <windows.h>
// windows.h maps this name to its ANSI variant, which would rename the
// platform function defined below away from what its callers link to.
#undef OutputDebugString

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace platform {

namespace {

// The longest path Windows has: 32767 characters and the terminating NUL.
constexpr std::size_t kLongestPath = 32768;

}  // namespace

void OutputDebugString(const char* line) { ::OutputDebugStringA(line); }

ModuleFilePath GetModuleFilePath(ModuleHandle module) {
  // Wide, so that a folder name outside the ANSI code page still names the
  // file; grown until the path fits, since a cut path names the wrong file.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(), size);
    if (length == 0) return {std::nullopt, ::GetLastError()};
    if (length < size) {
      buffer.resize(length);
      return {std::filesystem::path(std::move(buffer)), 0};
    }
    if (size >= kLongestPath) return {std::nullopt, ERROR_INSUFFICIENT_BUFFER};
    buffer.resize(std::min<std::size_t>(buffer.size() * 2, kLongestPath));
  }
}

std::string DisplayPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int wide_length = static_cast<int>(wide.size());
  // Characters outside the code page become its default character ('?').
  const int length =
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, text.data(), length, nullptr, nullptr);
  return text;
}

std::u16string Utf8ToUtf16(const char* text) {
  if (text == nullptr) return {};
  // The terminating NUL is converted too, so the length counts it.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 1) return {};
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  if (::MultiByteToWideChar(CP_UTF8, 0, text, -1, reinterpret_cast<wchar_t*>(out.data()), length) !=
      length) {
    return {};
  }
  out.resize(static_cast<std::size_t>(length - 1));  // the converted NUL stays implicit
  return out;
}

std::int64_t QueryPerformanceCounter() {
  LARGE_INTEGER value{};
  ::QueryPerformanceCounter(&value);
  return value.QuadPart;
}

std::int64_t QueryPerformanceFrequency() {
  LARGE_INTEGER value{};
  ::QueryPerformanceFrequency(&value);
  return value.QuadPart;
}

std::thread StartThread(const char* /*name*/, std::function<void()> body) {
  return std::thread(std::move(body));
}

static_assert(sizeof(SocketHandle) == sizeof(SOCKET));
static_assert(kInvalidSocket == static_cast<SocketHandle>(INVALID_SOCKET));

// libcurl has run WSAStartup (curl_global_init) before it asks for a socket.
SocketHandle OpenSocket(int family, int type, int protocol) {
  return static_cast<SocketHandle>(::socket(family, type, protocol));
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(SocketHandle socket) { ::closesocket(static_cast<SOCKET>(socket)); }

namespace {

// Winsock for the one send (WSAStartup counts its callers, so this is safe
// beside libcurl's own), and the socket closed on every way out.
class UdpSocket {
 public:
  UdpSocket() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (started_) socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  }
  ~UdpSocket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (started_) ::WSACleanup();
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  bool started() const { return started_; }
  SOCKET get() const { return socket_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

std::string WsaErrorText(const char* call) {
  return std::string(call) + " failed with Winsock error " + std::to_string(::WSAGetLastError());
}

}  // namespace

std::optional<std::string> SendUdpDatagram(const std::array<std::uint8_t, 4>& address,
                                           std::uint16_t port, const std::uint8_t* data,
                                           std::size_t size) {
  const UdpSocket socket;
  if (!socket.started()) return std::string("WSAStartup failed");
  if (socket.get() == INVALID_SOCKET) return WsaErrorText("socket");
  const BOOL on = TRUE;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    return WsaErrorText("setsockopt");
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = ::htons(port);
  std::memcpy(&target.sin_addr.s_addr, address.data(), address.size());  // network order
  const int sent =
      ::sendto(socket.get(), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (sent == SOCKET_ERROR) return WsaErrorText("sendto");
  if (static_cast<std::size_t>(sent) != size) return std::string("sendto: datagram cut short");
  return std::nullopt;
}

void ReleasePages(void*, std::size_t) {}

}  // namespace platform
