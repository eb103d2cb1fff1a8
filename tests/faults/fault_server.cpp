/*
 * Runs a scriptable TCP server: one thread accepts, and each connection gets a thread that reads
 * the request head, records it and runs the handler. Sockets are touched only after WaitFor, which
 * also polls the read end of a shared pipe. Closing the pipe's write end therefore ends every wait
 * at once, and Stop can join all threads. The mutex guards the thread list and the recorded heads.
 */
#include "faults/fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Waits until fd is ready for `events` or the server stops; false on stop.
bool WaitFor(int fd, short events, int wake_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The hang-up of the pipe arrives as POLLHUP, which poll reports unasked. It is tested before
    // fd, so a stop wins even when data is ready.
    if (ready < 0 || fds[1].revents != 0) return false;
    // Errors and hang-ups on fd count as ready too; the recv or send that follows then reports
    // them.
    if (fds[0].revents != 0) return true;
  }
}

// The port is left 0 in the address, so the kernel picks a free one at bind and getsockname reads
// it back.
int ListenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::string FaultConnection::path() const {
  std::string path = target_;
  const std::size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return path.substr(0, path.find('?'));
}

bool FaultConnection::ReadHead() {
  char chunk[4096];
  while (head_.find("\r\n\r\n") == std::string::npos) {
    // The size is tested before each read, so the head can pass kMaxHead by up to one chunk.
    if (head_.size() > kMaxHead || !WaitFor(fd_, POLLIN, wake_fd_)) return false;
    // Readiness is only a hint. A blocking recv could hang where the stop signal cannot reach it,
    // so EAGAIN leads back to WaitFor.
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    head_.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t first_space = head_.find(' ');
  const std::size_t second_space = head_.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return false;
  target_ = head_.substr(first_space + 1, second_space - first_space - 1);
  return true;
}

bool FaultConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!WaitFor(fd_, POLLOUT, wake_fd_)) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test process. A partial send is normal; the loop goes on with the rest.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Each extra header must end with its own CRLF, because the last CRLF added here is the blank line
// that closes the head.
bool FaultConnection::Respond(int status, std::string_view body, std::string_view extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n";
  return Send(head) && Send(body);
}

void FaultConnection::Hold() {
  char chunk[4096];
  while (WaitFor(fd_, POLLIN, wake_fd_)) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return;  // the client closed or reset its end
  }
}

void FaultConnection::Reset() {
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  const linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(fd_);
  // Tells the connection's thread not to close the descriptor again; its number may already belong
  // to another connection.
  reset_ = true;
}

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ListenOnLoopback(&port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, since the thread uses the listening socket and the pipe straight away.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  // The pipe's read end stays open until Stop has joined the threads that poll it.
  Stop();
  ::close(wake_pipe_[0]);
}

void FaultServer::Stop() {
  // A second call, such as the destructor's after an explicit Stop, ends here.
  if (!accept_thread_.joinable()) return;
  ::close(wake_pipe_[1]);  // every poll of the server sees the hang-up
  // Once the accept thread is gone no connection thread can be added, so the list taken below is
  // complete.
  accept_thread_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined outside the lock, because a connection thread needs it to record its
    // head and would otherwise deadlock with the join.
    threads.swap(connection_threads_);
  }
  for (auto& thread : threads) thread.join();
}

std::vector<std::string> FaultServer::Heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void FaultServer::AcceptLoop() {
  while (WaitFor(listen_fd_, POLLIN, wake_pipe_[0])) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connection_threads_.emplace_back([this, fd] {
      FaultConnection connection(fd, wake_pipe_[0]);
      if (connection.ReadHead()) {
        {
          // Released before the handler runs, so handlers run side by side and must guard any
          // state they share.
          std::lock_guard heads_lock(mutex_);
          heads_.push_back(connection.head());
        }
        handler_(connection);
      }
      if (!connection.reset_) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      }
    });
  }
}

}  // namespace test
