#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test {

// One accepted connection of FaultServer, with its request head already read.
// A handler writes whatever bytes the fault needs, as a misbehaving server
// would: a partial answer, a stall, a reset.
class FaultConnection {
 public:
  FaultConnection(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // The request line's target ("/api/config", or an absolute URL via a proxy)
  // and the header lines as sent ("Name: value").
  const std::string& target() const { return target_; }
  std::string path() const;  // the target without scheme, authority and query
  const std::string& head() const { return head_; }

  // False once the client has gone away.
  bool Send(std::string_view bytes);
  // A complete answer with Content-Length, "Connection: close".
  bool Respond(int status, std::string_view body, std::string_view extra_headers = "");
  // Blocks until the client closes its end or the server stops.
  void Hold();
  // Ends the connection with a TCP reset instead of an orderly close.
  void Reset();

 private:
  friend class FaultServer;
  bool ReadHead();

  int fd_;
  int wake_fd_;
  std::string head_;
  std::string target_;
  bool reset_ = false;
};

// A plain TCP server on a free loopback port that hands every connection to a
// handler on a thread of its own. Stop() (or the destructor) releases handlers
// blocked in Hold() and joins every thread.
class FaultServer {
 public:
  using Handler = std::function<void(FaultConnection&)>;

  explicit FaultServer(Handler handler);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  void Stop();
  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Request heads seen so far, in arrival order.
  std::vector<std::string> Heads() const;

 private:
  void AcceptLoop();

  Handler handler_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};  // closing the write end wakes every poll
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connection_threads_;
  std::vector<std::string> heads_;
};

}  // namespace test
