// An exception on the transfer thread outside libcurl's callbacks (here a
// std::bad_alloc as the transfer builds its error text) must end the stream
// as failed with one line, not the host's process. A program of its own: it
// replaces the global allocation functions, which reach into the loaded
// driver, and makes the next allocation of the driver's transfer thread fail.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "e2e/stream_pull.h"
#include "faults/fault_fixture.h"

namespace {

std::atomic<bool> fail_next_transfer_allocation{false};

bool OnTransferThread() {
  char name[16] = {};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  return std::strcmp(name, "velkaro-stream") == 0;
}

void* Allocate(std::size_t size) {
  if (fail_next_transfer_allocation.load(std::memory_order_relaxed) && OnTransferThread() &&
      fail_next_transfer_allocation.exchange(false)) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace std::chrono_literals;

// The transfer has all its data and then nothing: the stall bound ends it,
// outside any callback, and the error text it builds needs memory.
TEST(TransferThread, AnExceptionOutsideTheCallbacksFailsTheStreamWithOneLine) {
  test::FaultServer server([](test::FaultConnection& c) {
    if (test::AnswerRest(c)) return;
    if (test::SendStreamHead(c) && test::SendPattern(c, 0, 2 * kBlockSize, true)) c.Hold();
  });
  test::DriverModule module(test::SettingsFor(
      server.Url(), "v2",
      "reconnect:\n  maxAttempts: 3\n  intervalMs: 100\n  stallTimeoutMs: 1000\n"));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  test::LogCapture log;
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);
  velkaro_sim::StreamVerifier verifier(test::kProgram);
  ASSERT_EQ(test::PullStream(*driver, verifier, 2 * kBlockSize, 10s).bytes, 2 * kBlockSize);

  fail_next_transfer_allocation = true;
  const auto rest = test::PullStream(*driver, verifier, kBlockSize, 10s);
  EXPECT_TRUE(rest.ended) << log.Text();
  EXPECT_EQ(rest.bytes, 0u);
  EXPECT_FALSE(fail_next_transfer_allocation) << "the transfer never allocated";
  EXPECT_EQ(driver->IsTunerOpening(), FALSE);
  test::ExpectErrorLines(log, {"StreamLoader::RunTransfer(): the transfer failed: out of memory"});
  driver->CloseTuner();
}

}  // namespace
