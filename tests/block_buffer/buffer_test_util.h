#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <type_traits>
#include <utility>
#include <vector>

#include "stream_loader/block_buffer.h"
#include "stream_loader/delivery_rule.h"

namespace test {

using namespace std::chrono_literals;
using Clock = BlockBuffer::Clock;

// How long a call has to stay inside the buffer to count as waiting, and how
// long a released call may take to come back.
inline constexpr auto kStillWaiting = 50ms;
inline constexpr auto kReleasedWithin = 20s;

// The stream byte at offset i: not periodic in any block or piece size the
// tests use, so a lost, doubled or swapped range shows up.
inline std::uint8_t PatternByte(std::uint64_t i) {
  return static_cast<std::uint8_t>((i * 0x9E3779B97F4A7C15ull) >> 56);
}

inline std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(offset + i);
  return bytes;
}

// Offset of the first byte that breaks the pattern, or size when none does.
inline std::size_t PatternMismatch(const std::uint8_t* data, std::size_t size,
                                   std::uint64_t offset) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != PatternByte(offset + i)) return i;
  }
  return size;
}

// A stream whose packets carry their own index in their first 8 bytes, so a
// taker that does not know where its bytes lie in the stream (one of several)
// can still place and check every packet it gets.
inline std::uint8_t IndexedByte(std::uint64_t i) {
  const std::uint64_t packet = i / kTsPacketSize;
  const std::size_t at = i % kTsPacketSize;
  return at < 8 ? static_cast<std::uint8_t>(packet >> (8 * at)) : PatternByte(i);
}

inline std::vector<std::uint8_t> Indexed(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = IndexedByte(offset + i);
  return bytes;
}

// Feeds the pattern into a buffer, remembering how far it got.
class PatternSource {
 public:
  explicit PatternSource(BlockBuffer& buffer) : buffer_(buffer) {}
  std::size_t Write(std::size_t size, Clock::time_point arrival = Clock::now()) {
    const std::vector<std::uint8_t> bytes = Pattern(offset_, size);
    offset_ += size;
    return buffer_.Write(bytes.data(), bytes.size(), arrival);
  }
  std::uint64_t offset() const { return offset_; }

 private:
  BlockBuffer& buffer_;
  std::uint64_t offset_ = 0;
};

// One buffer call on a thread of its own. Should a failing test leave it
// waiting, the destructor closes the buffer so that the thread ends and joins.
template <class T>
class Call {
 public:
  template <class F>
  Call(BlockBuffer& buffer, F function)
      : buffer_(buffer), future_(std::async(std::launch::async, std::move(function))) {}
  ~Call() {
    if (future_.valid() && future_.wait_for(0s) != std::future_status::ready) buffer_.Close();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool IsWaiting() { return future_.wait_for(kStillWaiting) == std::future_status::timeout; }
  bool Returns(std::chrono::milliseconds limit = kReleasedWithin) {
    return future_.wait_for(limit) == std::future_status::ready;
  }
  T Get() { return future_.get(); }

 private:
  BlockBuffer& buffer_;
  std::future<T> future_;
};

template <class F>
Call(BlockBuffer&, F) -> Call<std::invoke_result_t<F>>;

}  // namespace test
