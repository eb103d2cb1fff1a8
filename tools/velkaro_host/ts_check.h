#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ts_check {

inline constexpr std::size_t kPacketSize = 188;
inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr std::uint16_t kNullPid = 0x1FFF;

struct ContinuityError {
  std::uint64_t packet_index = 0;  // counted over the whole stream, from 0
  std::uint16_t pid = 0;
  std::uint8_t expected = 0;
  std::uint8_t got = 0;
};

struct ElementaryStream {
  std::uint8_t stream_type = 0;
  std::uint16_t pid = 0;
};

struct Program {
  std::uint16_t program_number = 0;
  std::uint16_t pmt_pid = 0;
  bool pmt_seen = false;
  std::uint16_t pcr_pid = 0;
  std::vector<ElementaryStream> streams;  // from the last PMT seen
};

struct Report {
  std::uint64_t bytes = 0;           // everything fed
  std::uint64_t packets = 0;         // whole packets that started with the sync byte
  std::uint64_t sync_losses = 0;     // times a packet did not start where expected
  std::uint64_t skipped_bytes = 0;   // bytes passed over to find the sync again
  std::uint64_t trailing_bytes = 0;  // an unfinished packet at the end
  std::uint64_t transport_errors = 0;
  std::uint64_t continuity_errors = 0;  // not counting the jumps at seams
  std::uint64_t duplicate_packets = 0;  // a repeated counter, which the standard allows once
  std::uint64_t seams = 0;              // seams that packets followed (marked or found)
  std::uint64_t seam_jumps = 0;         // counters that broke across a seam, as expected there
  bool seams_from_counters = false;     // found from the counters, not marked
  std::uint64_t pat_sections = 0;       // sections that passed their CRC check
  std::uint64_t pmt_sections = 0;
  std::uint64_t crc_errors = 0;  // PAT/PMT sections whose CRC does not match
  std::map<std::uint16_t, std::uint64_t> packets_by_pid;
  std::vector<ContinuityError> first_continuity_errors;  // the first few, for the summary
  std::vector<ContinuityError> first_seam_jumps;         // likewise
  std::map<std::uint16_t, Program> programs;             // by program number, from the last PAT

  bool pat_seen() const { return pat_sections > 0; }
  bool pmt_seen() const { return pmt_sections > 0; }
  // Faults that make the stream unfit for a host; empty means the check passed.
  std::vector<std::string> Problems() const;
  bool ok() const { return Problems().empty(); }
};

// Where the checker learns of seams, the points where a new transfer began.
enum class SeamSource {
  kMarks,     // from MarkSeam only: whoever feeds the stream knows them
  kCounters,  // from the stream itself, as for a recorded file (see SeamWindow)
};

// Checks a transport stream fed in pieces of any size: packet sync, counts per
// PID, continuity counters, and the PAT and the PMTs it names.
//
// Found from the counters, a seam is where the counters of several PIDs
// jump together. A jump (a counter neither in order nor repeated) opens a
// window of kSeamWindowPackets packets; each PID seen before it has its first
// packet with a payload there judged: jumped or in order. It is a seam when
// at least two PIDs jumped, more than half of those judged jumped, and no
// PID that jumped broke again before the last of those jumps. A PID whose
// first packet comes after the window may still jump once. Anything else in
// the window is a continuity error as usual: a lost packet breaks one PID,
// and two losses more than a window apart are two windows of one jump each.
class TsChecker {
 public:
  static constexpr std::size_t kKeptContinuityErrors = 8;
  // Long enough for the tables sent every 100 ms to come round at HD rates
  // (about 1,100 packets per 100 ms at 16 Mbit/s).
  static constexpr std::uint64_t kSeamWindowPackets = 4096;

  explicit TsChecker(SeamSource source = SeamSource::kMarks) : source_(source) {}

  void Feed(const std::uint8_t* data, std::size_t size);
  // A new stream begins at this byte offset of what is fed (a reconnection):
  // each PID's first counter after it may start afresh. Marks come in rising
  // order, before the bytes at the offset are fed.
  void MarkSeam(std::uint64_t offset);
  Report report() const;

 private:
  struct PidState {
    std::uint8_t counter = 0;
    std::uint64_t offset = 0;  // where the PID's last packet began
  };

  // A jump that may be a seam, until its window is judged.
  struct SeamCandidate {
    std::uint64_t offset = 0;      // of the first jump's packet
    std::uint64_t window_end = 0;  // the first packet index past the window
    // Every PID seen before: whether its first packet in the window jumped,
    // once it came.
    std::map<std::uint16_t, std::optional<bool>> judged;
    std::size_t awaited = 0;                   // PIDs of judged that have not come yet
    std::uint64_t last_jump = 0;               // packet index of the latest judged jump
    std::optional<std::uint64_t> broke_again;  // the first further break of a judged PID
    struct Event {
      ContinuityError error;
      bool judged_jump;  // a PID's first packet in the window
    };
    std::vector<Event> events;  // every counter break in the window, in order
  };

  // Returns the bytes consumed from pending_ (0: more data needed).
  std::size_t ProcessAt(std::size_t offset);
  void OnPacket(const std::uint8_t* packet, std::uint64_t offset);
  void OnSection(std::uint16_t pid, const std::uint8_t* section, std::size_t available);
  void OnPat(const std::uint8_t* section, std::size_t length);
  // Counts a break found from the counters, held while a candidate is open.
  void OnBreak(const ContinuityError& error, bool judged_first);
  void OpenCandidate(const ContinuityError& error, std::uint64_t offset);
  void CloseCandidate();
  // The candidate's verdict, its breaks counted into report; true for a seam.
  static bool Judge(const SeamCandidate& candidate, Report& report);
  void OnPmt(std::uint16_t pid, const std::uint8_t* section, std::size_t length);

  Report report_;
  std::vector<std::uint8_t> pending_;  // bytes not yet forming a whole packet
  std::uint64_t pending_offset_ = 0;   // the stream offset of pending_'s first byte
  bool synced_ = true;                 // the stream is expected to start on a packet boundary
  std::map<std::uint16_t, PidState> last_;
  SeamSource source_;
  std::deque<std::uint64_t> seams_ahead_;   // marked, not yet reached by a packet
  std::optional<std::uint64_t> last_seam_;  // the latest seam reached
  std::optional<SeamCandidate> candidate_;
};

std::uint32_t Crc32Mpeg2(const std::uint8_t* data, std::size_t size);

nlohmann::json ReportToJson(const Report& report);
// A few indented lines for people: verdict, sync, PAT/PMT, PIDs, continuity.
std::string FormatReport(const Report& report);

}  // namespace ts_check
