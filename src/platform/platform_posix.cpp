#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace platform {

namespace {

// Every signal but those the kernel sends to the thread that caused them: a
// blocked SIGSEGV of a faulting thread would kill the process without its
// handler (or a sanitizer's report).
sigset_t AsynchronousSignals() {
  sigset_t set;
  sigfillset(&set);
  for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&set, synchronous);
  }
  return set;
}

// Gives the calling thread a signal mask for the object's lifetime.
class ScopedSignalMask {
 public:
  explicit ScopedSignalMask(const sigset_t& mask) {
    ::pthread_sigmask(SIG_SETMASK, &mask, &saved_);
  }
  ~ScopedSignalMask() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  ScopedSignalMask(const ScopedSignalMask&) = delete;
  ScopedSignalMask& operator=(const ScopedSignalMask&) = delete;

 private:
  sigset_t saved_;
};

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

ModuleFilePath GetModuleFilePath(ModuleHandle module) {
  Dl_info info{};
  if (::dladdr(module, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return {std::nullopt, static_cast<std::uint32_t>(ENOENT)};
  }
  // The loader keeps a relative name ("./x.so") as the host gave it; it is
  // only right against the directory current during the load.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
  if (error) return {std::nullopt, static_cast<std::uint32_t>(error.value())};
  return {std::move(path), 0};
}

std::string DisplayPath(const std::filesystem::path& path) { return path.native(); }

std::u16string Utf8ToUtf16(const char* text) { return DecodeUtf8(text); }

std::int64_t QueryPerformanceCounter() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t QueryPerformanceFrequency() { return 1'000'000'000; }

std::thread StartThread(const char* name, std::function<void()> body) {
  // A new thread starts with its creator's mask: set it around the creation
  // only, so the new thread has the signals blocked from its first instruction.
  const ScopedSignalMask mask(AsynchronousSignals());
  return std::thread([name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name);
    body();
  });
}

SocketHandle OpenSocket(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? kInvalidSocket : fd;
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(socket, SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { ::close(socket); }

namespace {

// Closes the descriptor on every way out.
class UdpSocket {
 public:
  UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string ErrnoText(const char* call) {
  return std::string(call) + ": " + std::system_category().message(errno);
}

}  // namespace

std::optional<std::string> SendUdpDatagram(const std::array<std::uint8_t, 4>& address,
                                           std::uint16_t port, const std::uint8_t* data,
                                           std::size_t size) {
  const UdpSocket socket;
  if (socket.fd() < 0) return ErrnoText("socket");
  const int on = 1;
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return ErrnoText("setsockopt");
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  std::memcpy(&target.sin_addr.s_addr, address.data(), address.size());  // network order
  const ssize_t sent =
      ::sendto(socket.fd(), data, size, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
  if (sent < 0) return ErrnoText("sendto");
  if (static_cast<std::size_t>(sent) != size) return std::string("sendto: datagram cut short");
  return std::nullopt;
}

void ReleasePages(void* data, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  // Only a hint: memory that stays resident is no fault.
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace platform
