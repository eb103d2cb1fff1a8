// OutputDebugString raises a debug-print exception, which a debugger takes
// first; without one (or when it passes it on) the process's vectored
// handlers see it before the function's own handler writes the text to
// debug-output viewers. The handler here reads the text and passes the
// exception on, so the viewers still get every line. Wine does the same.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "line_tap.h"

namespace host {
namespace {

constexpr DWORD kDebugPrint = 0x40010006;      // DBG_PRINTEXCEPTION_C: ANSI text
constexpr DWORD kDebugPrintWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C: UTF-16 text

// OutputDebugStringW raises the wide exception with the text in both forms;
// left unhandled, it goes on as OutputDebugStringA of that same ANSI copy.
// That second exception repeats a line already shown.
thread_local ULONG_PTR t_ansi_copy_of_wide = 0;

std::string Utf8(const wchar_t* text, std::size_t length) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                          nullptr);
  }
  return out;
}

// The driver's lines are in the ANSI code page (paths in them included); the
// tool's output is UTF-8.
std::string Utf8FromAnsi(const char* text, std::size_t length) {
  const int size = ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), size);
  return Utf8(wide.data(), wide.size());
}

}  // namespace

struct LineTap::Impl {
  // Shows a piece of debug output and reads its lines, under the lock so that
  // lines of several threads neither mix nor overtake each other.
  void OnText(const std::string& text) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      log.OnLine(std::string_view(text).substr(start, end - start));
    }
    if (start < text.size()) log.OnLine(std::string_view(text).substr(start));
  }

  std::mutex mutex;
  DriverLineLog log;
  bool stopped = false;
  void* handler = nullptr;
};

namespace {

// Only one tap listens at a time: the handler has no other way to find it.
std::atomic<LineTap::Impl*> g_listening{nullptr};

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  if (code != kDebugPrint && code != kDebugPrintWide) return EXCEPTION_CONTINUE_SEARCH;
  LineTap::Impl* tap = g_listening.load(std::memory_order_acquire);
  if (tap == nullptr || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  // [0] the length with the terminating NUL, [1] the text.
  const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
  const ULONG_PTR text = record->ExceptionInformation[1];
  if (text == 0 || length == 0) return EXCEPTION_CONTINUE_SEARCH;
  if (code == kDebugPrint) {
    if (text == t_ansi_copy_of_wide) {
      t_ansi_copy_of_wide = 0;
      return EXCEPTION_CONTINUE_SEARCH;
    }
    const char* ansi = reinterpret_cast<const char*>(text);
    tap->OnText(Utf8FromAnsi(ansi, strnlen(ansi, length)));
  } else {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    tap->OnText(Utf8(wide, wcsnlen(wide, length)));
    t_ansi_copy_of_wide = record->NumberParameters >= 4 ? record->ExceptionInformation[3] : 0;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::unique_ptr<LineTap> LineTap::Start(std::string* error) {
  auto impl = std::make_unique<Impl>();
  Impl* expected = nullptr;
  if (!g_listening.compare_exchange_strong(expected, impl.get())) {
    *error = "the driver's lines are heard by another tap already";
    return nullptr;
  }
  // First in the chain: a handler of the driver's that ended the search would
  // otherwise hide the lines.
  impl->handler = ::AddVectoredExceptionHandler(1, OnException);
  if (impl->handler == nullptr) {
    g_listening.store(nullptr);
    *error = "cannot install a handler for the debugger output (error " +
             std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<LineTap>(new LineTap(std::move(impl)));
}

LineTap::LineTap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LineTap::~LineTap() { Stop(); }

ReconnectTally LineTap::Tally() {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.heard().reconnects;
}

HeardLines LineTap::Heard() {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.heard();
}

void LineTap::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // By now the library is unloaded and its threads joined, or the process
  // ends right after (a driver stuck in a call): no line is on its way.
  ::RemoveVectoredExceptionHandler(impl_->handler);
  g_listening.store(nullptr, std::memory_order_release);
}

}  // namespace host
