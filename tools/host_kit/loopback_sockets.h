#pragma once

// Loopback servers that misbehave at the TCP level, for the Linux tests and the
// bench (POSIX sockets). Every socket is bound to 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host_kit {

// A socket of the given type bound to 127.0.0.1:port (0: any free port), with
// SO_REUSEADDR so the port of a stopped server can be taken over. Closed with
// the object; fd() is -1 when the bind failed.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int type, int port = 0) : fd_(::socket(AF_INET, type, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Address(port);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static sockaddr_in Address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Listens and never accepts: connections complete in the kernel's queue and
// then hear nothing, like a hung server.
class SilentListener {
 public:
  SilentListener() { ::listen(socket_.fd(), 64); }
  int port() const { return socket_.port(); }
  std::string Url() const { return socket_.Url(); }

 private:
  LoopbackSocket socket_{SOCK_STREAM};
};

// A port whose connections never complete: it listens with a backlog of 0, and
// its accept queue is filled with connections nobody accepts, so the kernel
// drops every further SYN, as for a server that is off or behind a wrong
// address. holds() says whether a probe connection really stayed pending.
class HandshakeHolder {
 public:
  // port 0: any free port; a given one is taken over from a stopped server.
  explicit HandshakeHolder(int port = 0) : socket_(SOCK_STREAM, port) {
    if (socket_.fd() < 0 || ::listen(socket_.fd(), 0) != 0) return;
    // Fill until a connection stays pending; that one is the probe.
    for (int i = 0; i < 16 && !holds_; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0) return;
      fillers_.push_back(fd);
      const sockaddr_in address = LoopbackSocket::Address(socket_.port());
      // Non-blocking: the answer is EINPROGRESS, and the poll below tells the rest.
      (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      pollfd wait{fd, POLLOUT, 0};
      holds_ = ::poll(&wait, 1, 200) == 0;
    }
  }
  ~HandshakeHolder() {
    for (const int fd : fillers_) ::close(fd);
  }
  HandshakeHolder(const HandshakeHolder&) = delete;
  HandshakeHolder& operator=(const HandshakeHolder&) = delete;

  bool holds() const { return holds_; }
  std::string Url() const { return socket_.Url(); }

 private:
  LoopbackSocket socket_;
  bool holds_ = false;
  std::vector<int> fillers_;
};

}  // namespace host_kit
