/*
 * Times plain libcurl GETs, as the baseline to set the driver's figures against. Each function
 * makes its own easy handle, so each call opens a fresh connection and blocks the calling thread
 * until the transfer ends. RawGetSeconds reads the whole body and judges by libcurl's code and the
 * HTTP status. The other functions end the transfer from inside a callback, so they ignore
 * curl_easy_perform's result and go by what the callback recorded.
 */
#include "velkaro_bench/raw_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "velkaro_bench/bench_plan.h"
#include "velkaro_bench/process_stats.h"

namespace bench {
namespace {

// Shared by RawFetch and its write callback: bytes is both the running total and the ring's write
// position, and last is set only once limit is reached.
struct Counter {
  std::uint64_t limit;
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::time_point last;
  std::vector<std::vector<char>> ring;  // empty: count only
};

// Into the ring at the stream offset, block after block, as the driver fills
// its queue.
void CopyIntoRing(Counter& counter, const char* data, std::size_t size) {
  std::uint64_t offset = counter.bytes;
  while (size > 0) {
    const std::uint64_t block = offset / kBlockSize;
    const std::size_t at = static_cast<std::size_t>(offset % kBlockSize);
    // Cuts the piece at the block's end: 100 bytes arriving 40 short of it go as 40 here and 60 at
    // the start of the next block. In a ring of ten, block 12 overwrites slot 2.
    const std::size_t n = std::min<std::size_t>(size, kBlockSize - at);
    std::memcpy(counter.ring[block % counter.ring.size()].data() + at, data, n);
    data += n;
    size -= n;
    offset += n;
  }
}

std::size_t CountBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* counter = static_cast<Counter*>(user);
  // Must come before bytes grows, since the copy takes its start offset from it.
  if (!counter->ring.empty()) CopyIntoRing(*counter, data, size * count);
  // Counts the last chunk whole, so the total may pass limit by part of a chunk.
  counter->bytes += size * count;
  if (counter->bytes < counter->limit) return size * count;
  counter->last = std::chrono::steady_clock::now();
  return 0;  // enough: ends the transfer as a write error
}

// Notes the time of the first call and ends the transfer (a write error).
std::size_t StopAtFirstCall(char* /*data*/, std::size_t /*size*/, std::size_t /*count*/,
                            void* user) {
  auto* first = static_cast<std::optional<std::chrono::steady_clock::time_point>*>(user);
  *first = std::chrono::steady_clock::now();
  return 0;
}

// Without a write callback libcurl prints the body to stdout, where the report goes.
std::size_t Discard(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
  return size * count;
}

}  // namespace

RawResult RawFetch(const std::string& url, std::uint64_t bytes, std::optional<long> receive_buffer,
                   RawSink sink) {
  RawResult result;
  const double cpu_start = ProcessCpuSeconds();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return result;
  Counter counter{bytes, 0, {}, {}};
  if (sink == RawSink::CopyIntoBlocks) {
    // Allocated and zeroed before the wall clock starts but after the CPU reading, so the cost
    // shows in cpu_seconds and not in seconds.
    counter.ring.assign(kMaxBlocks, std::vector<char>(kBlockSize));
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CountBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &counter);
  if (receive_buffer) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, *receive_buffer);
  const auto start = std::chrono::steady_clock::now();
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  result.cpu_seconds = ProcessCpuSeconds() - cpu_start;
  result.bytes = counter.bytes;
  // Reaching the limit is the test, as a full run ends in a write error; seconds has meaning only
  // when this is true.
  result.ok = counter.bytes >= bytes;
  result.seconds = std::chrono::duration<double>(counter.last - start).count();
  return result;
}

namespace {

// A fresh connection's time from the start of the request to the first call
// of libcurl's header callback (the status line) or write callback (the
// first body byte), whichever `header` picks; the transfer then ends.
std::optional<double> RawTimeToFirstCallback(const std::string& url,
                                             std::chrono::milliseconds limit, bool header) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  std::optional<std::chrono::steady_clock::time_point> first;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Bounds the whole transfer, connecting included; libcurl takes 0 as no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  if (header) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &StopAtFirstCall);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &first);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &StopAtFirstCall);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &first);
  }
  const auto start = std::chrono::steady_clock::now();
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Still empty after a refused connection, a timeout or, when waiting for the body, an answer
  // without one.
  if (!first) return std::nullopt;
  return std::chrono::duration<double>(*first - start).count();
}

}  // namespace

std::optional<double> RawFirstByteSeconds(const std::string& url, std::chrono::milliseconds limit) {
  return RawTimeToFirstCallback(url, limit, false);
}

std::optional<double> RawStatusLineSeconds(const std::string& url,
                                           std::chrono::milliseconds limit) {
  return RawTimeToFirstCallback(url, limit, true);
}

std::optional<double> RawGetSeconds(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  const auto start = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(curl);
  // Read before the clean-up, so closing the connection is not counted.
  const double seconds = SecondsSince(start);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // libcurl returns CURLE_OK for a 404 page too, so the status is checked separately.
  if (code != CURLE_OK || status >= 400) return std::nullopt;
  return seconds;
}

}  // namespace bench
