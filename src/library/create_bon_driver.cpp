// The library's one export.
#include <mutex>
#include <new>

#include "bon_driver/bon_driver.h"
#include "library/IBonDriver.h"
#include "library/module.h"
#include "log/log.h"
#if defined(_WIN32)
#include "library/msvc_abi_table.h"
#endif

#if defined(_WIN32)
#define VELKARO_EXPORT __declspec(dllexport)
#else
#define VELKARO_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Settings loads write the one module-wide record; hosts that open several
// tuners from several threads must not run two loads at once.
std::mutex settings_load_mutex;

bool EnsureSettingsLoaded() {
  std::lock_guard lock(settings_load_mutex);
  return module_config.IsLoaded() || LoadConfigYamlFile();
}

}  // namespace

extern "C" VELKARO_EXPORT IBonDriver* CreateBonDriver() {
  LogInfo("%s:%d:%s()", SourceFileName(__FILE__), __LINE__, "CreateBonDriver");
  // The host expects an object or null: nothing may leave as an exception.
  try {
    if (!EnsureSettingsLoaded()) return nullptr;
#if defined(_WIN32)
    return WrapForMsvcHosts(new BonDriver(module_config));
#endif
    return new BonDriver(module_config);
  } catch (const std::bad_alloc&) {
    LogError("CreateBonDriver failed: out of memory");
  } catch (const std::exception& error) {
    LogError("CreateBonDriver failed: %s", error.what());
  } catch (...) {
    LogError("CreateBonDriver failed with an unexpected error");
  }
  return nullptr;
}
