#pragma once

#include <filesystem>

// The settings file lies beside the library and bears its base name: the
// extension, from the last dot of the file name, becomes ".yml", so a.b.dll
// reads a.b.yml and a copy under another name reads its own settings.
inline std::filesystem::path SettingsPathFor(std::filesystem::path module_file) {
  return module_file.replace_extension(".yml");
}
