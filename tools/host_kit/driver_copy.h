#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host_kit/driver_library.h"

namespace host_kit {

// A private copy of a driver library in a directory of its own, with its
// settings file beside it, loaded as a host loads a tuner driver.
// Each copy is a separate module with fresh module state.
class DriverCopy {
 public:
  // settings_yaml is written beside the copy unless absent.
  DriverCopy(const std::filesystem::path& library, const std::optional<std::string>& settings_yaml,
             const std::string& dir_prefix = "velkaro-driver");
  ~DriverCopy();
  DriverCopy(const DriverCopy&) = delete;
  DriverCopy& operator=(const DriverCopy&) = delete;

  bool loaded() const { return create() != nullptr; }
  std::filesystem::path settings_path() const;
  void WriteSettings(const std::string& yaml) const;
  // CreateBonDriver() as the host calls it: the raw result.
  IBonDriver* CreateRaw() const { return loaded() ? create()() : nullptr; }
  // Any export of the copy by name, as a host looks one up; null when absent.
  void* Symbol(const char* name) const { return library_ ? library_->Symbol(name) : nullptr; }

 private:
  DriverLibrary::CreateFunction create() const { return library_ ? library_->create() : nullptr; }

  std::filesystem::path dir_;
  std::filesystem::path library_name_;
  std::unique_ptr<DriverLibrary> library_;  // unloaded before the directory goes
};

struct ReleaseDriver {
  void operator()(IBonDriver2* driver) const { driver->Release(); }
};
using DriverPtr = std::unique_ptr<IBonDriver2, ReleaseDriver>;

// CreateBonDriver() followed by the hosts' dynamic_cast; null when either fails.
DriverPtr CreateDriver(const DriverCopy& copy);

}  // namespace host_kit
