#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {

// The command line after the command word: positional words, options with a
// value ("--seconds 10" or "--seconds=10", repeatable) and flags ("--json").
class Args {
 public:
  // value_options and flags list the names the command knows, without "--";
  // "-o" is short for "--output". Returns nothing (and sets *error) for an
  // unknown option or a missing value. CLI11 does the parsing.
  static std::optional<Args> Parse(const std::vector<std::string>& words,
                                   const std::set<std::string>& value_options,
                                   const std::set<std::string>& flags, std::string* error);

  const std::vector<std::string>& positional() const { return positional_; }
  bool Has(const std::string& name) const;
  std::optional<std::string> Value(const std::string& name) const;  // the last one given
  std::vector<std::string> Values(const std::string& name) const;

 private:
  std::vector<std::string> positional_;
  std::multimap<std::string, std::string> values_;
  std::set<std::string> flags_;
};

std::optional<double> ParseSeconds(const std::string& text);
// A byte count with an optional k, M or G (powers of 1000) or Ki, Mi, Gi.
std::optional<std::uint64_t> ParseByteCount(const std::string& text);

}  // namespace host
