// In a file of its own: a compiler that sees these definitions inline takes
// the free() of memory from operator new for a mismatch.
#include "faults/failing_allocation.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> fail_next{false};

bool OnTransferThread() {
  char name[16] = {};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  return std::strcmp(name, "velkaro-stream") == 0;
}

void* Allocate(std::size_t size) {
  if (fail_next.load(std::memory_order_relaxed) && OnTransferThread() &&
      fail_next.exchange(false)) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

namespace test {

void FailNextTransferAllocation() { fail_next = true; }
bool TransferAllocationPending() { return fail_next; }

}  // namespace test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
