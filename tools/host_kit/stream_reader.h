#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "bon_driver/IBonDriver.h"

namespace host_kit {

enum class ReadForm { Pointer, Copying };

// What one GetTsStream call gave.
struct StreamChunk {
  bool ok = false;  // TRUE: the stream goes on
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// The stream calls of a host's reading thread, in either form; the copying
// form fills a block of the reader's own.
class StreamReader {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const BYTE* data, DWORD size)>;

  struct Pulled {
    std::uint64_t bytes = 0;  // delivered and handed to the sink
    bool ended = false;       // GetTsStream answered FALSE
  };

  StreamReader();

  StreamChunk Call(IBonDriver2& driver, ReadForm form);

  // Calls until `bytes` arrived, the stream ended or `deadline` passed,
  // handing each chunk with data to `sink` and running `idle` after each call
  // that gave nothing (the host's sleep, or its WaitTsStream).
  Pulled Pull(IBonDriver2& driver, ReadForm form, std::uint64_t bytes, Clock::time_point deadline,
              const Sink& sink, const std::function<void()>& idle);

  // Pull with a host's usual pause of 10 ms between calls that gave nothing.
  Pulled Pull(IBonDriver2& driver, ReadForm form, std::uint64_t bytes, Clock::time_point deadline,
              const Sink& sink);

 private:
  std::vector<BYTE> copy_;
};

}  // namespace host_kit
