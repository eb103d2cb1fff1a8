/*
 * Starts a program with its output redirected into a pipe and collects the text and exit code.
 * RunProgram joins the arguments into one command line through Quoted, then a reader thread drains
 * the pipe while the calling thread waits for the process. Handle closes what was opened on each
 * way out, and a program that cannot be started leaves exit_code at -1.
 */
#include "child_process.h"

#include <windows.h>

#include <thread>

namespace wintest {
namespace {

// The quoting CommandLineToArgvW and the C runtime undo.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument needs the quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // The loop has no end condition because a run of backslashes at the very end still needs
  // handling before the break.
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // One backslash before a quote becomes three: two stand for the backslash, the third escapes
      // the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  return out + L"\"";
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void Close() {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; neither may be
    // closed.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace

Finished RunProgram(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                    Caught caught, std::chrono::seconds timeout) {
  Finished finished;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // CreatePipe makes both ends inheritable, so the read end's flag is cleared afterwards to keep
  // it out of the child.
  Handle read_end, write_end;
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherited, 0)) return finished;
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, OPEN_EXISTING, 0, nullptr));

  std::wstring command_line = Quoted(program.native());
  for (const std::wstring& arg : args) command_line += L" " + Quoted(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = caught == Caught::kOutputOnly ? nul.get() : write_end.get();
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable data().
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
    finished.output = "cannot start the program: error " + std::to_string(::GetLastError());
    return finished;
  }
  Handle process_handle(process.hProcess), thread_handle(process.hThread);
  // Only the child holds the write end now: reading ends when it is gone.
  write_end.Close();
  // Reading has to run beside the wait: a child that fills the pipe blocks until someone reads,
  // and would otherwise sit there until the time-out.
  std::thread reader([&] {
    char buffer[65536];
    DWORD size = 0;
    while (::ReadFile(read_end.get(), buffer, sizeof buffer, &size, nullptr) && size > 0) {
      finished.output.append(buffer, size);
    }
  });
  const auto wait_ms =
      static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  if (::WaitForSingleObject(process_handle.get(), wait_ms) != WAIT_OBJECT_0) {
    finished.timed_out = true;
    ::TerminateProcess(process_handle.get(), 255);
    ::WaitForSingleObject(process_handle.get(), INFINITE);
  }
  // The thread appends to finished.output, so it must end before the result is returned.
  reader.join();
  DWORD exit_code = 0;
  if (::GetExitCodeProcess(process_handle.get(), &exit_code)) {
    finished.exit_code = static_cast<int>(exit_code);
  }
  return finished;
}

}  // namespace wintest
