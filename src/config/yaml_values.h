#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// The readings the settings file needs. The three plain ones throw a
// YAML::Exception carrying the node's line and column when the node does not
// hold that kind of value; the original keys report their faults that way.
// Keys added since name their path in every line instead: the key readers
// below log "Incorrect <path> value: <quote> (<rule>)" and give nothing.
namespace config::yaml {

// A scalar's text; a null (no value, "~", "null") reads as "null".
std::string ReadText(const YAML::Node& node);

// One signed 32-bit integer: optional sign, then decimal, "0x" hexadecimal or
// leading-0 octal digits; out of range is an error.
std::int32_t ReadInt32(const YAML::Node& node);

// true/yes/on/y and false/no/off/n, all lowercase, all uppercase or
// capitalised.
bool ReadBool(const YAML::Node& node);

// How lines name a key: "reconnect.intervalMs" inside a mapping, the bare key
// at the top level (parent empty).
std::string KeyPath(std::string_view parent, std::string_view key);

// A value as a line may show it: a scalar's text, a mapping or sequence in
// flow form, "null" for a null; cut at the first control character (a
// multi-line value keeps its first line) and to a few dozen bytes, with "..."
// where it was cut. Safe on aliases that make a node contain itself.
std::string Quote(const YAML::Node& node);

// The allowed values of an integer key, both bounds included. Without an upper
// bound of its own a key takes the type's.
struct IntegerBounds {
  std::int32_t minimum;
  std::int32_t maximum = std::numeric_limits<std::int32_t>::max();
};

// The integer value of the key at path, within bounds. A value that is no
// integer (text, a fraction, a mapping, a sequence, a null) is logged as
// "(must be an integer of at least N)" or "(... of N to M)"; a number out of
// bounds as "(must be at least N)" or "(must be N to M)".
std::optional<std::int32_t> ReadBoundedInt32(const YAML::Node& value, const std::string& path,
                                             IntegerBounds bounds);

// The optional integer key of mapping (which lies at parent): absent leaves
// value as it is, so a default stands; a fault is logged and gives false.
bool ReadBoundedKey(const YAML::Node& mapping, std::string_view parent, const char* key,
                    IntegerBounds bounds, std::int32_t& value);

// The text of the key at path, read as ReadText does; a mapping or sequence is
// logged with rule (what the key takes, e.g. "an IPv4 address") and gives
// nothing.
std::optional<std::string> ReadKeyText(const YAML::Node& value, const std::string& path,
                                       const char* rule);

// The boolean value of the key at path, in the words ReadBool takes; anything
// else is logged as "(must be true or false)" and gives nothing.
std::optional<bool> ReadKeyBool(const YAML::Node& value, const std::string& path);

// Logs "Incorrect <path> value: <shown> (<rule>)", the one line of every
// malformed value of a key added since the original ones.
void LogIncorrectValue(const std::string& path, const std::string& shown, const std::string& rule);

// False, with "Repeated key <path>.<key> in config file (line L)", when two
// keys of mapping have the same text, letter case included: a lookup would
// silently take the first. The line is that of the second.
bool HasNoRepeatedKeys(const YAML::Node& mapping, std::string_view path);

// A settings mapping such as `reconnect`: true when node is a mapping whose
// keys are all among known, each once. Otherwise logs "Invalid <name>
// parameter in config file", "Unknown <name>.<key> field in config file" or
// the repeated-key line and gives false, so a misspelt or doubled key never
// leaves a value in force without a word.
bool IsMappingOfKnownKeys(const YAML::Node& node, const char* name,
                          std::initializer_list<const char*> known);

// The library's error text with any quoted piece of the document dropped: a
// malformed escape inside a password or header value must not reach the log.
std::string DescribeError(const YAML::Exception& error);

}  // namespace config::yaml
