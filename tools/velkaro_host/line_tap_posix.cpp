// Standard error replaced by a pipe: all reading and forwarding happens under
// one lock, by the reader thread or by a caller catching up.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "line_tap.h"

namespace host {
namespace {

// A line this long is none of the driver's (their buffer is far smaller);
// dropping it keeps a flood without newlines from growing the buffer.
constexpr std::size_t kMaxLine = 64 * 1024;
// The reader looks up this often while idle, so a stop ends it even if some
// other holder of the pipe's write end never lets it see the end.
constexpr int kPollMs = 250;

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // standard error is gone: keep reading so no writer blocks
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

struct LineTap::Impl {
  Impl(int read, int real) : read_fd(read), real_fd(real), reader([this] { ReadLoop(); }) {}
  ~Impl() {
    Stop();
    std::lock_guard lock(mutex);
    ::close(read_fd);
    ::close(real_fd);
  }

  // Reads what is in the pipe now: a writer that keeps writing cannot hold the caller here.
  void CatchUp() {
    int pending = 0;
    if (stopping || ::ioctl(read_fd, FIONREAD, &pending) != 0) return;
    while (pending > 0) {
      const long got = ReadOnce(static_cast<std::size_t>(pending));
      if (got <= 0) break;
      pending -= static_cast<int>(got);
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      std::fflush(stderr);
      // From here on writers reach the real standard error; what they wrote
      // before is still in the pipe and follows through the reader.
      ::dup2(real_fd, STDERR_FILENO);
    }
    if (reader.joinable()) reader.join();
    std::lock_guard lock(mutex);
    if (!partial_line.empty()) log.OnLine(partial_line);  // forwarded already, only unparsed
    partial_line.clear();
  }

  void ReadLoop() {
    for (;;) {
      pollfd poll_fd{read_fd, POLLIN, 0};
      const int ready = ::poll(&poll_fd, 1, kPollMs);
      if (ready < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex);
      if (ready < 0) return;
      if (ready == 0) {
        if (stopping) return;
        continue;
      }
      const long got = ReadOnce(64 * 1024);
      if (got == 0) return;
    }
  }

  // One read of at most `limit` bytes from the pipe, forwarded and parsed:
  // the count read, 0 at the pipe's end, -1 when it is empty now. Under mutex.
  long ReadOnce(std::size_t limit) {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(read_fd, buffer, std::min(limit, sizeof buffer));
      if (got > 0) {
        WriteAll(real_fd, buffer, static_cast<std::size_t>(got));
        OnBytes(buffer, static_cast<std::size_t>(got));
        return got;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
      return 0;  // the end, or a read error that would repeat
    }
  }

  void OnBytes(const char* data, std::size_t size) {
    const std::string_view bytes(data, size);
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      const std::string_view piece = bytes.substr(start, end - start);
      if (partial_line.empty()) {
        log.OnLine(piece);
      } else {
        partial_line.append(piece);
        log.OnLine(partial_line);
        partial_line.clear();
      }
    }
    partial_line.append(bytes.substr(start));
    if (partial_line.size() > kMaxLine) partial_line.clear();
  }

  std::mutex mutex;
  int read_fd;  // non-blocking
  int real_fd;  // a duplicate of the original standard error
  bool stopping = false;
  std::string partial_line;
  DriverLineLog log;
  std::thread reader;  // last: it starts reading at once
};

std::unique_ptr<LineTap> LineTap::Start(std::string* error) {
  std::fflush(stderr);
  const int real_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real_fd < 0) {
    *error = std::string("cannot duplicate standard error: ") + std::strerror(errno);
    return nullptr;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(real_fd);
    return nullptr;
  }
  // Only descriptor 2 may hold the write end, so that putting the real
  // standard error back lets the reader see the pipe's end.
  if (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
    *error = std::string("cannot put a pipe on standard error: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(real_fd);
    return nullptr;
  }
  ::close(fds[1]);
  return std::unique_ptr<LineTap>(new LineTap(std::make_unique<Impl>(fds[0], real_fd)));
}

LineTap::LineTap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LineTap::~LineTap() = default;

ReconnectTally LineTap::Tally() {
  std::lock_guard lock(impl_->mutex);
  impl_->CatchUp();
  return impl_->log.heard().reconnects;
}

HeardLines LineTap::Heard() {
  std::lock_guard lock(impl_->mutex);
  impl_->CatchUp();
  return impl_->log.heard();
}

void LineTap::Stop() { impl_->Stop(); }

}  // namespace host
