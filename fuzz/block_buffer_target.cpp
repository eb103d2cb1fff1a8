// BlockBuffer driven by one thread through an operation sequence, beside a
// model that knows only bytes in order and how many blocks hold them. Calls
// that would wait (full while open, under the threshold while open) are not
// made: the model says when, and the buffer's own zero wait must agree.
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz_targets.h"
#include "stream_loader/block_buffer.h"

namespace velkaro_fuzz {

namespace {

// A byte that depends on its position in the stream, so loss, repetition or
// reordering shows in the content and not only in the counts.
std::uint8_t StreamByte(std::uint64_t position) {
  return static_cast<std::uint8_t>((position * 0x9E3779B97F4A7C15ull) >> 56);
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class Model {
 public:
  Model(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready)
      : block_size_(block_size), max_blocks_(max_blocks), min_ready_(min_ready) {}

  bool closed() const { return closed_; }
  void Close() { closed_ = true; }
  std::size_t unread() const { return bytes_.size(); }
  bool ReadyOrClosed() const { return closed_ || blocks_.size() >= min_ready_; }

  // How much one Write may carry without waiting; everything once closed.
  std::size_t WritableWithoutWait(std::size_t wanted) const {
    if (closed_) return wanted;
    if (blocks_.size() >= max_blocks_) return 0;
    const std::size_t back_room = blocks_.empty() ? 0 : block_size_ - blocks_.back().written;
    return std::min(wanted, back_room + (max_blocks_ - blocks_.size()) * block_size_);
  }

  void Write(const std::vector<std::uint8_t>& data) {
    for (std::size_t done = 0; done < data.size();) {
      if (blocks_.empty() || blocks_.back().written == block_size_) blocks_.push_back({});
      Block& back = blocks_.back();
      const std::size_t n = std::min(block_size_ - back.written, data.size() - done);
      back.written += n;
      done += n;
    }
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }

  // Read takes whole blocks it empties off the queue, but leaves an emptied
  // front block queued when the request ends exactly on it.
  std::vector<std::uint8_t> Read(std::size_t wanted) {
    std::size_t copied = 0;
    while (copied < wanted && !blocks_.empty()) {
      Block& front = blocks_.front();
      const std::size_t n = std::min(front.written - front.read, wanted - copied);
      front.read += n;
      copied += n;
      if (front.read < front.written) break;
      blocks_.pop_front();
    }
    return Take(copied);
  }

  std::vector<std::uint8_t> ReadBlock() {
    while (!blocks_.empty() && blocks_.front().read == blocks_.front().written) {
      blocks_.pop_front();
    }
    if (blocks_.empty()) return {};
    Block& front = blocks_.front();
    const std::size_t n = front.written - front.read;
    front.read = front.written;
    return Take(n);
  }

 private:
  struct Block {
    std::size_t written = 0;
    std::size_t read = 0;
  };

  std::vector<std::uint8_t> Take(std::size_t n) {
    std::vector<std::uint8_t> out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t min_ready_;
  bool closed_ = false;
  std::deque<Block> blocks_;
  std::deque<std::uint8_t> bytes_;
};

enum class Op { Write, Read, ReadBlock, ReadableBytes, Close, WaitZero, WaitForData, kCount };

}  // namespace

int BlockBufferOps(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::size_t block_size = 1 + in.Next() % 64;
  const std::size_t max_blocks = 1 + in.Next() % 8;
  // Up to one past the limit: a threshold the writer can never reach, which
  // only closing releases.
  const std::size_t min_ready = in.Next() % (max_blocks + 2);
  const std::size_t size_range = block_size * (max_blocks + 1) + 1;

  BlockBuffer buffer(block_size, max_blocks, min_ready);
  Model model(block_size, max_blocks, min_ready);
  std::uint64_t written_total = 0;
  // The last block handed out in place, and what it held then: it must stay
  // untouched until the next read call.
  const std::uint8_t* lent = nullptr;
  std::vector<std::uint8_t> lent_copy;
  int closed_writes = 0;

  while (!in.empty()) {
    const auto op = static_cast<Op>(in.Next() % static_cast<int>(Op::kCount));
    if (op != Op::Read && op != Op::ReadBlock && lent != nullptr &&
        std::memcmp(lent, lent_copy.data(), lent_copy.size()) != 0) {
      Fail("a block handed out in place changed before the next read");
    }
    switch (op) {
      case Op::Write: {
        // Writes after Close are accepted unbounded; a few keep memory small.
        if (model.closed() && ++closed_writes > 16) break;
        const std::size_t n = model.WritableWithoutWait(in.Next() % size_range);
        if (n == 0) break;
        std::vector<std::uint8_t> bytes(n);
        for (auto& byte : bytes) byte = StreamByte(written_total++);
        if (buffer.Write(bytes.data(), bytes.size()) != n) Fail("Write() stored a short count");
        model.Write(bytes);
        break;
      }
      case Op::Read: {
        if (!model.ReadyOrClosed()) break;
        std::size_t n = in.Next() % size_range;
        if (!model.closed()) n = std::min(n, model.unread());  // more would wait for data
        std::vector<std::uint8_t> out(n + 1, 0xA5);
        const std::size_t got = buffer.Read(out.data(), n);
        const std::vector<std::uint8_t> expected = model.Read(n);
        if (got != expected.size()) Fail("Read() count differs from the model");
        if (!std::equal(expected.begin(), expected.end(), out.begin())) {
          Fail("Read() bytes differ from the model");
        }
        if (out[n] != 0xA5) Fail("Read() wrote past the requested size");
        lent = nullptr;
        break;
      }
      case Op::ReadBlock: {
        if (!model.ReadyOrClosed() || (!model.closed() && model.unread() == 0)) break;
        const auto [block, n] = buffer.ReadBlock();
        const std::vector<std::uint8_t> expected = model.ReadBlock();
        if (n != expected.size()) Fail("ReadBlock() size differs from the model");
        if (n > 0 && (block == nullptr || !std::equal(expected.begin(), expected.end(), block))) {
          Fail("ReadBlock() bytes differ from the model");
        }
        if (n == 0 && block != nullptr) Fail("ReadBlock() lent an empty block");
        lent = n > 0 ? block : nullptr;
        lent_copy = expected;
        break;
      }
      case Op::ReadableBytes:
        if (buffer.ReadableBytes() != model.unread()) Fail("ReadableBytes() differs");
        break;
      case Op::Close:
        buffer.Close();
        model.Close();
        break;
      case Op::WaitZero:
        if (buffer.WaitForDataFor(std::chrono::milliseconds(0)) != model.ReadyOrClosed()) {
          Fail("WaitForDataFor(0) disagrees with the threshold");
        }
        break;
      case Op::WaitForData:
        if (model.ReadyOrClosed()) buffer.WaitForData();
        break;
      case Op::kCount:
        break;
    }
  }
  if (buffer.ReadableBytes() != model.unread()) Fail("ReadableBytes() differs at the end");
  return 0;
}

}  // namespace velkaro_fuzz
