#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bon_driver/IBonDriver.h"
#include "exit_codes.h"

namespace host {

// A BonDriver shared object loaded the way hosts load one, and the one driver
// object it created. Releasing the object and unloading the library happen in
// that order when this goes away.
class DriverLibrary {
 public:
  struct Failure {
    ExitCode code;
    std::string message;
  };

  // Loads the library at path and creates its driver object; on failure the
  // result says why, and nothing stays loaded.
  static std::unique_ptr<DriverLibrary> Load(const std::string& path, Failure* failure);

  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  IBonDriver2& driver() { return *driver_; }

  // OpenTuner, remembering to close it again.
  bool Open();

 private:
  DriverLibrary(void* handle, IBonDriver* object, IBonDriver2* driver)
      : handle_(handle), object_(object), driver_(driver) {}

  void* handle_;
  IBonDriver* object_;
  IBonDriver2* driver_;
  bool opened_ = false;
};

}  // namespace host
