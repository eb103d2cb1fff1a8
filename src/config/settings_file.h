#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/expected.h"

namespace config::yaml {

// A settings file holds a handful of keys. A path that names something huge
// by mistake would otherwise be read whole into memory under the host's
// loader lock; past this bound it is refused with a line that says why.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads the whole of a regular file of at most kMaxSettingsFileBytes; on
// failure says why, naming the file. The path reaches the file system as it
// is (UTF-16 on Windows); only the error text carries it converted for display.
Expected<std::string> ReadSettingsFile(const std::filesystem::path& path);

}  // namespace config::yaml
