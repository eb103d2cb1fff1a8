/*
 * Gives both forms of GetTsStream one result type and loops over them for a host's reading thread.
 * Call makes one request; Pull repeats it and passes the data on to the sink. A chunk's data is
 * only borrowed: in the copying form the next Call overwrites it.
 */
#include "host_kit/stream_reader.h"

#include <thread>

#include "stream_loader/block_size.h"

namespace host_kit {

// The copying call is not told the buffer's capacity, so copy_ must hold the largest block the
// driver can write.
StreamReader::StreamReader() : copy_(kBlockSize) {}

StreamChunk StreamReader::Call(IBonDriver2& driver, ReadForm form) {
  BYTE* data = nullptr;
  // Values no answer has, so a call that leaves them unset shows in the bytes.
  DWORD size = 0xDEADBEEF;
  DWORD remain = 0xDEADBEEF;
  const BOOL ok = form == ReadForm::Pointer ? driver.GetTsStream(&data, &size, &remain)
                                            : driver.GetTsStream(copy_.data(), &size, &remain);
  if (!ok) return {};
  return {.ok = true, .data = form == ReadForm::Pointer ? data : copy_.data(), .size = size};
}

StreamReader::Pulled StreamReader::Pull(IBonDriver2& driver, ReadForm form, std::uint64_t bytes,
                                        Clock::time_point deadline, const Sink& sink,
                                        const std::function<void()>& idle) {
  Pulled pulled;
  // Both limits are checked only between calls, so the last chunk can take the total past `bytes`,
  // and a slow sink or idle can overrun the deadline.
  while (pulled.bytes < bytes && Clock::now() < deadline) {
    const StreamChunk chunk = Call(driver, form);
    if (!chunk.ok) {
      pulled.ended = true;
      break;
    }
    // TRUE with no bytes is a pause, not the end, so the loop goes on.
    if (chunk.size == 0) {
      idle();
      continue;
    }
    sink(chunk.data, chunk.size);
    pulled.bytes += chunk.size;
  }
  return pulled;
}

StreamReader::Pulled StreamReader::Pull(IBonDriver2& driver, ReadForm form, std::uint64_t bytes,
                                        Clock::time_point deadline, const Sink& sink) {
  return Pull(driver, form, bytes, deadline, sink,
              [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

}  // namespace host_kit
