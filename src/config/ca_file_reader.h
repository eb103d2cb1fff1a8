#pragma once

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/expected.h"

namespace config {

// The text of a PEM file of one or more CA certificates, each checked to be
// whole; otherwise why not, naming the file.
Expected<std::string> ReadCaCertificates(const std::filesystem::path& path);

}  // namespace config

namespace config::yaml {

// Reads the value of the `caFile` key: the path of such a file, taken
// relative to settings_dir (the settings file's folder) unless absolute;
// gives the file's text. A value that is no path, a file that cannot be read
// or one that holds no whole certificate is logged with a line naming the
// key, and gives nothing.
std::optional<std::string> ReadCaFile(const YAML::Node& node,
                                      const std::filesystem::path& settings_dir);

}  // namespace config::yaml
