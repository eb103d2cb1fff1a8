/*
 * Sets up a temporary directory with a copied library and its settings, loads the copy, and undoes
 * both on destruction. The constructor throws nothing for a failed mkdtemp, copy or load: library_
 * stays null, so loaded() gives false and CreateRaw() null.
 */
#include "host_kit/driver_copy.h"

#include <stdlib.h>

#include <fstream>

namespace host_kit {

DriverCopy::DriverCopy(const std::filesystem::path& library,
                       const std::optional<std::string>& settings_yaml,
                       const std::string& dir_prefix)
    : library_name_(library.filename()) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (dir_prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  const std::filesystem::path copy = dir_ / library_name_;
  std::error_code error;
  std::filesystem::copy_file(library, copy, error);
  if (error) return;
  // Written before Load, so the settings exist by the time any code of the library runs.
  if (settings_yaml) WriteSettings(*settings_yaml);
  std::string ignored;
  library_ = DriverLibrary::Load(copy, &ignored);
}

DriverCopy::~DriverCopy() {
  // Unload while the file still exists; dir_ is empty if mkdtemp failed.
  library_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::filesystem::path DriverCopy::settings_path() const {
  return dir_ / std::filesystem::path(library_name_).replace_extension(".yml");
}

void DriverCopy::WriteSettings(const std::string& yaml) const {
  std::ofstream(settings_path(), std::ios::binary) << yaml;
}

DriverPtr CreateDriver(const DriverCopy& copy) {
  IBonDriver* driver = copy.CreateRaw();
  if (driver == nullptr) return nullptr;
  auto* driver2 = dynamic_cast<IBonDriver2*>(driver);
  // Nothing owns the object yet, so a failed cast must release it here.
  if (driver2 == nullptr) driver->Release();
  return DriverPtr(driver2);
}

}  // namespace host_kit
