#include "library/module.h"
#include "library/settings_path.h"
#include "log/log.h"

// Constant-initialised, so they exist before any load hook of the platform runs.
constinit config::Config module_config;
platform::ModuleHandle module_handle = nullptr;

namespace {

// The library's own file, asked for once while the library is being loaded:
// a relative name the host loaded it by means that load's current directory,
// not the one of a later retry in the factory.
constinit platform::ModuleFilePath module_file;

}  // namespace

bool LoadConfigYamlFile() {
  LogInfo("%s:%d:%s()", SourceFileName(__FILE__), __LINE__, "LoadConfigYamlFile");

  if (!module_file.path) {
    LogError("GetModuleFileName failed, error = %#010x", module_file.error);
    return false;
  }
  const std::filesystem::path path = SettingsPathFor(*module_file.path);
  LogInfo("Yaml FilePath: %s", platform::DisplayPath(path).c_str());
  return module_config.Load(path);
}

std::string ModuleBaseName() {
  return module_file.path ? platform::DisplayPath(module_file.path->stem()) : std::string();
}

std::filesystem::path ModuleChannelCachePath() {
  return module_file.path ? ChannelCachePathFor(*module_file.path) : std::filesystem::path();
}

extern "C" int PLATFORM_MODULE_ENTRY DllMain(platform::ModuleHandle module, std::uint32_t reason,
                                             void* /*reserved*/) {
  switch (reason) {
    case platform::kProcessAttach:
      LogInfoText("DLL_PROCESS_ATTACH");
      module_handle = module;
      try {
        module_file = platform::GetModuleFilePath(module);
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
