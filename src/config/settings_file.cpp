#include "config/settings_file.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <system_error>

#include "platform/platform.h"

namespace config::yaml {
namespace {

// The same text yaml-cpp's own file loader gives when it cannot open a file.
Unexpected CannotOpen(const std::filesystem::path& path) {
  return Unexpected(YAML::BadFile(platform::DisplayPath(path)).what());
}

}  // namespace

Expected<std::string> ReadSettingsFile(const std::filesystem::path& path) {
  // A directory opens as a stream on POSIX and then fails every read, so only
  // regular files are taken, as on Windows.
  std::error_code status_error;
  if (!std::filesystem::is_regular_file(path, status_error)) return CannotOpen(path);
  std::ifstream file(path, std::ios::binary);
  if (!file) return CannotOpen(path);

  // One byte more than the bound tells a file at the bound from a larger one,
  // also when the file grew after the check above.
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return CannotOpen(path);
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxSettingsFileBytes) {
    return Unexpected(platform::DisplayPath(path) + " is larger than " +
                      std::to_string(kMaxSettingsFileBytes) + " bytes");
  }
  return text;
}

}  // namespace config::yaml
