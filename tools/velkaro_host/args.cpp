#include "args.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace host {

std::optional<Args> Args::Parse(const std::vector<std::string>& words,
                                const std::set<std::string>& value_options,
                                const std::set<std::string>& flags, std::string* error) {
  Args args;
  bool only_positional = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i];
    if (only_positional || word.size() < 2 || word[0] != '-') {
      args.positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      only_positional = true;
      continue;
    }
    if (word == "-o") word = "--output";
    if (word.rfind("--", 0) != 0) {
      *error = "unknown option " + word;
      return std::nullopt;
    }
    std::string name = word.substr(2);
    std::optional<std::string> inline_value;
    if (const auto equals = name.find('='); equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (flags.count(name) && !inline_value) {
      args.flags_.insert(name);
    } else if (value_options.count(name)) {
      if (!inline_value && i + 1 >= words.size()) {
        *error = "option --" + name + " needs a value";
        return std::nullopt;
      }
      args.values_.emplace(name, inline_value ? *inline_value : words[++i]);
    } else {
      *error = "unknown option --" + name;
      return std::nullopt;
    }
  }
  return args;
}

bool Args::Has(const std::string& name) const {
  return flags_.count(name) > 0 || values_.count(name) > 0;
}

std::optional<std::string> Args::Value(const std::string& name) const {
  std::optional<std::string> last;
  const auto [begin, end] = values_.equal_range(name);
  for (auto it = begin; it != end; ++it) last = it->second;
  return last;
}

std::vector<std::string> Args::Values(const std::string& name) const {
  std::vector<std::string> all;
  const auto [begin, end] = values_.equal_range(name);
  for (auto it = begin; it != end; ++it) all.push_back(it->second);
  return all;
}

std::optional<double> ParseSeconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
  std::uint64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end == first) return std::nullopt;
  const std::string suffix(end, last);
  static const std::pair<const char*, std::uint64_t> kSuffixes[] = {
      {"", 1},         {"k", 1000},     {"M", 1000000},     {"G", 1000000000},
      {"Ki", 1 << 10}, {"Mi", 1 << 20}, {"Gi", 1ull << 30},
  };
  for (const auto& [name, factor] : kSuffixes) {
    if (suffix == name) {
      if (value > UINT64_MAX / factor) return std::nullopt;
      return value * factor;
    }
  }
  return std::nullopt;
}

}  // namespace host
