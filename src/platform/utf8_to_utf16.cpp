// Shared by every platform: Windows' converter and this one agree on well-formed
// text, and this one is what the POSIX build uses for all of it.
#include "platform/utf8.h"

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::u16string DecodeUtf8(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out.push_back(lead);
      ++p;
      continue;
    }
    // Length and the allowed range of the second byte, as the Unicode
    // standard's table of well-formed sequences gives them; a sequence that
    // breaks off is replaced by one U+FFFD for its maximal valid prefix.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++p;
      continue;
    }
    ++p;
    bool complete = true;
    for (int i = 1; i < length; ++i) {
      const unsigned char byte = *p;
      const bool in_range = i == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
      if (!in_range) {
        complete = false;
        break;
      }
      code = (code << 6) | (byte & 0x3F);
      ++p;
    }
    if (!complete) {
      out.push_back(kReplacement);
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

}  // namespace platform
