// No exception crosses the host interface: inside a host built by another
// compiler one ends the host's process. A thread that cannot be started is the
// failure a host meets in practice (memory or thread limits of the process).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "e2e/sim_fixture.h"
#include "support/emulator.h"
#include "support/log_capture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The process's mapped size now, in bytes.
std::uint64_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

class ExceptionsTest : public test::DriverAgainstSim {};

TEST_F(ExceptionsTest, SetChannelThatCannotStartItsTransferFailsInsteadOfThrowing) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit cannot be set under the sanitizers";
  if (test::kUnderEmulator) {
    GTEST_SKIP() << "qemu-user keeps an address-space limit off its own process, so the thread "
                    "starts anyway";
  }
  StartSim({});
  LoadDriver();
  auto driver = Create();
  ASSERT_TRUE(driver);
  test::LogCapture log;
  const auto threads =
      static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                     std::filesystem::directory_iterator()));
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits the stacks of the parent's other threads as free
    // stacks for new ones: as many threads as the parent had take them all.
    for (int i = 0; i < threads; ++i) std::thread([] { pause(); }).detach();
    // Room for small allocations, none for a new thread's stack.
    const rlimit limit{static_cast<rlim_t>(MappedBytes() + (256u << 10)), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const BOOL selected = driver->SetChannel(0, 0);  // an escaping exception aborts
    if (selected != FALSE) _exit(3);
    if (driver->IsTunerOpening() != FALSE) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the host process died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(log.Contains("ERROR: BonDriver::SetChannel(): failed: ")) << log.Text();
}

}  // namespace
