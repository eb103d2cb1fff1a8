#include <cstdio>

#include "library/module.h"
#include "log/log.h"

// Constant-initialised, so it exists before any load hook of the platform runs.
constinit Config module_config;
platform::ModuleHandle module_handle = nullptr;

bool LoadConfigYamlFile() {
  LogInfo("%s:%d:%s()", SourceFileName(__FILE__), __LINE__, "LoadConfigYamlFile");

  char file_name[platform::kMaxPath] = {};
  if (platform::GetModuleFileName(module_handle, file_name, sizeof file_name) == 0) {
    LogError("GetModuleFileName failed, error = %#010x", platform::GetLastError());
    return false;
  }

  char drive[3] = {};
  char dir[platform::kMaxPath] = {};
  char name[platform::kMaxPath] = {};
  char ext[platform::kMaxPath] = {};
  platform::SplitPath(file_name, drive, sizeof drive, dir, sizeof dir, name, sizeof name, ext,
                      sizeof ext);

  char path[platform::kMaxPath] = {};
  const int length = std::snprintf(path, sizeof path, "%s%s%s.yml", drive, dir, name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
    LogError("Settings file path is too long for %s", file_name);
    return false;
  }
  LogInfo("Yaml FilePath: %s", path);
  return module_config.Load(path);
}

extern "C" int DllMain(platform::ModuleHandle module, std::uint32_t reason, void* /*reserved*/) {
  switch (reason) {
    case platform::kProcessAttach:
      LogInfoText("DLL_PROCESS_ATTACH");
      module_handle = module;
      try {
        LoadConfigYamlFile();
      } catch (...) {
        // The library stays loaded whatever the settings do; the factory retries.
        LogError("LoadConfigYamlFile failed with an unexpected error");
      }
      break;
    case platform::kProcessDetach:
      LogInfoText("DLL_PROCESS_DETACH");
      break;
    default:
      break;
  }
  return 1;
}
