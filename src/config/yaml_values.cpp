#include "config/yaml_values.h"

#include <set>
#include <string_view>

#include "log/log.h"

namespace config::yaml {
namespace {

// Enough to recognise a value, short enough to keep a line on one screen row.
constexpr std::size_t kQuoteBytes = 40;

// Appends node's flow form to out until out holds more than kQuoteBytes. Each
// level adds a bracket first, so the budget also ends the walk through a node
// that contains itself.
void AppendFlow(const YAML::Node& node, std::string& out) {
  if (out.size() > kQuoteBytes) return;
  switch (node.Type()) {
    case YAML::NodeType::Scalar: {
      const std::string& text = node.Scalar();
      if (text.empty()) {
        out += "''";
      } else {
        out.append(text, 0, kQuoteBytes + 1 - out.size());
      }
      break;
    }
    case YAML::NodeType::Sequence: {
      out += '[';
      const char* separator = "";
      for (const auto& item : node) {
        if (out.size() > kQuoteBytes) break;
        out += separator;
        AppendFlow(item, out);
        separator = ", ";
      }
      out += ']';
      break;
    }
    case YAML::NodeType::Map: {
      out += '{';
      const char* separator = "";
      for (const auto& entry : node) {
        if (out.size() > kQuoteBytes) break;
        out += separator;
        AppendFlow(entry.first, out);
        out += ": ";
        AppendFlow(entry.second, out);
        separator = ", ";
      }
      out += '}';
      break;
    }
    case YAML::NodeType::Null:
      out += "null";
      break;
    case YAML::NodeType::Undefined:
      break;
  }
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What yaml-cpp's reading of an integer accepts, of any size: an optional
// sign, then "0x" and hexadecimal digits, a 0 and octal digits, or decimal
// digits, with trailing white space allowed.
bool LooksLikeInteger(std::string_view text) {
  while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != text.npos) {
    text.remove_suffix(1);
  }
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::string_view digits = "0123456789";
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    digits = "0123456789abcdefABCDEF";
  } else if (text.starts_with("0")) {
    digits = "01234567";
  }
  return !text.empty() && text.find_first_not_of(digits) == text.npos;
}

std::string BoundsText(IntegerBounds bounds) {
  if (bounds.maximum == std::numeric_limits<std::int32_t>::max()) {
    return "at least " + std::to_string(bounds.minimum);
  }
  return std::to_string(bounds.minimum) + " to " + std::to_string(bounds.maximum);
}

// An integer beyond 32 bits: a key bounded only below is bounded above by the
// type, which is then the bound to name.
std::string BeyondTypeRule(IntegerBounds bounds, bool above) {
  if (above && bounds.maximum == std::numeric_limits<std::int32_t>::max()) {
    return "must be at most " + std::to_string(bounds.maximum);
  }
  return "must be " + BoundsText(bounds);
}

}  // namespace

std::string ReadText(const YAML::Node& node) { return node.as<std::string>(); }

std::int32_t ReadInt32(const YAML::Node& node) { return node.as<std::int32_t>(); }

bool ReadBool(const YAML::Node& node) { return node.as<bool>(); }

std::string KeyPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string path(parent);
  path += '.';
  path += key;
  return path;
}

std::string Quote(const YAML::Node& node) {
  std::string text;
  AppendFlow(node, text);
  bool cut = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (IsControl(text[at])) {
      text.resize(at);
      cut = true;
      break;
    }
  }
  if (text.size() > kQuoteBytes) {
    std::size_t end = kQuoteBytes;
    while (end > 0 && IsUtf8Continuation(text[end])) --end;
    text.resize(end);
    cut = true;
  }
  if (cut) text += "...";
  return text;
}

void LogIncorrectValue(const std::string& path, const std::string& shown, const std::string& rule) {
  LogError("Incorrect %s value: %s (%s)", path.c_str(), shown.c_str(), rule.c_str());
}

std::optional<std::int32_t> ReadBoundedInt32(const YAML::Node& value, const std::string& path,
                                             IntegerBounds bounds) {
  std::int32_t read = 0;
  if (!YAML::convert<std::int32_t>::decode(value, read)) {
    if (value.IsScalar() && LooksLikeInteger(value.Scalar())) {
      LogIncorrectValue(path, Quote(value), BeyondTypeRule(bounds, value.Scalar()[0] != '-'));
    } else {
      LogIncorrectValue(path, Quote(value), "must be an integer of " + BoundsText(bounds));
    }
    return std::nullopt;
  }
  if (read < bounds.minimum || read > bounds.maximum) {
    LogIncorrectValue(path, std::to_string(read), "must be " + BoundsText(bounds));
    return std::nullopt;
  }
  return read;
}

bool ReadBoundedKey(const YAML::Node& mapping, std::string_view parent, const char* key,
                    IntegerBounds bounds, std::int32_t& value) {
  const YAML::Node node = mapping[key];
  if (!node) return true;
  const auto read = ReadBoundedInt32(node, KeyPath(parent, key), bounds);
  if (!read) return false;
  value = *read;
  return true;
}

std::optional<std::string> ReadKeyText(const YAML::Node& value, const std::string& path,
                                       const char* rule) {
  if (!value.IsScalar() && !value.IsNull()) {
    LogIncorrectValue(path, Quote(value), rule);
    return std::nullopt;
  }
  return ReadText(value);
}

std::optional<bool> ReadKeyBool(const YAML::Node& value, const std::string& path) {
  bool read = false;
  if (!YAML::convert<bool>::decode(value, read)) {
    LogIncorrectValue(path, Quote(value), "must be true or false");
    return std::nullopt;
  }
  return read;
}

bool HasNoRepeatedKeys(const YAML::Node& mapping, std::string_view path) {
  std::set<std::string> seen;
  for (const auto& entry : mapping) {
    const YAML::Node& key = entry.first;
    // A key that is itself a mapping or sequence matches no lookup.
    if (!key.IsScalar() && !key.IsNull()) continue;
    if (seen.insert(ReadText(key)).second) continue;
    const std::string key_path = KeyPath(path, Quote(key));
    const int line = key.Mark().line;
    if (line >= 0) {
      LogError("Repeated key %s in config file (line %d)", key_path.c_str(), line + 1);
    } else {
      LogError("Repeated key %s in config file", key_path.c_str());
    }
    return false;
  }
  return true;
}

bool IsMappingOfKnownKeys(const YAML::Node& node, const char* name,
                          std::initializer_list<const char*> known) {
  if (!node.IsMap()) {
    LogError("Invalid %s parameter in config file", name);
    return false;
  }
  for (const auto& entry : node) {
    bool listed = false;
    if (entry.first.IsScalar()) {
      for (const char* candidate : known) listed = listed || entry.first.Scalar() == candidate;
    }
    if (!listed) {
      LogError("Unknown %s field in config file", KeyPath(name, Quote(entry.first)).c_str());
      return false;
    }
  }
  return HasNoRepeatedKeys(node, name);
}

std::string DescribeError(const YAML::Exception& error) {
  // These messages end in a character or code point taken from a scalar, which
  // may be a password or a header value: keep the reason, drop the piece.
  for (const char* quoting : {YAML::ErrorMsg::INVALID_ESCAPE, YAML::ErrorMsg::INVALID_UNICODE}) {
    const std::string_view prefix(quoting);
    if (error.msg.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string reason(prefix.substr(0, prefix.find_last_not_of(": ") + 1));
    std::string text = error.what();
    text.resize(text.size() - error.msg.size());  // what() ends in msg
    return text + reason;
  }
  return error.what();
}

}  // namespace config::yaml
