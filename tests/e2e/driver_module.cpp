#include "e2e/driver_module.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace test {

DriverModule::DriverModule(const std::optional<std::string>& settings_yaml) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const std::filesystem::path library = dir_ / "BonDriver_Velkaro.so";
  std::filesystem::copy_file(VELKARO_DRIVER_PATH, library);
  if (settings_yaml) WriteSettings(*settings_yaml);
  handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) {
    create_ = reinterpret_cast<IBonDriver* (*)()>(dlsym(handle_, "CreateBonDriver"));
  }
}

DriverModule::~DriverModule() {
  if (handle_ != nullptr) dlclose(handle_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path DriverModule::settings_path() const { return dir_ / "BonDriver_Velkaro.yml"; }

void DriverModule::WriteSettings(const std::string& yaml) const {
  std::ofstream(settings_path(), std::ios::binary) << yaml;
}

IBonDriver* DriverModule::CreateRaw() const { return create_ != nullptr ? create_() : nullptr; }

DriverPtr CreateDriver(const DriverModule& module) {
  IBonDriver* driver = module.CreateRaw();
  if (driver == nullptr) return nullptr;
  auto* driver2 = dynamic_cast<IBonDriver2*>(driver);
  if (driver2 == nullptr) driver->Release();
  return DriverPtr(driver2);
}

std::string SettingsFor(const std::string& base_url, const std::string& version,
                        const std::string& extra) {
  return "baseURL: " + base_url + "\nversion: " + version + "\nmpegTsStreamingMode: 2\n" + extra;
}

std::string ToUtf8(const BonDriverChar* text) {
  if (text == nullptr) return "<null>";
  std::string out;
  for (const BonDriverChar* p = text; *p != 0; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace test
