#pragma once

#include <string>
#include <vector>

namespace test {

// Captures what the driver writes to standard error (its debug output on
// POSIX) by pointing file descriptor 2 at a temporary file while in scope.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything captured so far, and the same split into lines (without "\n").
  std::string Text() const;
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& fragment) const;
  // Index of the first line containing fragment at or after from, or -1.
  int Find(const std::string& fragment, int from = 0) const;

 private:
  int saved_stderr_ = -1;
  int file_ = -1;
};

// "[BonDriver_Velkaro] INFO: message" / "... ERROR: message".
std::string InfoLine(const std::string& message);
std::string ErrorLine(const std::string& message);

}  // namespace test
