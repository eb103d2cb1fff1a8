#include "e2e/driver_module.h"

#include "build_paths.h"
#include "host_kit/utf16.h"

namespace test {

// Out of line: the driver's path holds the build tree's location, and only the
// sources that see it miss the compiler cache of a checkout elsewhere.
DriverModule::DriverModule(const std::optional<std::string>& settings_yaml)
    : DriverCopy(VELKARO_DRIVER_PATH, settings_yaml, "velkaro-e2e") {}

std::string ToUtf8(const BonDriverChar* text) {
  return text == nullptr ? "<null>" : host_kit::Utf16ToUtf8(text);
}

}  // namespace test
