#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "stream_loader/block_buffer.h"
#include "stream_loader/delivery_rule.h"

namespace test {

using Clock = stream_loader::BlockBuffer::Clock;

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
  const std::uint64_t packet = i / stream_loader::kTsPacketSize;
  const std::size_t at = i % stream_loader::kTsPacketSize;
  return at < 8 ? static_cast<std::uint8_t>(packet >> (8 * at)) : PatternByte(i);
}

inline std::vector<std::uint8_t> Indexed(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = IndexedByte(offset + i);
  return bytes;
}

// Writes the pattern into a buffer as the stream's writer does: the room it is
// lent, filled and committed, until the bytes are in or no room is left (full
// or discarded; it does not wait). The stream is what the buffer kept: it goes
// on after the bytes committed, and from the cut after a dropped tail.
class PatternSource {
 public:
  explicit PatternSource(stream_loader::BlockBuffer& buffer) : buffer_(buffer) {}
  // Returns the bytes committed. Every round commits, also none, as a writer
  // that was lent no room may.
  std::size_t Append(std::size_t size, Clock::time_point arrival = Clock::now()) {
    std::size_t written = 0;
    std::size_t n = 0;
    do {
      const std::span<std::uint8_t> room = buffer_.Room();
      n = std::min(room.size(), size - written);
      Fill(room, n);
      buffer_.Commit(n, arrival);
      Committed(n);
      written += n;
    } while (n > 0 && written < size);
    return written;
  }
  // Fills the start of a room the test was lent with the next n bytes; they
  // are the stream's once committed.
  void Fill(std::span<std::uint8_t> room, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) room[i] = PatternByte(offset_ + i);
  }
  void Committed(std::size_t n) { offset_ += n; }
  void Rewind(std::size_t n) { offset_ -= n; }
  std::uint64_t offset() const { return offset_; }

 private:
  stream_loader::BlockBuffer& buffer_;
  std::uint64_t offset_ = 0;
};

// A copying take as the host's call makes it: consume, copy the pieces, drop
// what the take emptied (only after a take that got something).
inline stream_loader::BlockBuffer::Taken TakeCopy(stream_loader::BlockBuffer& buffer,
                                                  std::uint8_t* destination, std::size_t size,
                                                  Clock::time_point now) {
  std::vector<std::span<const std::uint8_t>> pieces;
  stream_loader::BlockBuffer::Taken taken = buffer.TakePieces(size, now, pieces);
  stream_loader::BlockBuffer::CopyPieces(pieces, destination);
  if (taken.size > 0) taken.next = buffer.DropTaken(size, now);
  return taken;
}

}  // namespace test
