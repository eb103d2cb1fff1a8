#pragma once

// The driver's diagnostic lines: "[BonDriver_Velkaro] INFO: ..." or
// "... ERROR: ...", one platform debug-output call per line, no lock, no heap.
// Messages longer than the line buffer are cut; the line still ends in "\n".
// Users, their scripts and the host tool read these lines, so a line's words
// are part of the driver's interface: the README's "What the driver's lines
// mean" lists the ERROR lines, and the reconnection's lines, which the host
// tool parses, are written from the pieces in stream_loader/reconnect_lines.h.

#if defined(__GNUC__)
#define VELKARO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VELKARO_PRINTF_FORMAT(fmt, args)
#endif

inline constexpr char kLogTag[] = "BonDriver_Velkaro";

void LogInfo(const char* format, ...) VELKARO_PRINTF_FORMAT(1, 2);
void LogError(const char* format, ...) VELKARO_PRINTF_FORMAT(1, 2);
void LogInfoText(const char* text);

// The file name part of a path recorded by the build (__FILE__), after the last
// slash or backslash, for the "%s:%d:%s()" trace lines.
const char* SourceFileName(const char* path);
