/*
 * Holds what the commands share: the interrupt flag, error messages that return the exit code to
 * pass on, and the opening of a driver.
 */
#include <cstdio>

#include "commands.h"

namespace host {

std::atomic<bool> g_interrupted{false};

int Fail(ExitCode code, const std::string& message) {
  std::fprintf(stderr, "velkaro_host: %s\n", message.c_str());
  return code;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "velkaro_host: %s (see velkaro_host --help)\n", message.c_str());
  return kExitUsage;
}

// Loads the library, then opens the tuner. *code is written only on failure, after the message is
// printed, so callers just return it. If OpenTuner fails, the session is destroyed on return.
std::unique_ptr<DriverSession> OpenDriver(const std::string& path, int* code) {
  DriverSession::Failure failure{kExitOk, {}};
  auto library = DriverSession::Load(path, &failure);
  if (!library) {
    *code = Fail(failure.code, failure.message);
    return nullptr;
  }
  if (!library->Open()) {
    *code = Fail(kExitOpenTuner, std::string("OpenTuner failed; ") + kDriverLines + " say why");
    return nullptr;
  }
  return library;
}

}  // namespace host
