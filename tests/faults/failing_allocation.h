#pragma once

// This program's global allocation functions, which the loaded driver uses
// too, can make one allocation of the driver's transfer thread fail.
namespace test {

// The next allocation on the thread named "velkaro-stream" throws
// std::bad_alloc; every other allocation goes on as usual.
void FailNextTransferAllocation();
// Whether that allocation is still to come.
bool TransferAllocationPending();

}  // namespace test
