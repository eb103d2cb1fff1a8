#include "velkaro_sim/connection_socket.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velkaro_sim {
namespace {

constexpr const char* kEstablished = "01";

int PortOf(const std::string& address) {  // "0100007F:1F90"
  const std::size_t colon = address.rfind(':');
  return colon == std::string::npos
             ? -1
             : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
}

// The inode of the established connection between the two ports, from a table such as
// /proc/net/tcp: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
std::optional<std::string> FindInode(const char* table, int local_port, int remote_port) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state == kEstablished && PortOf(local) == local_port && PortOf(remote) == remote_port) {
      return inode;
    }
  }
  return std::nullopt;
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

std::optional<int> FindConnectionSocket(int local_port, int remote_port) {
  std::optional<std::string> inode = FindInode("/proc/net/tcp", local_port, remote_port);
  if (!inode) inode = FindInode("/proc/net/tcp6", local_port, remote_port);
  if (!inode) return std::nullopt;
  const std::string target = "socket:[" + *inode + "]";
  Directory fds("/proc/self/fd");
  if (fds.get() == nullptr) return std::nullopt;
  while (dirent* entry = readdir(fds.get())) {
    char link[64];
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t size = readlink(path.c_str(), link, sizeof link);
    if (size > 0 &&
        target.compare(0, std::string::npos, link, static_cast<std::size_t>(size)) == 0) {
      return std::atoi(entry->d_name);
    }
  }
  return std::nullopt;
}

bool PeerClosed(int socket) {
  pollfd entry{socket, POLLRDHUP, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ShutdownSocket(int socket) { shutdown(socket, SHUT_RDWR); }

std::optional<std::size_t> UnacknowledgedBytes(int socket) {
  int queued = 0;
  if (ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

void ResetConnection(int socket) {
  // Closing with SO_LINGER {1, 0} would reset too, but the HTTP library owns the descriptor and
  // shuts it down (an orderly FIN) before it closes it. Dissolving the association instead makes
  // the kernel send the reset now and leaves the descriptor to the library.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  (void)connect(socket, &unspecified, sizeof unspecified);  // nothing to do if it fails
}

}  // namespace velkaro_sim
