// The library's two exports: the driver object for C++ hosts, and the same
// object as a struct of plain functions for hosts that call no C++ object.
#include <mutex>
#include <new>

#include "bon_driver/IBonDriver.h"
#include "bon_driver/bon_driver.h"
#include "library/host_object.h"
#include "library/module.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// Settings loads write the one module-wide record; hosts that open several
// tuners from several threads must not run two loads at once.
std::mutex settings_load_mutex;

bool EnsureSettingsLoaded() {
  std::lock_guard lock(settings_load_mutex);
  return module_config.IsLoaded() || LoadConfigYamlFile();
}

// One driver object for the export `name`, or null with the reason logged:
// the host expects an object or null, nothing may leave as an exception.
bon_driver::BonDriver* CreateDriver(const char* name) noexcept {
  try {
    if (!EnsureSettingsLoaded()) return nullptr;
    return new bon_driver::BonDriver(module_config, ModuleBaseName(), ModuleChannelCachePath());
  } catch (const std::bad_alloc&) {
    LogError("%s failed: out of memory", name);
  } catch (const std::exception& error) {
    LogError("%s failed: %s", name, error.what());
  } catch (...) {
    LogError("%s failed with an unexpected error", name);
  }
  return nullptr;
}

}  // namespace

extern "C" PLATFORM_EXPORT IBonDriver* CreateBonDriver() {
  LogInfo("%s:%d:%s()", SourceFileName(__FILE__), __LINE__, "CreateBonDriver");
  bon_driver::BonDriver* driver = CreateDriver("CreateBonDriver");
  return driver != nullptr ? ObjectForHosts(driver) : nullptr;
}

// EDCB's contract: the struct belongs to the object and lives until its
// Release; a null answer is final, the host tries no other export.
extern "C" PLATFORM_EXPORT const STRUCT_IBONDRIVER* CreateBonStruct() {
  LogInfo("%s:%d:%s()", SourceFileName(__FILE__), __LINE__, "CreateBonStruct");
  bon_driver::BonDriver* driver = CreateDriver("CreateBonStruct");
  return driver != nullptr ? driver->HostStruct() : nullptr;
}
