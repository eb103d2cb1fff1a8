#include <csignal>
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

std::unique_ptr<DriverLibrary> OpenDriver(const std::string& path, int* code) {
  DriverLibrary::Failure failure{kExitOk, {}};
  auto library = DriverLibrary::Load(path, &failure);
  if (!library) {
    *code = Fail(failure.code, failure.message);
    return nullptr;
  }
  if (!library->Open()) {
    *code = Fail(kExitOpenTuner,
                 "OpenTuner failed; the driver's own lines above on standard error say why");
    return nullptr;
  }
  return library;
}

void CatchInterrupt() {
  struct sigaction action = {};
  action.sa_handler = [](int) { g_interrupted.store(true); };
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // A closed pipe (velkaro_host stream ... -o - | head) is a write error, not a kill.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace host
