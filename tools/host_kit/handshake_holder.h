#pragma once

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

// POSIX sockets: for the Linux tests and the bench.
//
// A loopback port whose connections never complete: it listens with a backlog
// of 0, and its accept queue is filled with connections nobody accepts, so the
// kernel drops every further SYN, as for a server that is off or behind a wrong
// address. holds() says whether a probe connection really stayed pending.
class HandshakeHolder {
 public:
  // port 0: any free port; a given one is taken over from a stopped server.
  explicit HandshakeHolder(int port = 0) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 0) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Fill until a connection stays pending; that one is the probe.
    for (int i = 0; i < 16 && !holds_; ++i) {
      const int fd = Connect();
      if (fd < 0) return;
      fillers_.push_back(fd);
      pollfd wait{fd, POLLOUT, 0};
      holds_ = ::poll(&wait, 1, 200) == 0;
    }
  }
  ~HandshakeHolder() {
    for (const int fd : fillers_) ::close(fd);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  HandshakeHolder(const HandshakeHolder&) = delete;
  HandshakeHolder& operator=(const HandshakeHolder&) = delete;

  bool holds() const { return holds_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // EINPROGRESS
    return fd;
  }

  int listen_fd_ = -1;
  int port_ = 0;
  bool holds_ = false;
  std::vector<int> fillers_;
};

}  // namespace host_kit
