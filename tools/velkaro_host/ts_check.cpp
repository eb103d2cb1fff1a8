/*
 * Cuts a byte stream, fed in pieces, into 188-byte packets, follows the continuity counters per
 * PID and decodes PAT and PMT sections into a running report. Bytes wait in a buffer until a whole
 * packet is there; the packet is then counted, compared with the previous one of its PID and
 * searched for a table section. A PAT has to come first, since it names the PIDs on which PMTs are
 * recognised. Counter breaks are counted at once or, when seams are sought in the stream itself,
 * held in a candidate until its window is judged.
 */
#include "ts_check.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace ts_check {
namespace {

// The PID has 13 bits; the top three bits of the second byte are flags and are masked off. Bytes
// 0x41 0x00 give 0x0100.
std::uint16_t PidOf(const std::uint8_t* packet) {
  return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

std::string Hex(std::uint16_t pid) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", pid);
  return text;
}

}  // namespace

// Works from the most significant bit down, with no final inversion. Run over a section together
// with its stored CRC it gives 0 when the section is intact, which is what OnSection tests.
std::uint32_t Crc32Mpeg2(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// Feeding 400 bytes in sync to an empty buffer handles two packets, leaves 24 bytes in pending_
// and moves pending_offset_ to 376.
void TsChecker::Feed(const std::uint8_t* data, std::size_t size) {
  report_.bytes += size;
  pending_.insert(pending_.end(), data, data + size);
  std::size_t offset = 0;
  while (true) {
    const std::size_t consumed = ProcessAt(offset);
    if (consumed == 0) break;
    offset += consumed;
  }
  // Erased once after the loop, so the remaining bytes move once per call and not once per packet.
  // pending_offset_ must advance by the same amount, or packet offsets would no longer compare
  // with seam offsets.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  pending_offset_ += offset;
}

void TsChecker::MarkSeam(std::uint64_t offset) { seams_ahead_.push_back(offset); }

std::size_t TsChecker::ProcessAt(std::size_t offset) {
  const std::size_t available = pending_.size() - offset;
  const std::uint8_t* at = pending_.data() + offset;
  if (synced_) {
    if (available < kPacketSize) return 0;
    if (at[0] == kSyncByte) {
      OnPacket(at, pending_offset_ + offset);
      return kPacketSize;
    }
    // The same bytes go on to the search below. Clearing the flag makes a search that spans
    // several calls count as one loss.
    synced_ = false;
    ++report_.sync_losses;
  }
  // Lock again only where two sync bytes lie a packet apart, so a 0x47 inside
  // a payload does not count as a boundary.
  for (std::size_t i = 0; i + kPacketSize < available; ++i) {
    if (at[i] == kSyncByte && at[i + kPacketSize] == kSyncByte) {
      report_.skipped_bytes += i;
      synced_ = true;
      // The bytes before the boundary are consumed first; the next call finds synced_ set and
      // takes the packet itself.
      if (i > 0) return i;
      OnPacket(at, pending_offset_ +
                       offset);  // returning 0 would wait for more data with a whole packet at hand
      return kPacketSize;
    }
  }
  // Keep the last packet's worth to look again with more data.
  if (available > kPacketSize) {
    // Later positions had no byte a packet ahead to compare with, so they must stay. With 500
    // bytes and no match, positions 0 to 311 were tested: 312 bytes go and 188 stay.
    const std::size_t dropped = available - kPacketSize;
    report_.skipped_bytes += dropped;
    return dropped;
  }
  return 0;
}

void TsChecker::OnPacket(const std::uint8_t* packet, std::uint64_t offset) {
  // A mark is reached by the first packet that begins at or after it, so one that falls inside a
  // packet waits for the next. Several marks passed at once each count as a seam, and the latest
  // one applies.
  while (!seams_ahead_.empty() && seams_ahead_.front() <= offset) {
    last_seam_ = seams_ahead_.front();
    seams_ahead_.pop_front();
    ++report_.seams;
  }
  const std::uint64_t index = report_.packets++;
  // Has to come before the counter check: if the window turns out to be a seam, last_seam_ is set
  // in time for this very packet to jump without an error.
  if (candidate_ && index >= candidate_->window_end) CloseCandidate();
  const std::uint16_t pid = PidOf(packet);
  ++report_.packets_by_pid[pid];
  if (packet[1] & 0x80) ++report_.transport_errors;
  // Null packets still count and use up the candidate's window, but their counters mean nothing,
  // so they stay out of last_.
  if (pid == kNullPid) return;

  const int adaptation_control = (packet[3] >> 4) & 0x3;
  const std::uint8_t counter = packet[3] & 0x0F;
  const bool has_payload = adaptation_control & 0x1;
  const bool has_adaptation = adaptation_control & 0x2;
  // An adaptation field of length 0 has no flags byte, so packet[5] may be read as flags only when
  // the length is above 0.
  const bool discontinuity = has_adaptation && packet[4] > 0 && (packet[5] & 0x80);

  // The counter only advances with a payload; packets without one repeat it.
  const auto last = last_.find(pid);
  // The first packet of a PID has nothing to be compared with; it just sets the state for the
  // next.
  const bool checked = has_payload && last != last_.end();
  // Whether this is the first packet in an open candidate's window of a PID
  // seen before it; taken as in order unless it breaks below.
  bool judged_first = false;
  if (checked && candidate_) {
    const auto judged = candidate_->judged.find(pid);
    if (judged != candidate_->judged.end() && !judged->second.has_value()) {
      // A packet with the discontinuity flag keeps this verdict, because the comparison below is
      // skipped for it.
      judged->second = false;
      --candidate_->awaited;
      judged_first = true;
    }
  }
  if (checked && !discontinuity) {
    // The counter has four bits, so 15 is followed by 0.
    const std::uint8_t expected = (last->second.counter + 1) & 0x0F;
    // Holds until the PID has a packet past the seam. Storing that packet's offset below ends it,
    // so a PID gets one free jump per seam.
    const bool across_seam = last_seam_ && last->second.offset < *last_seam_;
    const ContinuityError error{index, pid, expected, counter};
    if (counter == expected) {
      // in order, also by chance across a seam
    } else if (across_seam) {
      // The transfer after a reconnection numbers its packets afresh.
      ++report_.seam_jumps;
      if (report_.first_seam_jumps.size() < kKeptContinuityErrors) {
        report_.first_seam_jumps.push_back(error);
      }
    } else if (counter == last->second.counter) {
      // A counter repeated across a seam was already taken as a jump above and does not get here.
      ++report_.duplicate_packets;
    } else if (source_ == SeamSource::kCounters && !candidate_) {
      // This break may be the first of several PIDs jumping together, so it is held and not yet
      // counted as an error.
      OpenCandidate(error, offset);
    } else {
      OnBreak(error, judged_first);
    }
  }
  // Stored after a break too, so one gap is one error: with counters 3, 7, 8 the 7 breaks and the
  // 8 is in order again.
  last_[pid] = {counter, offset};
  // Once the awaited PIDs have all come, the rest of the window cannot change who jumped, so the
  // verdict falls early. With a single PID known this happens on the jump itself, which is then an
  // ordinary error.
  if (candidate_ && candidate_->awaited == 0) CloseCandidate();

  if (!has_payload || !(packet[1] & 0x40)) return;
  std::size_t payload = 4;
  // The field's length byte does not count itself. A length of 7 puts the payload at 4 + 1 + 7 =
  // 12; with a pointer of 0 the section starts at 13 and has 175 bytes available.
  if (has_adaptation) payload += 1 + packet[4];
  if (payload >= kPacketSize) return;
  const std::size_t pointer = packet[payload];
  const std::size_t start = payload + 1 + pointer;
  if (start >= kPacketSize) return;
  // Packets that start audio or video data come this way too, with a meaningless pointer;
  // OnSection drops them by PID and table id.
  OnSection(pid, packet + start, kPacketSize - start);
}

void TsChecker::OnSection(std::uint16_t pid, const std::uint8_t* section, std::size_t available) {
  if (available < 3) return;
  const std::uint8_t table_id = section[0];
  // The 12-bit length counts what follows the first three bytes, including the CRC.
  const std::size_t length = 3 + (((section[1] & 0x0F) << 8) | section[2]);
  bool is_pmt_pid = false;
  // PMTs are known by the PIDs of the latest PAT, so those sent before any PAT are ignored.
  for (const auto& [number, program] : report_.programs) is_pmt_pid |= program.pmt_pid == pid;
  const bool is_pat = pid == 0 && table_id == 0x00;
  const bool is_pmt = is_pmt_pid && table_id == 0x02;
  if (!is_pat && !is_pmt) return;
  // Sections continued in later packets are counted unchecked and not
  // decoded: the tables a live stream carries fit in one packet.
  const bool whole = length <= available;
  // The minimum of 12 lets OnPat and OnPmt read the fixed header and subtract the CRC's 4 bytes
  // without wrapping below zero.
  if (whole && (length < 12 || Crc32Mpeg2(section, length) != 0)) {
    ++report_.crc_errors;
    return;
  }
  if (is_pat) ++report_.pat_sections;
  if (is_pmt) ++report_.pmt_sections;
  if (!whole) return;
  if (is_pat) OnPat(section, length);
  if (is_pmt) OnPmt(pid, section, length);
}

void TsChecker::OnPat(const std::uint8_t* section, std::size_t length) {
  std::map<std::uint16_t, Program> programs;
  // Entries of 4 bytes lie between the 8-byte header and the CRC. A section of 16 bytes holds one:
  // 8 + 4 <= 12, then 12 + 4 is too far.
  for (std::size_t i = 8; i + 4 <= length - 4; i += 4) {
    const auto number = static_cast<std::uint16_t>((section[i] << 8) | section[i + 1]);
    const auto pmt_pid =
        static_cast<std::uint16_t>(((section[i + 2] & 0x1F) << 8) | section[i + 3]);
    if (number == 0) continue;  // the network PID, not a program
    Program program;
    program.program_number = number;
    program.pmt_pid = pmt_pid;
    // PATs repeat constantly, so a program still on the same PID keeps what its PMT told. One that
    // moved starts again as not seen.
    const auto known = report_.programs.find(number);
    if (known != report_.programs.end() && known->second.pmt_pid == pmt_pid)
      program = known->second;
    programs[number] = program;
  }
  // Replacing the whole map drops programs the new PAT no longer lists.
  report_.programs = std::move(programs);
}

void TsChecker::OnPmt(std::uint16_t pid, const std::uint8_t* section, std::size_t length) {
  const auto number = static_cast<std::uint16_t>((section[3] << 8) | section[4]);
  const auto found = report_.programs.find(number);
  // Programs can share a PMT PID, so the number picks the program and the PID must also match what
  // the PAT said.
  if (found == report_.programs.end() || found->second.pmt_pid != pid) return;
  Program& program = found->second;
  program.pmt_seen = true;
  program.pcr_pid = static_cast<std::uint16_t>(((section[8] & 0x1F) << 8) | section[9]);
  program.streams.clear();
  const std::size_t info_length = ((section[10] & 0x0F) << 8) | section[11];
  const std::size_t end = length - 4;
  // Skips the program's descriptors. If their length runs past the section, the loop ends before
  // reading anything there.
  for (std::size_t i = 12 + info_length; i + 5 <= end;) {
    program.streams.push_back(
        {section[i], static_cast<std::uint16_t>(((section[i + 1] & 0x1F) << 8) | section[i + 2])});
    // Each entry has 5 bytes and then its own descriptors: with 6 bytes of those, the next entry
    // is 11 further on.
    i += 5 + (((section[i + 3] & 0x0F) << 8) | section[i + 4]);
  }
}

void TsChecker::OnBreak(const ContinuityError& error, bool judged_first) {
  // Without a candidate the seams come from marks, so a break away from them is an error right
  // away.
  if (!candidate_) {
    ++report_.continuity_errors;
    if (report_.first_continuity_errors.size() < kKeptContinuityErrors) {
      report_.first_continuity_errors.push_back(error);
    }
    return;
  }
  if (judged_first) {
    candidate_->judged[error.pid] = true;
    candidate_->last_jump = error.packet_index;
  } else if (candidate_->judged.count(error.pid) > 0 && !candidate_->broke_again) {
    candidate_->broke_again = error.packet_index;
  }
  candidate_->events.push_back({error, judged_first});
}

void TsChecker::OpenCandidate(const ContinuityError& error, std::uint64_t offset) {
  SeamCandidate candidate;
  candidate.offset = offset;
  // A jump at packet 1000 gives 5096: packets up to 5095 belong to the window, and 5096 closes it.
  candidate.window_end = error.packet_index + kSeamWindowPackets;
  for (const auto& [pid, state] : last_) candidate.judged.emplace(pid, std::nullopt);
  candidate.judged[error.pid] = true;
  // The PID that jumped is in last_ as well, hence one less to wait for.
  candidate.awaited = candidate.judged.size() - 1;
  candidate.last_jump = error.packet_index;
  candidate.events.push_back({error, true});
  candidate_ = std::move(candidate);
}

// Writes to the report it is given and not to the checker, so report() can judge a candidate that
// stays open.
bool TsChecker::Judge(const SeamCandidate& candidate, Report& report) {
  std::size_t came = 0;
  std::size_t jumped = 0;
  for (const auto& [pid, jump] : candidate.judged) {
    came += jump.has_value() ? 1 : 0;
    jumped += jump.value_or(false) ? 1 : 0;
  }
  // PIDs that have not come are left out of the majority. Three jumps among five judged PIDs make
  // a seam (6 > 5); two among four do not (4 > 4 fails).
  const bool seam = jumped >= 2 && jumped * 2 > came &&
                    !(candidate.broke_again && *candidate.broke_again < candidate.last_jump);
  for (const auto& event : candidate.events) {
    // Even at a seam, breaks after a PID's first packet in the window remain errors.
    const bool seam_jump = seam && event.judged_jump;
    auto& count = seam_jump ? report.seam_jumps : report.continuity_errors;
    auto& kept = seam_jump ? report.first_seam_jumps : report.first_continuity_errors;
    ++count;
    if (kept.size() < kKeptContinuityErrors) kept.push_back(event.error);
  }
  if (seam) {
    ++report.seams;
    report.seams_from_counters = true;
  }
  return seam;
}

void TsChecker::CloseCandidate() {
  const SeamCandidate candidate = std::move(*candidate_);
  // Emptied before the verdict so that the next break can open a new candidate.
  candidate_.reset();
  // PIDs that have not come again since may still start afresh at their next packet.
  if (Judge(candidate, report_)) last_seam_ = candidate.offset;
}

// Works on a copy, so it can be called in the middle of a stream without changing later results.
Report TsChecker::report() const {
  Report report = report_;
  report.trailing_bytes = pending_.size();
  if (candidate_) Judge(*candidate_, report);  // judged on what came
  return report;
}

std::vector<std::string> Report::Problems() const {
  std::vector<std::string> problems;
  auto add = [&](std::uint64_t count, const char* what) {
    if (count > 0) problems.push_back(std::to_string(count) + " " + what);
  };
  if (packets == 0) problems.push_back("no transport-stream packets");
  add(sync_losses, "sync losses");
  add(continuity_errors, "continuity-counter errors");
  add(transport_errors, "packets with the transport error flag");
  add(crc_errors, "PAT/PMT sections with a bad CRC");
  // With no packets at all, the missing tables are not listed as well. A missing PMT is reported
  // only once a PAT was seen, since without one no PMT can be recognised.
  if (packets > 0 && !pat_seen()) problems.push_back("no PAT");
  if (packets > 0 && pat_seen() && !pmt_seen()) problems.push_back("no PMT");
  return problems;
}

// PIDs are hex text where they serve as object keys and plain numbers elsewhere.
nlohmann::json ReportToJson(const Report& report) {
  nlohmann::json pids = nlohmann::json::object();
  for (const auto& [pid, count] : report.packets_by_pid) pids[Hex(pid)] = count;
  auto to_json = [](const std::vector<ContinuityError>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : list) {
      out.push_back(
          {{"packet", e.packet_index}, {"pid", e.pid}, {"expected", e.expected}, {"got", e.got}});
    }
    return out;
  };
  const nlohmann::json errors = to_json(report.first_continuity_errors);
  const nlohmann::json seam_jumps = to_json(report.first_seam_jumps);
  // Created as an array so that a stream without programs gives [] and not null.
  nlohmann::json programs = nlohmann::json::array();
  for (const auto& [number, program] : report.programs) {
    nlohmann::json streams = nlohmann::json::array();
    for (const auto& s : program.streams)
      streams.push_back({{"stream_type", s.stream_type}, {"pid", s.pid}});
    programs.push_back({{"program_number", number},
                        {"pmt_pid", program.pmt_pid},
                        {"pmt_seen", program.pmt_seen},
                        {"pcr_pid", program.pcr_pid},
                        {"streams", streams}});
  }
  return {{"ok", report.ok()},
          {"problems", report.Problems()},
          {"bytes", report.bytes},
          {"packets", report.packets},
          {"sync_losses", report.sync_losses},
          {"skipped_bytes", report.skipped_bytes},
          {"trailing_bytes", report.trailing_bytes},
          {"transport_errors", report.transport_errors},
          {"continuity_errors", report.continuity_errors},
          {"first_continuity_errors", errors},
          {"duplicate_packets", report.duplicate_packets},
          {"seams", report.seams},
          {"seam_jumps", report.seam_jumps},
          {"seams_from_counters", report.seams_from_counters},
          {"first_seam_jumps", seam_jumps},
          {"pat_sections", report.pat_sections},
          {"pmt_sections", report.pmt_sections},
          {"crc_errors", report.crc_errors},
          {"packets_by_pid", pids},
          {"programs", programs}};
}

std::string FormatReport(const Report& report) {
  std::string out;
  char line[256];
  auto add = [&](const char* format, auto... args) {
    // Text beyond 255 characters is cut off, so lists of unknown length, such as the PIDs, are
    // added one item per call.
    std::snprintf(line, sizeof line, format, args...);
    out += line;
  };
  const auto problems = report.Problems();
  if (problems.empty()) {
    out += "TS check: OK\n";
  } else {
    out += "TS check: FAILED (";
    for (std::size_t i = 0; i < problems.size(); ++i) out += (i ? ", " : "") + problems[i];
    out += ")\n";
  }
  add("  packets     %" PRIu64 " of 188 bytes, %" PRIu64 " sync losses, %" PRIu64 " bytes skipped",
      report.packets, report.sync_losses, report.skipped_bytes);
  if (report.trailing_bytes > 0)
    add(", %" PRIu64 " bytes of an unfinished last packet", report.trailing_bytes);
  out += "\n";
  add("  PAT         %s (%" PRIu64 " sections)\n", report.pat_seen() ? "seen" : "not seen",
      report.pat_sections);
  for (const auto& [number, program] : report.programs) {
    add("  PMT         program %u on PID %s: %s", number, Hex(program.pmt_pid).c_str(),
        program.pmt_seen ? "seen" : "not seen");
    if (program.pmt_seen) {
      add(", PCR PID %s, streams", Hex(program.pcr_pid).c_str());
      for (const auto& s : program.streams)
        add(" %s (type 0x%02X)", Hex(s.pid).c_str(), s.stream_type);
    }
    out += "\n";
  }
  out += "  PIDs       ";
  for (const auto& [pid, count] : report.packets_by_pid)
    add(" %s: %" PRIu64, Hex(pid).c_str(), count);
  out += "\n";
  add("  continuity  %" PRIu64 " errors, %" PRIu64 " duplicates, %" PRIu64
      " transport errors, %" PRIu64 " CRC errors\n",
      report.continuity_errors, report.duplicate_packets, report.transport_errors,
      report.crc_errors);
  auto list = [&](const std::vector<ContinuityError>& kept) {
    for (const auto& e : kept) {
      add("              packet %" PRIu64 " PID %s: counter %u, expected %u\n", e.packet_index,
          Hex(e.pid).c_str(), e.got, e.expected);
    }
  };
  list(report.first_continuity_errors);
  // Shown for information: seams and their jumps do not affect the verdict.
  if (report.seams > 0) {
    add("  seams       %" PRIu64 " where a new transfer began%s: %" PRIu64
        " counter jumps there, not counted as errors\n",
        report.seams, report.seams_from_counters ? " (every PID's counter restarted)" : "",
        report.seam_jumps);
    list(report.first_seam_jumps);
  }
  return out;
}

}  // namespace ts_check
