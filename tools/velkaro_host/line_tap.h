#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace host {

// What the driver's reconnection lines have said so far.
struct ReconnectTally {
  int breaks = 0;              // "stream interrupted" lines
  int resumptions = 0;         // "resumed after N ms" lines
  std::int64_t gap_ms = 0;     // their N summed: time without data
  int failed_attempts = 0;     // "attempt n of N failed" lines
  std::optional<int> gave_up;  // the attempts of a "gave up" line
  // Offsets in the delivered stream where the transfer after each break
  // begins: the broken transfers' bytes up to their last whole packet, since
  // the driver drops the torn rest.
  std::vector<std::uint64_t> seams;
};

// Reads the reconnection lines that the built driver writes to standard error
// (see StreamLoader::Reconnect); lines of any other kind are passed over.
class ReconnectLog {
 public:
  void OnLine(std::string_view line);
  const ReconnectTally& tally() const { return tally_; }

 private:
  ReconnectTally tally_;
  std::uint64_t kept_bytes_ = 0;  // delivered by the transfers before the current one
};

// Standard error replaced by a pipe for the object's life, so that a driver
// loaded into this process can be listened to. Every byte written to file
// descriptor 2, by the driver or the tool, goes on to the real standard error
// unchanged and in order: all reading and forwarding happens under one lock,
// by the reader thread or by CatchUp.
class StderrTap {
 public:
  // Null, with the reason, when the pipe cannot be put in place.
  static std::unique_ptr<StderrTap> Start(std::string* error);
  ~StderrTap();
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;

  // Everything written to standard error before the call has been forwarded
  // and read when it returns, so a tally taken then covers the lines a driver
  // wrote before handing out the data in hand.
  ReconnectTally Tally();
  // Puts the real standard error back, forwards the rest and joins the reader.
  // Idempotent; a second caller while one is stopping returns at once.
  void Stop();

 private:
  StderrTap(int read_fd, int real_fd);
  void ReadLoop();
  // One read of at most `limit` bytes from the pipe, forwarded and parsed:
  // the count read, 0 at the pipe's end, -1 when it is empty now. Under mutex_.
  long ReadOnce(std::size_t limit);
  void OnBytes(const char* data, std::size_t size);

  std::mutex mutex_;
  int read_fd_;  // non-blocking
  int real_fd_;  // a duplicate of the original standard error
  bool stopping_ = false;
  std::string partial_line_;
  ReconnectLog log_;
  std::thread reader_;
};

}  // namespace host
