#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

// What the stream's server does, to hold the driver's loader in one state.
enum class FakeMode {
  // Listens with a full accept queue and never accepts: the kernel drops the
  // client's SYN, so the connection stays in SYN-SENT (truly connecting).
  NeverAccept,
  // Accepts and reads the request, then says nothing: waiting for the status line.
  SilentAfterRequest,
  // Accepts, reads the request, sends a 200 header block and one 188-byte
  // chunk, then nothing more while keeping the connection open.
  StallAfterHeaders,
};

// A raw-socket stand-in for the stream server on a given loopback port (the
// port the driver's settings name, taken over after the channel list was read).
class FakeStreamServer {
 public:
  FakeStreamServer() = default;
  ~FakeStreamServer();
  FakeStreamServer(const FakeStreamServer&) = delete;
  FakeStreamServer& operator=(const FakeStreamServer&) = delete;

  bool Start(int port, FakeMode mode);
  void Stop();
  // Waits until `count` requests were read in all (answered as the mode says).
  bool WaitForRequests(std::size_t count, int timeout_ms);
  // Counts client sockets to our port in SYN-SENT (from /proc/net/tcp).
  int SynSentClients() const;

 private:
  void Run();
  void Accept();
  void Serve(int fd);

  FakeMode mode_ = FakeMode::NeverAccept;
  int port_ = 0;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::vector<int> fillers_;  // connections that fill the accept queue
  struct Connection {
    int fd;
    std::vector<char> request;
    bool answered = false;
  };
  std::vector<Connection> connections_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable requests_cv_;
  std::size_t requests_ = 0;
};

}  // namespace bench
