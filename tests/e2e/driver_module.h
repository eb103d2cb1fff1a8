#pragma once

#include <optional>
#include <string>

#include "bon_driver/IBonDriver.h"
#include "host_kit/driver_copy.h"
#include "host_kit/settings_text.h"

namespace test {

// The built driver, copied into a directory of its own with its settings file
// beside it, so that each test starts from fresh module state.
class DriverModule : public host_kit::DriverCopy {
 public:
  explicit DriverModule(const std::optional<std::string>& settings_yaml);
};

using host_kit::CreateDriver;
using host_kit::DriverPtr;

using host_kit::SettingsFor;

// UTF-16 text returned by the driver, as UTF-8 for comparisons; "<null>" for null.
std::string ToUtf8(const BonDriverChar* text);

}  // namespace test
