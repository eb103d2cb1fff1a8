#include "stderr_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::unique_ptr<StderrTap> StderrTap::Start(std::string* error) {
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
  return std::unique_ptr<StderrTap>(new StderrTap(fds[0], real_fd));
}

StderrTap::StderrTap(int read_fd, int real_fd)
    : read_fd_(read_fd), real_fd_(real_fd), reader_([this] { ReadLoop(); }) {}

StderrTap::~StderrTap() {
  Stop();
  std::lock_guard lock(mutex_);
  ::close(read_fd_);
  ::close(real_fd_);
}

ReconnectTally StderrTap::Tally() {
  std::lock_guard lock(mutex_);
  // Only what is in the pipe now: a writer that keeps writing cannot hold the caller here.
  int pending = 0;
  if (!stopping_ && ::ioctl(read_fd_, FIONREAD, &pending) == 0) {
    while (pending > 0) {
      const long got = ReadOnce(static_cast<std::size_t>(pending));
      if (got <= 0) break;
      pending -= static_cast<int>(got);
    }
  }
  return log_.tally();
}

void StderrTap::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    std::fflush(stderr);
    // From here on writers reach the real standard error; what they wrote
    // before is still in the pipe and follows through the reader.
    ::dup2(real_fd_, STDERR_FILENO);
  }
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  if (!partial_line_.empty()) log_.OnLine(partial_line_);  // forwarded already, only unparsed
  partial_line_.clear();
}

void StderrTap::ReadLoop() {
  for (;;) {
    pollfd poll_fd{read_fd_, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, kPollMs);
    if (ready < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (ready < 0) return;
    if (ready == 0) {
      if (stopping_) return;
      continue;
    }
    const long got = ReadOnce(64 * 1024);
    if (got == 0) return;
  }
}

long StderrTap::ReadOnce(std::size_t limit) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(read_fd_, buffer, std::min(limit, sizeof buffer));
    if (got > 0) {
      WriteAll(real_fd_, buffer, static_cast<std::size_t>(got));
      OnBytes(buffer, static_cast<std::size_t>(got));
      return got;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    return 0;  // the end, or a read error that would repeat
  }
}

void StderrTap::OnBytes(const char* data, std::size_t size) {
  const std::string_view bytes(data, size);
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    const std::string_view piece = bytes.substr(start, end - start);
    if (partial_line_.empty()) {
      log_.OnLine(piece);
    } else {
      partial_line_.append(piece);
      log_.OnLine(partial_line_);
      partial_line_.clear();
    }
  }
  partial_line_.append(bytes.substr(start));
  if (partial_line_.size() > kMaxLine) partial_line_.clear();
}

}  // namespace host
