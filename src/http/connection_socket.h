#pragma once

#include <mutex>

#include "platform/platform.h"

namespace http {

// The socket of a session's connection, opened and closed for libcurl through
// its socket callbacks and kept only so that another thread can shut the
// connection down: libcurl has no call for that which is safe while its
// transfer waits in connect or for the status line.
class ConnectionSocket {
 public:
  platform::SocketHandle Open(int family, int type, int protocol);
  // Forgotten before it is closed, so a shutdown never reaches the number once
  // it is reused elsewhere.
  void Close(platform::SocketHandle socket);
  // Shuts the socket opened last down in both directions, which fails whatever
  // waits on it at once; closing it stays libcurl's. False when none is open.
  bool Shutdown();

 private:
  std::mutex mutex_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
};

}  // namespace http
