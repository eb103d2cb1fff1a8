/*
 * Decides whether the bytes of each read could have come from a stream that some recorded switch
 * started. The switching thread writes programs and a generation counter into SwitchLog, and the
 * reader passes the generations around its read to Accept, which turns them into a range of
 * candidate switches. Accept first tries to extend the current stream through Continue, then to
 * open a new one through BeginStream; both feed a verifier and let Place tie its connections to
 * switches. The log is shared between threads under its mutex and atomic, while the tracker's own
 * state has no lock and must stay with one thread at a time.
 */
#include "segment_tracker.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velkaro_soak {
namespace {

// The verifier judges a packet once it is complete; a read shorter than one
// is held to the stream's first bytes at once.
bool StartsStream(std::uint16_t program, const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, velkaro_sim::kPacketSize> first;
  velkaro_sim::FillStream(program, 0, first.data(), first.size());
  return std::memcmp(data, first.data(), std::min(size, first.size())) == 0;
}

}  // namespace

// The program is stored before the generation turns odd, so a reader that sees the switch under
// way also finds its entry. In the other order ProgramOf could briefly answer kClosed for it.
void SwitchLog::Begin(int program) {
  {
    std::lock_guard lock(mutex_);
    programs_.push_back(program);
  }
  generation_.fetch_add(1);
}

void SwitchLog::Refused() {
  std::lock_guard lock(mutex_);
  programs_.back() = kClosed;
}

// Each Begin needs exactly one End, since the parity of the counter tells a finished switch from
// one under way.
void SwitchLog::End() { generation_.fetch_add(1); }

int SwitchLog::ProgramOf(std::uint64_t switch_index) const {
  std::lock_guard lock(mutex_);
  return switch_index < programs_.size() ? programs_[switch_index] : kClosed;
}

// An empty range, from above to, gives nullopt, which callers take as "no switch fits".
std::optional<std::uint64_t> SegmentTracker::FirstWith(int program, std::uint64_t from,
                                                       std::uint64_t to) const {
  for (std::uint64_t index = from; index <= to; ++index) {
    if (log_.ProgramOf(index) == program) return index;
  }
  return std::nullopt;
}

bool SegmentTracker::Place(const velkaro_sim::SeamedStreamVerifier& fed, int program,
                           std::size_t known, std::uint64_t known_packets, Candidates read,
                           Placement& placement, Counts& added) const {
  const std::vector<std::uint64_t>& packets = fed.connection_packets();
  if (known > 0 && packets[known - 1] > known_packets) {
    // The connection under way brought packets in this read: its switch was
    // still in effect then.
    const auto first = FirstWith(program, std::max(placement.first, read.lowest), placement.last);
    if (!first) return false;
    placement.first = *first;
  }
  // Example: the placement is {1, 1}, the read spans switches 1..2, both with this program, and a
  // further connection appears. With seams allowed the search starts at 1, finds 1, and counts a
  // seam; without them it starts at 2 and counts a segment.
  for (std::size_t connection = known; connection < packets.size(); ++connection) {
    // Without reconnection every further connection is a later selection.
    const std::uint64_t later = connection > 0 && !seams_allowed_ ? 1 : 0;
    const auto first =
        FirstWith(program, std::max(placement.first + later, read.lowest), read.highest);
    if (!first) return false;
    // The same switch as the connection before could have sent it: a reconnection.
    if (connection > 0 && seams_allowed_ && *first <= placement.last) {
      ++added.seams;
    } else {
      ++added.segments;
    }
    placement = {*first, read.highest};
  }
  return true;
}

bool SegmentTracker::Continue(Candidates read, const std::uint8_t* data, std::size_t size) {
  // Work happens on a copy, so a failed attempt leaves the stream as it was for BeginStream and
  // the error text.
  velkaro_sim::SeamedStreamVerifier fed = *verifier_;
  const std::size_t known = fed.connection_packets().size();
  const std::uint64_t known_packets = fed.connection_packets().back();
  fed.Feed(data, size);
  if (!fed.ok()) {
    continue_error_ = fed.error();
    return false;
  }
  Placement placement = placement_;
  Counts added;
  if (!Place(fed, program_, known, known_packets, read, placement, added)) {
    continue_error_ = "it continues a connection that none of the switches in effect then started";
    return false;
  }
  verifier_ = std::move(fed);
  placement_ = placement;
  counts_.segments += added.segments;
  counts_.seams += added.seams;
  bytes_verified_ += size;
  return true;
}

bool SegmentTracker::BeginStream(Candidates read, const std::uint8_t* data, std::size_t size) {
  // A new stream comes from a later selection than the current connection's.
  const std::uint64_t from = verifier_ ? std::max(read.lowest, placement_.first + 1) : read.lowest;
  // One try per program is enough, because Place itself searches for the earliest switch that
  // selected it.
  std::vector<int> tried;
  for (std::uint64_t index = from; index <= read.highest; ++index) {
    const int program = log_.ProgramOf(index);
    if (program == SwitchLog::kClosed ||
        std::find(tried.begin(), tried.end(), program) != tried.end()) {
      continue;
    }
    tried.push_back(program);
    if (!StartsStream(static_cast<std::uint16_t>(program), data, size)) continue;
    velkaro_sim::SeamedStreamVerifier fed(static_cast<std::uint16_t>(program));
    fed.Feed(data, size);
    // Place reads only the first value here; the first connection found replaces both.
    Placement placement{from, from};
    Counts added;
    if (!fed.ok() || !Place(fed, program, 0, 0, read, placement, added)) continue;
    verifier_ = std::move(fed);
    program_ = program;
    placement_ = placement;
    counts_.segments += added.segments;
    counts_.seams += added.seams;
    bytes_verified_ += size;
    return true;
  }
  return false;
}

bool SegmentTracker::Accept(std::uint64_t generation_before, std::uint64_t generation_after,
                            const std::uint8_t* data, std::size_t size) {
  // The loader a read used belongs to one of the switches in effect at some
  // moment between the two readings.
  const Candidates read{generation_before / 2, (generation_after + 1) / 2};
  if (verifier_ && Continue(read, data, size)) return true;
  if (BeginStream(read, data, size)) return true;
  error_ = std::to_string(size) + " bytes fit no new stream of switches " +
           std::to_string(read.lowest) + ".." + std::to_string(read.highest);
  if (verifier_) {
    error_ += " nor the stream of switch " + std::to_string(placement_.first) + " (program " +
              std::to_string(program_) + ") after " + std::to_string(verifier_->bytes()) +
              " bytes and " + std::to_string(verifier_->seams()) + " seams: " + continue_error_;
  }
  return false;
}

}  // namespace velkaro_soak
