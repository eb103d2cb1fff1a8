#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr std::size_t kBufferSize = 512;

// Makes one finished line of "[tag] LEVEL: message\n" and hands it on. A line
// feed or carriage return inside the message (a quoted server body) is written
// as \n or \r so that one call stays one line; a cut line keeps its line feed.
void EmitLine(const char* level, const char* message) {
  char line[kBufferSize] = {};
  int used = std::snprintf(line, sizeof line, "[%s] %s: ", kLogTag, level);
  if (used < 0) return;
  auto pos = static_cast<std::size_t>(used);
  const std::size_t last = sizeof line - 2;  // room for "\n" and the NUL
  for (const char* p = message; *p != '\0' && pos < last; ++p) {
    const char c = *p;
    if (c == '\n' || c == '\r') {
      if (pos + 2 > last) break;
      line[pos++] = '\\';
      line[pos++] = c == '\n' ? 'n' : 'r';
    } else {
      line[pos++] = c;
    }
  }
  line[pos++] = '\n';
  line[pos] = '\0';
  platform::OutputDebugString(line);
}

void EmitFormatted(const char* level, const char* format, va_list args) {
  char message[kBufferSize] = {};
  std::vsnprintf(message, sizeof message, format, args);
  EmitLine(level, message);
}

}  // namespace

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFormatted("INFO", format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFormatted("ERROR", format, args);
  va_end(args);
}

void LogInfoText(const char* text) { EmitLine("INFO", text); }

const char* SourceFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}
