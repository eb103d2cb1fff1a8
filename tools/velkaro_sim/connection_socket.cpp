#include "velkaro_sim/connection_socket.h"

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

namespace velkaro_sim {
namespace {

struct Endpoint {
  std::string address;
  int port = -1;
};

std::optional<Endpoint> ToEndpoint(const sockaddr_storage& address, socklen_t size) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return Endpoint{host, std::atoi(service)};
}

std::optional<Endpoint> LocalEndpoint(int socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  return ToEndpoint(address, size);
}

std::optional<Endpoint> PeerEndpoint(int socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  return ToEndpoint(address, size);
}

class Directory {
 public:
  explicit Directory(const char* path) : dir_(opendir(path)) {}
  ~Directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

std::optional<int> FindConnectionSocket(int local_port, const std::string& remote_addr,
                                        int remote_port) {
  Directory fds("/proc/self/fd");
  if (fds.get() == nullptr) return std::nullopt;
  while (dirent* entry = readdir(fds.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    const auto local = LocalEndpoint(static_cast<int>(fd));
    if (!local || local->port != local_port) continue;
    const auto peer = PeerEndpoint(static_cast<int>(fd));
    if (peer && peer->port == remote_port && peer->address == remote_addr) {
      return static_cast<int>(fd);
    }
  }
  return std::nullopt;
}

bool PeerClosed(int socket) {
  pollfd entry{socket, POLLRDHUP, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ShutdownSocket(int socket) { shutdown(socket, SHUT_RDWR); }

}  // namespace velkaro_sim
