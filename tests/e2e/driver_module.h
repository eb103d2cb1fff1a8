#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "library/IBonDriver.h"

namespace test {

// A private copy of the built driver in a directory of its own, with its
// settings file beside it, loaded the way a host loads a tuner driver. Each
// copy is a separate module, so each test starts from fresh module state.
class DriverModule {
 public:
  // settings_yaml is written beside the copy unless absent.
  explicit DriverModule(const std::optional<std::string>& settings_yaml);
  ~DriverModule();
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  bool loaded() const { return handle_ != nullptr && create_ != nullptr; }
  std::filesystem::path settings_path() const;
  void WriteSettings(const std::string& yaml) const;

  // CreateBonDriver() as the host calls it: the raw result.
  IBonDriver* CreateRaw() const;

 private:
  std::filesystem::path dir_;
  void* handle_ = nullptr;
  IBonDriver* (*create_)() = nullptr;
};

struct ReleaseDriver {
  void operator()(IBonDriver2* driver) const { driver->Release(); }
};
using DriverPtr = std::unique_ptr<IBonDriver2, ReleaseDriver>;

// CreateBonDriver() followed by the hosts' dynamic_cast; null when either fails.
DriverPtr CreateDriver(const DriverModule& module);

// The settings file for a server, as a user writes it.
std::string SettingsFor(const std::string& base_url, const std::string& version = "v2",
                        const std::string& extra = "");

// UTF-16 text returned by the driver, as UTF-8 for comparisons; "<null>" for null.
std::string ToUtf8(const BonDriverChar* text);

}  // namespace test
