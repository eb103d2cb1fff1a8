#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace bench {

struct RawResult {
  bool ok = false;
  std::uint64_t bytes = 0;
  double seconds = 0;      // start of the request to the last counted byte
  double cpu_seconds = 0;  // whole process, handle creation to clean-up
};

// What the raw client's write callback does with the bytes.
enum class RawSink {
  Count,           // only counts them: the baseline
  CopyIntoBlocks,  // also copies each byte once into a ring of the driver's blocks,
                   // as the driver does, with no reader to hand them to
};

// The baseline: one plain libcurl GET whose write callback only counts bytes,
// stopped after `bytes`. receive_buffer absent keeps libcurl's default.
RawResult RawFetch(const std::string& url, std::uint64_t bytes, std::optional<long> receive_buffer,
                   RawSink sink = RawSink::Count);

// A fresh connection's time from the start of the request to the first body
// byte, then the transfer is ended; nothing when none came within `limit`.
std::optional<double> RawFirstByteSeconds(const std::string& url, std::chrono::milliseconds limit);

// A fresh connection's time from the start of the request to its status line,
// then the transfer is ended; nothing when none came within `limit`.
std::optional<double> RawStatusLineSeconds(const std::string& url, std::chrono::milliseconds limit);

// One plain GET of a whole body (REST requests), fresh connection; seconds.
std::optional<double> RawGetSeconds(const std::string& url);

}  // namespace bench
