#pragma once

#include <memory>
#include <string>

#include "exit_codes.h"
#include "host_kit/driver_library.h"

namespace host {

// A BonDriver library loaded the way hosts load one, and the one driver
// object it created. Closing the tuner, releasing the object and unloading
// the library happen in that order when this goes away.
class DriverSession {
 public:
  struct Failure {
    ExitCode code;
    std::string message;
  };

  // Loads the library at path (UTF-8) and creates its driver object; on
  // failure the result says why, and nothing stays loaded.
  static std::unique_ptr<DriverSession> Load(const std::string& path, Failure* failure);

  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  host_kit::DriverCalls& driver() { return driver_; }

  // OpenTuner, remembering to close it again.
  bool Open();

 private:
  DriverSession(std::unique_ptr<host_kit::DriverLibrary> library, host_kit::DriverCalls driver)
      : library_(std::move(library)), driver_(driver) {}

  std::unique_ptr<host_kit::DriverLibrary> library_;
  host_kit::DriverCalls driver_;
  bool opened_ = false;
};

}  // namespace host
