#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace test {

// Why the IPv6 tests cannot run here, or empty when ::1 can be bound: a
// machine (or container) may have loopback without IPv6.
inline std::string NoIpv6OnLoopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return "this machine has no IPv6 sockets; the IPv6 tests are skipped";
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound ? "" : "this machine has no IPv6 on loopback (::1 cannot be bound); skipped";
}

}  // namespace test
