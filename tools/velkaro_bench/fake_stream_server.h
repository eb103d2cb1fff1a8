#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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
  // Accepts, reads the request, sends a 200 header block and then the
  // simulator's stream pattern paced at a byte rate, about a hundred pieces a
  // second, writing down when each piece left.
  PacedStream,
  // Accepts, reads the request, sends a 200 header block and a few packets,
  // then resets the connection (RST) after a short pause that lets the bytes
  // reach the client: a stream that breaks.
  ResetAfterBytes,
};

// When a paced stream's bytes up to `end` (exclusive) were all handed to the
// kernel. On loopback they reach the client's socket within microseconds.
struct SendMark {
  std::uint64_t end;
  std::chrono::steady_clock::time_point at;
};
using SendLog = std::vector<SendMark>;

// When the byte at `offset` was sent, if it was.
std::optional<std::chrono::steady_clock::time_point> SentAt(const SendLog& log,
                                                            std::uint64_t offset);

// A raw-socket stand-in for the stream server on a given loopback port (the
// port the driver's settings name, taken over after the channel list was read).
class FakeStreamServer {
 public:
  FakeStreamServer() = default;
  ~FakeStreamServer();
  FakeStreamServer(const FakeStreamServer&) = delete;
  FakeStreamServer& operator=(const FakeStreamServer&) = delete;

  // paced_rate: bytes per second of FakeMode::PacedStream.
  bool Start(int port, FakeMode mode, double paced_rate = 0);
  void Stop();
  // Waits until `count` requests were read in all (answered as the mode says).
  bool WaitForRequests(std::size_t count, int timeout_ms);
  // Requests read so far.
  std::size_t Requests() const;
  // Waits until `count` connections were reset in all; when the last of them was.
  std::optional<std::chrono::steady_clock::time_point> WaitForResets(std::size_t count,
                                                                     int timeout_ms);
  // Counts client sockets to our port in SYN-SENT (from /proc/net/tcp).
  int SynSentClients() const;
  // Paced streams answered so far; each has its own log, numbered from 0.
  std::size_t PacedStreams() const;
  SendLog PacedLog(std::size_t stream) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Pacing {
    std::size_t log;  // index into logs_
    Clock::time_point start;
    std::uint64_t generated = 0;  // stream bytes framed so far
    std::string unsent;           // framed bytes the socket did not take yet
    std::uint64_t framed_sent = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;  // framed end, stream end
  };
  struct Connection {
    int fd;
    std::vector<char> request;
    bool answered = false;
    std::optional<Pacing> pacing;
    std::optional<Clock::time_point> reset_at;  // ResetAfterBytes
  };

  void Run();
  void Accept();
  void Serve(int fd);
  void StartPacing(Connection& connection);
  // Sends what is due on every paced stream; the poll time-out until the next piece.
  int SendDuePieces();
  bool SendDue(Connection& connection, Clock::time_point now);
  // Resets the connections whose time came; the poll time-out until the next.
  int ResetDueConnections();
  void CloseConnection(int fd);

  FakeMode mode_ = FakeMode::NeverAccept;
  int port_ = 0;
  double paced_rate_ = 0;
  std::size_t piece_ = 1;  // paced bytes per send
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::vector<int> fillers_;  // connections that fill the accept queue
  std::vector<Connection> connections_;
  std::thread thread_;
  mutable std::mutex mutex_;             // requests_, resets_, last_reset_ and logs_
  std::condition_variable requests_cv_;  // also for resets_
  std::size_t requests_ = 0;
  std::size_t resets_ = 0;
  Clock::time_point last_reset_;
  std::vector<SendLog> logs_;
};

}  // namespace bench
