/*
 * Text helpers for matching names and laying out terminal output. Folding and width measuring both
 * decode UTF-8 to code points first, so they work on characters rather than bytes; the two
 * formatters turn numbers into short readable strings.
 */
#include "text.h"

#include <cstdio>
#include <vector>

#include "host_kit/utf16.h"

namespace host {
namespace {

using host_kit::AppendUtf8;

// Decodes well-formed UTF-8 (as produced by Utf16ToUtf8); a stray byte is
// passed on as U+FFFD and decoding resumes at the next byte.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    // Covers a continuation byte in lead position and a sequence cut off by the end of the text,
    // so the loop below never reads past it.
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: E3 81 82 has length 3 and mask 0x0F, which
    // gives 3, then 0xC1, then 0x3042.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool ok = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = ok && (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    out.push_back(ok ? c : 0xFFFD);
    i += ok ? length : 1;
  }
  return out;
}

// Half-width katakana (from U+FF61) and the replacement character U+FFFD lie outside these ranges
// and count as one column.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::string FoldForMatch(std::string_view utf8) {
  std::string out;
  for (char32_t c : DecodeUtf8(utf8)) {
    // Width is folded before case, so a full-width capital N (0xFF2E) becomes 0x4E and then a
    // small n.
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c == 0x3000) c = U' ';
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    AppendUtf8(out, c);
  }
  return out;
}

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  for (char32_t c : DecodeUtf8(utf8)) width += IsWide(c) ? 2 : 1;
  return width;
}

std::string FormatBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  // 1234567 is divided twice and prints as 1.23 MB. The bound on the unit keeps the index inside
  // the table, so larger values stay in TB.
  while (bytes >= 1000.0 && unit < 4) {
    bytes /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.2f %s", bytes, kUnits[unit]);
  return text;
}

std::string FormatCount(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 19254272 gets one with 6 left
    // and one with 3 left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace host
