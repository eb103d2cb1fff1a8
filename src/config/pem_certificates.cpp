#include "config/pem_certificates.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace config {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

using Bytes = std::vector<std::uint8_t>;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes of base64 text with white space anywhere; nothing for any other
// character, a misplaced "=" or a length that is no whole number of groups.
std::optional<Bytes> DecodeBase64(std::string_view text) {
  Bytes bytes;
  std::uint32_t group = 0;
  int in_group = 0;
  int padding = 0;
  for (const char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      if (padding > 2) return std::nullopt;
      group <<= 6;
      ++in_group;
    } else {
      const int value = Base64Value(c);
      if (value < 0 || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
      ++in_group;
    }
    if (in_group == 4) {
      const int kept = 3 - padding;
      for (int i = 0; i < kept; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * i)));
      }
      group = 0;
      in_group = 0;
    }
  }
  if (in_group != 0) return std::nullopt;
  return bytes;
}

// One DER element: its tag, where its content begins and where it ends.
struct Element {
  std::uint8_t tag;
  std::size_t content;
  std::size_t end;
};

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kConstructed = 0x20;
// Deeper than any certificate nests, so damage cannot make the walk deep.
constexpr int kMaxDepth = 32;

// The element at bytes[at, end): a one-byte tag (all a certificate uses) and a
// definite length that fits.
std::optional<Element> ElementAt(const Bytes& bytes, std::size_t at, std::size_t end) {
  if (end - at < 2 || (bytes[at] & 0x1f) == 0x1f) return std::nullopt;
  const std::uint8_t tag = bytes[at];
  std::size_t length = bytes[at + 1];
  std::size_t content = at + 2;
  if (length & 0x80) {
    const std::size_t octets = length & 0x7f;
    // Four octets describe 4 GiB, more than any certificate.
    if (octets == 0 || octets > 4 || end - content < octets) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | bytes[content + i];
    content += octets;
  }
  if (end - content < length) return std::nullopt;
  return Element{tag, content, content + length};
}

// The elements of bytes[at, end) fill it exactly, and so do those inside
// every constructed one: truncation or a lost line shows as a length that
// does not fit.
bool FillsExactly(const Bytes& bytes, std::size_t at, std::size_t end, int depth = 0) {
  if (depth > kMaxDepth) return false;
  while (at < end) {
    const auto element = ElementAt(bytes, at, end);
    if (!element) return false;
    if ((element->tag & kConstructed) &&
        !FillsExactly(bytes, element->content, element->end, depth + 1)) {
      return false;
    }
    at = element->end;
  }
  return true;
}

// An X.509 certificate's shape: one SEQUENCE of the signed part, the
// signature's algorithm and the signature.
bool IsCertificate(const Bytes& bytes) {
  const auto outer = ElementAt(bytes, 0, bytes.size());
  if (!outer || outer->tag != kSequence || outer->end != bytes.size() ||
      !FillsExactly(bytes, 0, bytes.size())) {
    return false;
  }
  std::vector<std::uint8_t> tags;
  for (std::size_t at = outer->content; at < outer->end;) {
    const auto element = ElementAt(bytes, at, outer->end);
    tags.push_back(element->tag);
    at = element->end;
  }
  return tags == std::vector<std::uint8_t>{kSequence, kSequence, kBitString};
}

// Counted only for a fault: a system bundle holds a few hundred certificates.
std::string LineOf(std::string_view text, std::size_t offset) {
  return std::to_string(1 + std::count(text.begin(), text.begin() + offset, '\n'));
}

}  // namespace

Expected<std::size_t> CountPemCertificates(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t begin = text.find(kBegin); begin != std::string_view::npos;
       begin = text.find(kBegin, begin + kBegin.size())) {
    const std::size_t body = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, body);
    const std::size_t next = text.find(kBegin, body);
    if (end == std::string_view::npos || (next != std::string_view::npos && next < end)) {
      return Unexpected("has a certificate without its END line at line " + LineOf(text, begin));
    }
    const auto der = DecodeBase64(text.substr(body, end - body));
    if (!der || !IsCertificate(*der)) {
      return Unexpected("has a damaged certificate at line " + LineOf(text, begin));
    }
    ++count;
  }
  if (count == 0) return Unexpected("holds no PEM certificate");
  return count;
}

}  // namespace config
