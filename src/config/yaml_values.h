#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// The three readings the settings file needs. Each throws a YAML::Exception
// carrying the node's line and column when the node does not hold that kind
// of value, so every fault reaches the user through one error road.
namespace config_yaml {

// A scalar's text; a null (no value, "~", "null") reads as "null".
std::string ReadText(const YAML::Node& node);

// One signed 32-bit integer: optional sign, then decimal, "0x" hexadecimal or
// leading-0 octal digits; out of range is an error.
std::int32_t ReadInt32(const YAML::Node& node);

// true/yes/on/y and false/no/off/n, all lowercase, all uppercase or
// capitalised.
bool ReadBool(const YAML::Node& node);

// A settings mapping such as `reconnect`: true when node is a mapping whose
// keys are all among known. Otherwise logs "Invalid <name> parameter in config
// file" or "Unknown <name>.<key> field in config file" and gives false, so a
// misspelt key never leaves its default in force without a word.
bool IsMappingOfKnownKeys(const YAML::Node& node, const char* name,
                          std::initializer_list<const char*> known);

// The library's error text with any quoted piece of the document dropped: a
// malformed escape inside a password or header value must not reach the log.
std::string DescribeError(const YAML::Exception& error);

}  // namespace config_yaml
