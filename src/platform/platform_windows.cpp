// The Windows side of the platform seam: each function is the Windows call its
// declaration names, with the few guards the rest of the driver relies on.
// winsock2.h must come before windows.h.
#include <winsock2.h>
// (separate block, so the include sorter keeps the order)
#include <windows.h>
// windows.h maps these names to their ANSI variants, which would rename the
// platform functions defined below away from what their callers link to.
#undef GetModuleFileName
#undef OutputDebugString

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

void OutputDebugString(const char* line) { ::OutputDebugStringA(line); }

std::uint32_t GetModuleFileName(ModuleHandle module, char* buffer, std::uint32_t size) {
  const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
  // A cut path is reported as a failure: it would name the wrong settings file.
  if (length >= size) {
    if (size > 0) buffer[0] = '\0';
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return length;
}

std::uint32_t GetLastError() { return ::GetLastError(); }

bool SplitPath(const char* path, char* drive, std::size_t drive_size, char* dir,
               std::size_t dir_size, char* name, std::size_t name_size, char* ext,
               std::size_t ext_size) {
  // _splitpath_s hands a piece that does not fit to the C runtime's invalid
  // parameter handler, which ends the host process. A piece is never longer
  // than the path, so a path that fits every buffer is always safe to split.
  const std::size_t length = std::strlen(path);
  if (drive_size < 3 || length >= dir_size || length >= name_size || length >= ext_size) {
    if (drive_size > 0) drive[0] = '\0';
    if (dir_size > 0) dir[0] = '\0';
    if (name_size > 0) name[0] = '\0';
    if (ext_size > 0) ext[0] = '\0';
    return false;
  }
  return ::_splitpath_s(path, drive, drive_size, dir, dir_size, name, name_size, ext, ext_size) ==
         0;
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

static_assert(sizeof(SocketHandle) == sizeof(SOCKET));
static_assert(kInvalidSocket == static_cast<SocketHandle>(INVALID_SOCKET));

// libcurl has run WSAStartup (curl_global_init) before it asks for a socket.
SocketHandle OpenSocket(int family, int type, int protocol) {
  return static_cast<SocketHandle>(::socket(family, type, protocol));
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(SocketHandle socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace platform
