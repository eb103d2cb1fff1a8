/*
 * Guards the number of the latest socket with a mutex, so that a shutdown from another thread
 * cannot overlap its closing.
 */
#include "http/connection_socket.h"

namespace http {

platform::SocketHandle ConnectionSocket::Open(int family, int type, int protocol) {
  const platform::SocketHandle socket = platform::OpenSocket(family, type, protocol);
  std::lock_guard lock(mutex_);
  socket_ = socket;
  return socket;
}

void ConnectionSocket::Close(platform::SocketHandle socket) {
  {
    std::lock_guard lock(mutex_);
    // Closing an earlier socket must not forget a newer one opened since.
    if (socket_ == socket) socket_ = platform::kInvalidSocket;
  }
  platform::CloseSocket(socket);
}

bool ConnectionSocket::Shutdown() {
  std::lock_guard lock(mutex_);
  if (socket_ == platform::kInvalidSocket) return false;
  platform::ShutdownSocket(socket_);
  return true;
}

}  // namespace http
