#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What the tool needs of the console and the process that differs between
// systems; one file per system implements it.
namespace host {

// The words after the program name, as UTF-8 whatever the system's code page.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// Standard output takes raw bytes (a stream may go there) and shows UTF-8
// text as such, so Japanese channel names print correctly in a console; the
// status line's cursor sequences work on standard error.
void PrepareConsole();

// fopen(path, "wb") of a UTF-8 path, which on Windows may hold characters
// outside the ANSI code page.
std::FILE* OpenForWriting(const std::string& utf8_path);

// Whether a person watches standard error, so the live status line helps.
bool StderrIsTerminal();

// Ctrl-C sets g_interrupted instead of ending the process; a closed pipe
// (velkaro_host stream ... -o - | head) is a write error, not a kill.
void CatchInterrupt();

}  // namespace host
