/*
 * Points descriptor 2 at an unlinked temporary file and reads that file back on demand. Lines()
 * splits Text(), Find() scans Lines() and Contains() asks Find(), so each query rereads the whole
 * file and sees output written since the last one.
 */
#include "support/log_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace test {

LogCapture::LogCapture() {
  char name[] = "/tmp/velkaro-log-XXXXXX";
  file_ = ::mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  // Text still buffered belongs to the old standard error, so it goes out before the switch.
  std::fflush(stderr);
  saved_stderr_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

LogCapture::~LogCapture() {
  std::fflush(stderr);
  ::dup2(saved_stderr_, STDERR_FILENO);
  ::close(saved_stderr_);
  // Echo what was captured, so a failing test still shows the driver's lines.
  const std::string text = Text();
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
  }
  ::close(file_);
}

std::string LogCapture::Text() const {
  std::string text;
  char chunk[65536];
  off_t offset = 0;
  for (;;) {
    // descriptor 2 shares its file offset with file_ through dup2; pread leaves that offset alone,
    // so later captured writes still append.
    const ssize_t got = ::pread(file_, chunk, sizeof chunk, offset);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream stream(Text());
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool LogCapture::Contains(const std::string& fragment) const { return Find(fragment) >= 0; }

int LogCapture::Find(const std::string& fragment, int from) const {
  const auto lines = Lines();
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[static_cast<std::size_t>(i)].find(fragment) != std::string::npos) return i;
  }
  return -1;
}

std::string InfoLine(const std::string& message) { return "[BonDriver_Velkaro] INFO: " + message; }

std::string ErrorLine(const std::string& message) {
  return "[BonDriver_Velkaro] ERROR: " + message;
}

}  // namespace test
