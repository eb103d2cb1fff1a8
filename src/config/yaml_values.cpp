#include "config/yaml_values.h"

#include <string_view>

#include "log/log.h"

namespace config_yaml {

std::string ReadText(const YAML::Node& node) { return node.as<std::string>(); }

std::int32_t ReadInt32(const YAML::Node& node) { return node.as<std::int32_t>(); }

bool ReadBool(const YAML::Node& node) { return node.as<bool>(); }

bool IsMappingOfKnownKeys(const YAML::Node& node, const char* name,
                          std::initializer_list<const char*> known) {
  if (!node.IsMap()) {
    LogError("Invalid %s parameter in config file", name);
    return false;
  }
  for (const auto& entry : node) {
    const std::string key = ReadText(entry.first);
    bool listed = false;
    for (const char* candidate : known) listed = listed || key == candidate;
    if (!listed) {
      LogError("Unknown %s.%s field in config file", name, key.c_str());
      return false;
    }
  }
  return true;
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

}  // namespace config_yaml
