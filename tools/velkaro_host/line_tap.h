#pragma once

#include <memory>
#include <string>

#include "driver_line_log.h"

namespace host {

// The driver's log lines, heard inside this process for the object's life and
// shown on standard error as they come, in order with the tool's own messages.
// On Linux the driver writes them to standard error, which is replaced by a
// pipe whose every byte goes on to the real standard error unchanged; on
// Windows it writes them to the debugger output (OutputDebugString), whose
// calls are caught in this process and written to standard error as UTF-8,
// while a debug-output viewer still gets them. The tool's own settings reader
// logs the same way, so its lines are heard too.
class LineTap {
 public:
  // Null, with the reason, when the lines cannot be listened to.
  static std::unique_ptr<LineTap> Start(std::string* error);
  ~LineTap();
  LineTap(const LineTap&) = delete;
  LineTap& operator=(const LineTap&) = delete;

  // Every line written before the call has been shown and read when it
  // returns, so a tally taken then covers the lines a driver wrote before
  // handing out the data in hand.
  ReconnectTally Tally();
  HeardLines Heard();
  // Stops listening and shows the rest. Idempotent; a second caller while one
  // is stopping returns at once.
  void Stop();

  struct Impl;  // one for each platform

 private:
  explicit LineTap(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace host
