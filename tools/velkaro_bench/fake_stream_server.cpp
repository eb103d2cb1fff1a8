/*
 * Plays the server's end of a stream with plain sockets and holds its clients in the state the
 * mode asks for. NeverAccept needs only a full accept queue; the other modes start a thread that
 * polls the stop pipe, the listener and the connections. Serve answers a complete request and may
 * give the connection a schedule, from which the loop sends pieces, resets connections and takes
 * its next poll time-out. connections_ belongs to that thread while it runs, whereas the counters
 * and logs that callers read are guarded by mutex_.
 */
#include "velkaro_bench/fake_stream_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "velkaro_bench/driver_host.h"
#include "velkaro_sim/stream_pattern.h"

namespace bench {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// About a hundred pieces a second, as the simulator paces its streams.
constexpr double kPiecesPerSecond = 100;

// What a breaking stream sends before its reset, and how long it then waits:
// a reset throws away what the client has not read yet.
constexpr std::size_t kPacketsBeforeReset = 64;
constexpr auto kPauseBeforeReset = std::chrono::milliseconds(50);

// Rounds up, so that poll does not wake a fraction early and spin: 0.3 ms left gives 1, a time
// already past gives 0.
int MillisecondsUntil(std::chrono::steady_clock::time_point at) {
  const double ms =
      std::chrono::duration<double, std::milli>(at - std::chrono::steady_clock::now()).count();
  return std::max(0, static_cast<int>(std::ceil(ms)));
}

// A negative value means no limit, as it does for poll: (-1, 7) gives 7, (5, 7) gives 5 and (-1,
// -1) stays -1.
int EarlierTimeout(int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

void SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole bench.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

}  // namespace

// Needs the log in rising order of `end`. As `end` is exclusive, the first mark beyond the offset
// covers the byte: with ends 100 and 250, offset 99 finds the first mark, 100 the second and 250
// none.
std::optional<std::chrono::steady_clock::time_point> SentAt(const SendLog& log,
                                                            std::uint64_t offset) {
  const auto mark = std::upper_bound(
      log.begin(), log.end(), offset,
      [](std::uint64_t value, const SendMark& candidate) { return value < candidate.end; });
  if (mark == log.end()) return std::nullopt;
  return mark->at;
}

FakeStreamServer::~FakeStreamServer() { Stop(); }

bool FakeStreamServer::Start(int port, FakeMode mode, double paced_rate) {
  mode_ = mode;
  port_ = port;
  paced_rate_ = paced_rate;
  if (mode == FakeMode::PacedStream && paced_rate <= 0) return false;
  // At 2,000,000 bytes a second a piece is 20,000 bytes. The minimum of 1 matters for rates under
  // 100: an empty piece would be framed as a zero-size chunk, which ends a chunked body.
  piece_ = std::max<std::size_t>(1, static_cast<std::size_t>(paced_rate / kPiecesPerSecond));
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) return false;
  // The simulator's closed connections still hold the port in TIME-WAIT; its
  // HTTP library bound with SO_REUSEPORT, so this needs the same.
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (listen(listener_, mode == FakeMode::NeverAccept ? 0 : 64) != 0) return false;
  if (mode == FakeMode::NeverAccept) {
    // A backlog of 0 queues one connection; a queued one makes the queue full.
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes this handshake by itself, so the connect returns although nobody
    // accepts.
    if (connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    fillers_.push_back(filler);
    return true;
  }
  if (pipe(stop_pipe_) != 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The byte in the pipe wakes a poll that may have no time-out. The thread is joined before any
// descriptor is closed, which is why connections_ needs no lock. A second call finds everything
// cleared and does nothing. The request and reset counts and the logs are kept, so they run on if
// the server is started again.
void FakeStreamServer::Stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    if (write(stop_pipe_[1], &byte, 1) < 0) std::perror("stop pipe");
    thread_.join();
  }
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
  stop_pipe_[0] = stop_pipe_[1] = -1;
  for (auto& connection : connections_) close(connection.fd);
  connections_.clear();
  for (int fd : fillers_) close(fd);
  fillers_.clear();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

std::size_t FakeStreamServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts from the first reset on, so a count already reached returns at once. The time is that of
// the latest reset, which can be later than the one numbered `count`.
std::optional<std::chrono::steady_clock::time_point> FakeStreamServer::WaitForResets(
    std::size_t count, int timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!requests_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return resets_ >= count; })) {
    return std::nullopt;
  }
  return last_reset_;
}

bool FakeStreamServer::WaitForRequests(std::size_t count, int timeout_ms) {
  std::unique_lock lock(mutex_);
  return requests_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return requests_ >= count; });
}

std::size_t FakeStreamServer::PacedStreams() const {
  std::lock_guard lock(mutex_);
  return logs_.size();
}

SendLog FakeStreamServer::PacedLog(std::size_t stream) const {
  std::lock_guard lock(mutex_);
  // Returns a copy, since the thread may still be adding marks; a number with no stream gives an
  // empty log.
  return stream < logs_.size() ? logs_[stream] : SendLog{};
}

int FakeStreamServer::SynSentClients() const {
  // Local address and port of the client side, state 02 = SYN_SENT; the
  // remote port is ours.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  char remote_port[8];
  // The table writes ports as four upper-case hex digits, so port 8080 is looked for as 1F90.
  std::snprintf(remote_port, sizeof remote_port, "%04X", port_);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "02" && remote.size() > 5 && remote.substr(remote.size() - 4) == remote_port) {
      ++count;
    }
  }
  return count;
}

void FakeStreamServer::Run() {
  int timeout_ms = -1;
  for (;;) {
    // Built anew each turn, because accepting and closing change connections_.
    std::vector<pollfd> fds = {{stop_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& connection : connections_) fds.push_back({connection.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout_ms) < 0) continue;
    if (fds[0].revents != 0) return;
    // Accepting comes before this turn's closes, so a new connection cannot get the number of a
    // descriptor still listed in fds. It is polled from the next turn on.
    if (fds[1].revents != 0) Accept();
    for (std::size_t i = 2; i < fds.size(); ++i) {
      // Passes the descriptor, not an index, since Serve may erase entries and shift the rest.
      if (fds[i].revents != 0) Serve(fds[i].fd);
    }
    timeout_ms = EarlierTimeout(SendDuePieces(), ResetDueConnections());
  }
}

void FakeStreamServer::CloseConnection(int fd) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [fd](const Connection& connection) { return connection.fd == fd; });
  if (it == connections_.end()) return;
  close(fd);
  connections_.erase(it);
}

void FakeStreamServer::StartPacing(Connection& connection) {
  std::lock_guard lock(mutex_);
  connection.pacing = Pacing{};
  // The size before the new log is added is that log's index. An index stays good when logs_ grows
  // and moves its elements.
  connection.pacing->log = logs_.size();
  connection.pacing->start = Clock::now();
  logs_.emplace_back();
}

int FakeStreamServer::SendDuePieces() {
  int timeout_ms = -1;
  const Clock::time_point now = Clock::now();
  std::vector<int> gone;
  for (Connection& connection : connections_) {
    if (!connection.pacing) continue;
    if (!SendDue(connection, now)) {
      // Closing is put off until after the loop, as erasing here would invalidate the iteration.
      gone.push_back(connection.fd);
      continue;
    }
    // A socket that took only part of the framed bytes is tried again soon.
    const Pacing& pacing = *connection.pacing;
    // Counted from the start of the stream, so late sends do not add up to drift: at 2,000,000
    // bytes a second with 40,000 generated and pieces of 20,000, the next is due 30 ms after the
    // start.
    const double next_seconds = static_cast<double>(pacing.generated + piece_) / paced_rate_;
    const auto next = pacing.start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(next_seconds));
    const double wait_ms = std::chrono::duration<double, std::milli>(next - Clock::now()).count();
    const int ms = pacing.unsent.empty() ? std::max(0, static_cast<int>(std::ceil(wait_ms))) : 1;
    timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
  }
  for (const int fd : gone) CloseConnection(fd);
  return timeout_ms;
}

// Returns false only when the connection is broken and the caller has to close it.
bool FakeStreamServer::SendDue(Connection& connection, Clock::time_point now) {
  Pacing& pacing = *connection.pacing;
  const auto due = static_cast<std::uint64_t>(
      std::chrono::duration<double>(now - pacing.start).count() * paced_rate_);
  if (due >= pacing.generated + piece_) {
    // Takes everything due, not just one piece: a wake-up at 35 ms with 40,000 of 70,000 bytes
    // generated frames a single chunk of 30,000.
    const std::size_t size = static_cast<std::size_t>(due - pacing.generated);
    char header[24];
    std::snprintf(header, sizeof header, "%zx\r\n", size);
    pacing.unsent += header;
    const std::size_t at = pacing.unsent.size();
    pacing.unsent.resize(at + size);
    velkaro_sim::FillStream(ProgramNumberOf(1), pacing.generated,
                            reinterpret_cast<std::uint8_t*>(pacing.unsent.data() + at), size);
    pacing.unsent += "\r\n";
    pacing.generated += size;
    // Must follow the closing CRLF, so that the framed end covers the whole chunk. A first piece
    // of 20,000 bytes has 6 bytes of size line and 2 of CRLF, giving {20008, 20000}.
    pacing.pieces.push_back({pacing.framed_sent + pacing.unsent.size(), pacing.generated});
  }
  if (pacing.unsent.empty()) return true;
  // Must not block on a full socket buffer, because this one thread serves all the connections.
  const ssize_t sent =
      send(connection.fd, pacing.unsent.data(), pacing.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  const Clock::time_point sent_at = Clock::now();
  pacing.framed_sent += static_cast<std::uint64_t>(sent);
  pacing.unsent.erase(0, static_cast<std::size_t>(sent));
  // A piece counts as sent once its last framed byte is out. One send may finish several pieces,
  // which then share a time, or none.
  std::size_t done = 0;
  while (done < pacing.pieces.size() && pacing.pieces[done].first <= pacing.framed_sent) ++done;
  if (done == 0) return true;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < done; ++i) {
      logs_[pacing.log].push_back({pacing.pieces[i].second, sent_at});
    }
  }
  pacing.pieces.erase(pacing.pieces.begin(), pacing.pieces.begin() + static_cast<long>(done));
  return true;
}

// A client that leaves before its time is closed by Serve and never counted as a reset.
int FakeStreamServer::ResetDueConnections() {
  int timeout_ms = -1;
  const Clock::time_point now = Clock::now();
  std::vector<int> due;
  for (const Connection& connection : connections_) {
    if (!connection.reset_at) continue;
    if (*connection.reset_at <= now) {
      due.push_back(connection.fd);
    } else {
      timeout_ms = EarlierTimeout(timeout_ms, MillisecondsUntil(*connection.reset_at));
    }
  }
  for (const int fd : due) {
    // A zero linger time makes close() send a RST instead of a FIN.
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    CloseConnection(fd);
    {
      // Counted after the close, so whoever is woken finds the reset already done.
      std::lock_guard lock(mutex_);
      ++resets_;
      last_reset_ = Clock::now();
    }
    requests_cv_.notify_all();
  }
  return timeout_ms;
}

void FakeStreamServer::Accept() {
  const int fd = accept(listener_, nullptr, nullptr);
  if (fd >= 0) connections_.push_back({fd, {}, false, std::nullopt, std::nullopt});
}

void FakeStreamServer::Serve(int fd) {
  auto it = connections_.begin();
  while (it != connections_.end() && it->fd != fd) ++it;
  if (it == connections_.end()) return;
  char data[4096];
  // poll reported the socket ready, so this does not wait.
  const ssize_t got = recv(fd, data, sizeof data, 0);
  if (got <= 0) {  // the client left
    CloseConnection(fd);
    return;
  }
  // Later bytes are still read, then dropped; left in the socket they would make every poll return
  // at once.
  if (it->answered) return;
  it->request.insert(it->request.end(), data, data + got);
  // The blank line that ends the headers may be split between two reads, so the search covers all
  // that has arrived.
  const std::string text(it->request.begin(), it->request.end());
  if (text.find("\r\n\r\n") == std::string::npos) return;
  it->answered = true;
  if (mode_ == FakeMode::StallAfterHeaders) {
    // The chunk size bc is 188 in hex and has to agree with the packet size below.
    static const char kHeaders[] =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n"
        "bc\r\n";
    std::uint8_t packet[velkaro_sim::kPacketSize];
    velkaro_sim::FillStream(ProgramNumberOf(1), 0, packet, sizeof packet);
    std::string reply(kHeaders);
    reply.append(reinterpret_cast<const char*>(packet), sizeof packet);
    reply += "\r\n";
    SendAll(fd, reply.data(), reply.size());
  } else if (mode_ == FakeMode::PacedStream) {
    static const char kHeaders[] =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n";
    SendAll(fd, kHeaders, sizeof kHeaders - 1);
    // The pacing clock starts after the headers are out, so they take no time from the first
    // piece.
    StartPacing(*it);
  } else if (mode_ == FakeMode::ResetAfterBytes) {
    char reply[256];
    // 64 packets of 188 bytes make 12,032, announced as 2f00. No zero-size chunk follows, so the
    // body is unfinished when the reset comes.
    const std::size_t size = kPacketsBeforeReset * velkaro_sim::kPacketSize;
    const int header = std::snprintf(reply, sizeof reply,
                                     "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n%zx\r\n",
                                     size);
    std::string body(reply, static_cast<std::size_t>(header));
    const std::size_t at = body.size();
    body.resize(at + size);
    velkaro_sim::FillStream(ProgramNumberOf(1), 0,
                            reinterpret_cast<std::uint8_t*>(body.data() + at), size);
    body += "\r\n";
    SendAll(fd, body.data(), body.size());
    it->reset_at = Clock::now() + kPauseBeforeReset;
  }
  {
    // Comes last, so a caller released by WaitForRequests finds the reply handed over and, for a
    // paced stream, its log in place.
    std::lock_guard lock(mutex_);
    ++requests_;
  }
  requests_cv_.notify_all();
}

}  // namespace bench
