#include "segment_tracker.h"

namespace velkaro_soak {

void SwitchLog::Begin(int program) {
  {
    std::lock_guard lock(mutex_);
    programs_.push_back(program);
  }
  generation_.fetch_add(1);
}

void SwitchLog::End() { generation_.fetch_add(1); }

int SwitchLog::ProgramOf(std::uint64_t switch_index) const {
  std::lock_guard lock(mutex_);
  return switch_index < programs_.size() ? programs_[switch_index] : kClosed;
}

bool SegmentTracker::Fresh(std::uint64_t switch_index, const std::uint8_t* data, std::size_t size) {
  const int program = log_.ProgramOf(switch_index);
  if (program == SwitchLog::kClosed) return false;
  velkaro_sim::StreamVerifier fresh(static_cast<std::uint16_t>(program));
  fresh.Feed(data, size);
  if (!fresh.ok()) return false;
  verifier_ = std::move(fresh);
  switch_index_ = switch_index;
  ++segments_;
  bytes_verified_ += size;
  return true;
}

bool SegmentTracker::Accept(std::uint64_t generation_before, std::uint64_t generation_after,
                            const std::uint8_t* data, std::size_t size) {
  // The loader a read used belongs to one of the switches in effect at some
  // moment between the two readings.
  const std::uint64_t lowest = generation_before / 2;
  const std::uint64_t highest = (generation_after + 1) / 2;
  const bool known = generation_before == generation_after && generation_before % 2 == 0;

  if (verifier_ && switch_index_ >= lowest) {
    velkaro_sim::StreamVerifier continued = *verifier_;
    continued.Feed(data, size);
    if (continued.ok()) {
      *verifier_ = std::move(continued);
      bytes_verified_ += size;
      // Read from the current loader alone: the segment is that loader's.
      if (known && switch_index_ == lowest) ambiguous_ = false;
      return true;
    }
    if (known && switch_index_ == lowest) {
      // The segment was taken from a read that raced a switch between two
      // selections of the same channel: it may have been the older loader's
      // start, and this is the current loader's.
      if (ambiguous_ && Fresh(switch_index_, data, size)) {
        ambiguous_ = false;
        return true;
      }
      error_ = "stream of switch " + std::to_string(switch_index_) + " broken after " +
               std::to_string(verifier_->bytes()) + " bytes: " + continued.error();
      return false;
    }
  }
  // A new stream: the latest candidate switch whose channel fits, since an
  // earlier one with the same channel can no longer be the current loader.
  const std::uint64_t first = verifier_ ? std::max(lowest, switch_index_ + 1) : lowest;
  for (std::uint64_t index = highest + 1; index-- > first;) {
    if (Fresh(index, data, size)) {
      ambiguous_ = false;
      for (std::uint64_t earlier = first; earlier < index && !ambiguous_; ++earlier) {
        ambiguous_ = log_.ProgramOf(earlier) == log_.ProgramOf(index);
      }
      return true;
    }
  }
  error_ = std::to_string(size) + " bytes fit no stream of switches " + std::to_string(first) +
           ".." + std::to_string(highest) +
           (verifier_ ? " nor continue switch " + std::to_string(switch_index_) + " after " +
                            std::to_string(verifier_->bytes()) + " bytes"
                      : std::string());
  return false;
}

}  // namespace velkaro_soak
