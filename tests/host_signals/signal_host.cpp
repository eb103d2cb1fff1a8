// Does with SIGTERM what recbond does: the driver streams before the host
// blocks the signal in its own (only) thread and waits for it there. The
// signal is the host's to take; if a driver thread takes it instead, the
// process dies of it and never closes the tuner.
//
// Usage: velkaro_signal_host DRIVER SIM_URL   (exit 0: signal taken, tuner closed)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host_kit/driver_copy.h"
#include "host_kit/stream_reader.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "signal_host: %s\n", what);
  return 1;
}

// Polls the pointer form from a timer, as hosts do, until bytes arrive.
bool WaitForData(IBonDriver2& driver) {
  host_kit::StreamReader reader;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  return reader.Pull(driver, host_kit::ReadForm::Pointer, 1, deadline, [](const BYTE*, DWORD) {})
             .bytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: velkaro_signal_host DRIVER SIM_URL");
  const std::string settings =
      "baseURL: " + std::string(argv[2]) + "\nversion: v2\nmpegTsStreamingMode: 0\n";
  const host_kit::DriverCopy copy(argv[1], settings, "velkaro-signal-host");
  if (!copy.loaded()) return Fail("the driver does not load");
  host_kit::DriverPtr driver = host_kit::CreateDriver(copy);
  if (!driver) return Fail("CreateBonDriver gave no IBonDriver2");
  if (driver->OpenTuner() != TRUE) return Fail("OpenTuner failed");
  if (driver->SetChannel(0, 0) != TRUE) return Fail("SetChannel failed");
  if (!WaitForData(*driver)) return Fail("no stream data");

  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  kill(getpid(), SIGTERM);
  const timespec limit{10, 0};
  if (sigtimedwait(&terminate, nullptr, &limit) != SIGTERM) {
    return Fail("SIGTERM did not reach the host's wait");
  }
  std::fprintf(stderr, "signal_host: SIGTERM taken by the host, closing\n");
  driver->CloseTuner();
  driver.reset();
  return 0;
}
