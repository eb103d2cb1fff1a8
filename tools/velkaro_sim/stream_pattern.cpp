/*
 * Produces a transport stream in which each byte follows from the program number and the byte
 * offset alone, and checks a received copy of it. FillStream turns the offset into a packet number
 * and has WritePacket build each packet it touches; no state is kept between calls, so pieces of
 * whatever size join up without a gap. StreamVerifier takes its expected bytes from FillStream
 * too, window by window, so a change to the pattern changes both sides at once.
 */
#include "velkaro_sim/stream_pattern.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace velkaro_sim {
namespace {

constexpr std::uint64_t kPacketsPerCycle = 100;
constexpr std::uint64_t kVideoPacketsPerCycle = kPacketsPerCycle - 2;
constexpr std::size_t kPayloadPrefix = 8;
constexpr std::size_t kFillerSize = kPacketSize - 4 - kPayloadPrefix;

// Filler bytes are consecutive values mod 256, so one table with a 256-byte run-out serves every
// packet with a single memcpy.
struct FillerTable {
  // The start is at most 255 and 176 bytes are copied, so the last index read is 430 of the 432
  // here.
  std::array<std::uint8_t, 256 + kFillerSize> bytes;
  constexpr FillerTable() : bytes() {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  }
};
constexpr FillerTable kFiller;

// Entry i is what eight shifts make of byte i in the top position, which lets MpegCrc32 take a
// byte per step; entry 1 is 0x04C11DB7.
struct CrcTable {
  std::array<std::uint32_t, 256> entries;
  constexpr CrcTable() : entries() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i << 24;
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
      entries[i] = crc;
    }
  }
};
constexpr CrcTable kCrc;

using Packet = std::array<std::uint8_t, kPacketSize>;

// The counter may be a plain running number, as only its low four bits are written.
void WriteHeader(std::uint8_t* p, std::uint16_t pid, bool unit_start, unsigned continuity) {
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((unit_start ? 0x40 : 0x00) | ((pid >> 8) & 0x1f));
  p[2] = static_cast<std::uint8_t>(pid & 0xff);
  p[3] = static_cast<std::uint8_t>(0x10 | (continuity & 0x0f));  // payload only
}

// Puts one PSI section (given without its CRC) into a stuffed packet.
Packet SectionPacket(std::uint16_t pid, unsigned continuity, const std::uint8_t* section,
                     std::size_t size) {
  Packet packet;
  packet.fill(0xff);
  WriteHeader(packet.data(), pid, true, continuity);
  packet[4] = 0;  // pointer_field
  std::uint8_t* s = packet.data() + 5;
  // Pointer, section and CRC must fit behind the header, so size can be at most 179; the rest
  // keeps the 0xff stuffing.
  std::memcpy(s, section, size);
  const std::uint32_t crc = MpegCrc32(s, size);
  for (int i = 0; i < 4; ++i) s[size + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return packet;
}

// section_length counts what follows it, CRC included: 12 bytes here, less the first 3, plus 4
// give 13. Adding bytes means changing it.
Packet PatPacket(std::uint16_t program_number, unsigned continuity) {
  const std::uint8_t section[] = {
      0x00,  // table_id
      0xb0,
      13,  // syntax, reserved, section_length
      kTransportStreamId >> 8,
      kTransportStreamId & 0xff,
      0xc1,  // version 0, current
      0x00,
      0x00,  // section numbers
      static_cast<std::uint8_t>(program_number >> 8),
      static_cast<std::uint8_t>(program_number),
      static_cast<std::uint8_t>(0xe0 | (kPmtPid >> 8)),
      kPmtPid & 0xff,
  };
  return SectionPacket(0, continuity, section, sizeof section);
}

// By the same count 17 bytes give a section_length of 18.
Packet PmtPacket(std::uint16_t program_number, unsigned continuity) {
  const std::uint8_t section[] = {
      0x02,  // table_id
      0xb0,
      18,  // syntax, reserved, section_length
      static_cast<std::uint8_t>(program_number >> 8),
      static_cast<std::uint8_t>(program_number),
      0xc1,
      0x00,
      0x00,
      static_cast<std::uint8_t>(0xe0 | (kVideoPid >> 8)),
      kVideoPid & 0xff,  // PCR PID
      0xf0,
      0x00,  // program_info_length 0
      0x02,  // MPEG-2 video
      static_cast<std::uint8_t>(0xe0 | (kVideoPid >> 8)),
      kVideoPid & 0xff,
      0xf0,
      0x00,  // ES_info_length 0
  };
  return SectionPacket(kPmtPid, continuity, section, sizeof section);
}

void WritePacket(std::uint16_t program_number, std::uint64_t n, std::uint8_t* p) {
  const std::uint64_t cycle = n / kPacketsPerCycle;
  const std::uint64_t position = n % kPacketsPerCycle;
  if (position == 0) {
    const Packet packet = PatPacket(program_number, static_cast<unsigned>(cycle));
    std::memcpy(p, packet.data(), kPacketSize);
    return;
  }
  if (position == 1) {
    const Packet packet = PmtPacket(program_number, static_cast<unsigned>(cycle));
    std::memcpy(p, packet.data(), kPacketSize);
    return;
  }
  // Leaves out the two table packets of each cycle so that the video counter has no jumps: n = 205
  // is cycle 2, position 5, index 2 * 98 + 3 = 199, counter 7.
  const std::uint64_t video_index = cycle * kVideoPacketsPerCycle + (position - 2);
  WriteHeader(p, kVideoPid, false, static_cast<unsigned>(video_index));
  for (std::size_t i = 0; i < kPayloadPrefix; ++i) {
    p[4 + i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  }
  const std::size_t start = static_cast<std::size_t>((n * 31 + kPayloadPrefix) & 0xff);
  std::memcpy(p + 4 + kPayloadPrefix, kFiller.bytes.data() + start, kFillerSize);
}

}  // namespace

std::uint32_t MpegCrc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i)
    crc = (crc << 8) ^ kCrc.entries[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

// Offset 200 with size 400 starts at packet 1, byte 12: 176 bytes come from its tail, 188 from
// packet 2 written straight into out, and 36 from packet 3 through the temporary packet.
void FillStream(std::uint16_t program_number, std::uint64_t offset, std::uint8_t* out,
                std::size_t size) {
  std::uint64_t n = offset / kPacketSize;
  std::size_t skip = static_cast<std::size_t>(offset % kPacketSize);
  while (size > 0) {
    if (skip == 0 && size >= kPacketSize) {
      WritePacket(program_number, n, out);
      out += kPacketSize;
      size -= kPacketSize;
    } else {
      Packet packet;
      WritePacket(program_number, n, packet.data());
      const std::size_t count = std::min(size, kPacketSize - skip);
      std::memcpy(out, packet.data() + skip, count);
      out += count;
      size -= count;
      skip = 0;
    }
    ++n;
  }
}

StreamVerifier::StreamVerifier(std::uint16_t program_number) : program_number_(program_number) {}

void StreamVerifier::Refill() {
  constexpr std::size_t kWindowSize = kPacketSize * 512;
  window_offset_ = bytes_;
  window_.resize(kWindowSize);
  FillStream(program_number_, window_offset_, window_.data(), window_.size());
}

// Only the first mismatch is reported: after it the bytes are counted but no longer compared.
void StreamVerifier::Feed(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (!ok()) {
      bytes_ += size;
      return;
    }
    // The window starts empty, so the first byte already triggers a refill.
    if (bytes_ < window_offset_ || bytes_ >= window_offset_ + window_.size()) Refill();
    const std::size_t at = static_cast<std::size_t>(bytes_ - window_offset_);
    const std::size_t count = std::min(size, window_.size() - at);
    const std::uint8_t* expected = window_.data() + at;
    if (std::memcmp(expected, data, count) != 0) {
      const std::size_t i = static_cast<std::size_t>(
          std::mismatch(expected, expected + count, data).first - expected);
      char text[128];
      std::snprintf(text, sizeof text, "mismatch at offset %llu: expected 0x%02x, got 0x%02x",
                    static_cast<unsigned long long>(bytes_) + i, expected[i], data[i]);
      error_ = text;
    }
    bytes_ += count;
    data += count;
    size -= count;
  }
}

}  // namespace velkaro_sim
