/*
 * Turns a command's words into positional words, valued options and flags, and reads the number
 * texts such options carry. Args::Parse builds a fresh CLI11 parser for each call and copies what
 * it finds into the Args, whose lookups then need no parser. The two number functions refuse the
 * whole text when part of it does not fit.
 */
#include "args.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace host {

std::optional<Args> Args::Parse(const std::vector<std::string>& words,
                                const std::set<std::string>& value_options,
                                const std::set<std::string>& flags, std::string* error) {
  Args args;
  CLI::App app;
  app.set_help_flag();  // main answers --help for every command
  app.allow_extras();   // reported below in the tool's own words
  // CLI11 keeps references to these vectors until the parse is done. Map nodes stay in place when
  // later names are added, so the references hold.
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, CLI::Option*> given;
  for (const auto& name : value_options) {
    const std::string spelling = name == "output" ? "-o,--output" : "--" + name;
    // Each occurrence takes one value: in "--seconds 10 lib.so" the last word stays positional,
    // while a repeated option appends to its vector.
    given[name] = app.add_option(spelling, values[name])->allow_extra_args(false);
  }
  for (const auto& name : flags) given[name] = app.add_flag("--" + name);
  app.add_option("words", args.positional_);
  // Everything after "--" is positional; CLI11 takes the words before it last to first.
  const auto end = std::find(words.begin(), words.end(), "--");
  std::vector<std::string> reversed(std::make_reverse_iterator(end), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    *error = failure.what();
    return std::nullopt;
  }
  for (const auto& extra : app.remaining()) {
    *error = "unknown option " + extra;
    return std::nullopt;
  }
  // The "--" itself is skipped; words behind it are kept even if they look like options.
  if (end != words.end()) args.positional_.insert(args.positional_.end(), end + 1, words.end());
  for (const auto& [name, option] : given) {
    if (option->count() == 0) continue;
    if (flags.count(name)) args.flags_.insert(name);
    // Equal keys in a multimap keep their insertion order, which Value needs to find the last one
    // given.
    for (const auto& value : values[name]) args.values_.emplace(name, value);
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
  // strtod also reads "inf" and "nan", hence the finite test. "10s" fails because end stops at the
  // s, and an empty text needs its own test because end then points at the terminator.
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
  // The suffix must match whole and in case, so "5K" and "1.5M" (suffix ".5M") give nothing.
  for (const auto& [name, factor] : kSuffixes) {
    if (suffix == name) {
      // Dividing the limit keeps the product from wrapping: "20M" passes and gives 20000000.
      if (value > UINT64_MAX / factor) return std::nullopt;
      return value * factor;
    }
  }
  return std::nullopt;
}

}  // namespace host
