#pragma once

#include <filesystem>

// The settings file lies beside the library and bears its base name: the
// extension, from the last dot of the file name, becomes ".yml", so a.b.dll
// reads a.b.yml and a copy under another name reads its own settings.
inline std::filesystem::path SettingsPathFor(std::filesystem::path module_file) {
  return module_file.replace_extension(".yml");
}

// The channel cache lies beside the settings file and bears its name with the
// extension ".channels.json": a.b.yml keeps a.b.channels.json.
inline std::filesystem::path ChannelCachePathFor(const std::filesystem::path& module_file) {
  return SettingsPathFor(module_file).replace_extension(".channels.json");
}
