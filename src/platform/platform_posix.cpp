#include <dlfcn.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace platform {

namespace {

thread_local std::uint32_t last_error = 0;

bool CopyPiece(const char* begin, const char* end, char* out, std::size_t out_size) {
  if (out == nullptr || out_size == 0) return true;
  const auto length = static_cast<std::size_t>(end - begin);
  if (length >= out_size) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, begin, length);
  out[length] = '\0';
  return true;
}

}  // namespace

void OutputDebugString(const char* line) {
  std::size_t left = std::strlen(line);
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, line, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::uint32_t GetModuleFileName(ModuleHandle module, char* buffer, std::uint32_t size) {
  Dl_info info{};
  if (buffer == nullptr || size == 0) {
    last_error = EINVAL;
    return 0;
  }
  buffer[0] = '\0';
  if (::dladdr(module, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    last_error = ENOENT;
    return 0;
  }
  // A relative name (a host that dlopen()s "./x.so") is made absolute, but
  // symbolic links are kept: a link under another name reads its own settings.
  std::size_t used = 0;
  if (info.dli_fname[0] != '/') {
    if (::getcwd(buffer, size) == nullptr) {
      last_error = errno;
      buffer[0] = '\0';
      return 0;
    }
    used = std::strlen(buffer);
    if (used + 1 < size && (used == 0 || buffer[used - 1] != '/')) buffer[used++] = '/';
  }
  const std::size_t name_length = std::strlen(info.dli_fname);
  if (used + name_length + 1 > size) {
    last_error = ENAMETOOLONG;
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer + used, info.dli_fname, name_length + 1);
  return static_cast<std::uint32_t>(used + name_length);
}

std::uint32_t GetLastError() { return last_error; }

bool SplitPath(const char* path, char* drive, std::size_t drive_size, char* dir,
               std::size_t dir_size, char* name, std::size_t name_size, char* ext,
               std::size_t ext_size) {
  const char* end = path + std::strlen(path);
  const char* slash = std::strrchr(path, '/');
  const char* file = slash == nullptr ? path : slash + 1;
  const char* dot = std::strrchr(file, '.');
  if (dot == nullptr) dot = end;
  bool ok = CopyPiece(path, path, drive, drive_size);  // POSIX paths have no drive
  ok = CopyPiece(path, file, dir, dir_size) && ok;
  ok = CopyPiece(file, dot, name, name_size) && ok;
  ok = CopyPiece(dot, end, ext, ext_size) && ok;
  return ok;
}

std::u16string Utf8ToUtf16(const char* text) { return DecodeUtf8(text); }

std::int64_t QueryPerformanceCounter() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t QueryPerformanceFrequency() { return 1'000'000'000; }

SocketHandle OpenSocket(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) last_error = errno;
  return fd < 0 ? kInvalidSocket : fd;
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(socket, SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { ::close(socket); }

}  // namespace platform
