/*
 * Runs one pull with a new StreamReader, feeding delivered data to the verifier; the limit becomes
 * a steady-clock deadline fixed at entry.
 */
#include "e2e/stream_pull.h"

namespace test {

PullResult PullStream(IBonDriver2& driver, velkaro_sim::StreamVerifier& verifier,
                      std::uint64_t bytes, std::chrono::milliseconds limit, ReadForm form) {
  host_kit::StreamReader reader;
  return reader.Pull(driver, form, bytes, std::chrono::steady_clock::now() + limit,
                     [&](const BYTE* data, DWORD size) { verifier.Feed(data, size); });
}

}  // namespace test
