#include "host_kit/driver_copy.h"

#include <dlfcn.h>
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
  if (settings_yaml) WriteSettings(*settings_yaml);
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) {
    create_ = reinterpret_cast<IBonDriver* (*)()>(dlsym(handle_, "CreateBonDriver"));
  }
}

DriverCopy::~DriverCopy() {
  if (handle_ != nullptr) dlclose(handle_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void* DriverCopy::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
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
  if (driver2 == nullptr) driver->Release();
  return DriverPtr(driver2);
}

}  // namespace host_kit
