#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "commands.h"
#include "console.h"
#include "host_kit/driver_library.h"

namespace host {
namespace {

// A handler of the system's calling convention (stdcall on 32-bit Windows).
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted.store(true);
  return TRUE;
}

}  // namespace

std::vector<std::string> CommandLineWords(int, char**) {
  // argv is in the ANSI code page, which cannot hold every channel or folder
  // name; the wide command line can.
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; words != nullptr && i < count; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    if (size > 0)
      ::WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), size, nullptr, nullptr);
    word.pop_back();  // the NUL
    out.push_back(std::move(word));
  }
  if (words != nullptr) ::LocalFree(words);
  return out;
}

void PrepareConsole() {
  ::SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(error, &mode))
    ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::FILE* OpenForWriting(const std::string& utf8_path) {
  return _wfopen(host_kit::PathFromUtf8(utf8_path).c_str(), L"wb");
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void CatchInterrupt() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace host
