#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bon_driver/IBonDriver.h"

namespace host_kit {

// A created driver object, called the way the hosts of this platform call it:
// by position in its table of operations, with the host compiler's calling
// convention (g++ on Linux; MSVC's positions and convention on Windows).
// Texts are the driver's NUL-terminated UTF-16.
class DriverCalls {
 public:
  explicit DriverCalls(void* object) : object_(object) {}

  BOOL OpenTuner();
  void CloseTuner();
  float GetSignalLevel();
  BOOL GetTsStream(BYTE** data, DWORD* size, DWORD* remaining);  // the pointer form
  void Release();
  const char16_t* GetTunerName();
  const char16_t* EnumTuningSpace(DWORD space);
  const char16_t* EnumChannelName(DWORD space, DWORD channel);
  BOOL SetChannel(DWORD space, DWORD channel);

 private:
  void* object_;
};

// A driver library loaded as a host loads one (dlopen or LoadLibrary) with its
// CreateBonDriver looked up; unloaded when this goes away. The one place that
// knows how the platform loads a library and checks the object's type.
class DriverLibrary {
 public:
  // CreateBonDriver's result is opaque until AsIBonDriver2 has checked it: on
  // Windows it is an object laid out by MSVC, not by this program's compiler.
  using CreateFunction = IBonDriver* (*)();

  // Null, with the loader's own reason in *error, when the file cannot be loaded.
  static std::unique_ptr<DriverLibrary> Load(const std::filesystem::path& path, std::string* error);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  // Null when the library has no CreateBonDriver export.
  CreateFunction create() const { return create_; }
  // Any export by name, as a host looks one up; null when absent.
  void* Symbol(const char* name) const;

  // The object as an IBonDriver2, checked the way this platform's hosts
  // check it: dynamic_cast on Linux; on Windows the MSVC run-time type record
  // read as MSVC's dynamic_cast reads it. When it is not one, the object is
  // released and nothing returned, with the reason in *why.
  std::optional<DriverCalls> AsIBonDriver2(IBonDriver* object, std::string* why) const;

 private:
  DriverLibrary(void* handle, CreateFunction create) : handle_(handle), create_(create) {}

  void* handle_;
  CreateFunction create_;
};

// A path given as UTF-8 text (the tools' command lines are UTF-8 everywhere).
std::filesystem::path PathFromUtf8(const std::string& text);

}  // namespace host_kit
