// The only header that knows which operating system the driver runs on.
// Each function stands for the Windows call named beside it; the POSIX
// implementation reproduces what the rest of the driver expects of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace platform {

using ModuleHandle = void*;  // HINSTANCE

#if defined(_WIN32)
using SocketHandle = std::uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle kInvalidSocket = static_cast<SocketHandle>(-1);

// Reason codes of the module entry, as DllMain receives them.
inline constexpr std::uint32_t kProcessDetach = 0;
inline constexpr std::uint32_t kProcessAttach = 1;
inline constexpr std::uint32_t kThreadAttach = 2;
inline constexpr std::uint32_t kThreadDetach = 3;

// OutputDebugStringA. On POSIX the line goes to standard error in one write,
// so lines of different threads never interleave.
void OutputDebugString(const char* line);

// The full path of the module's own file (GetModuleFileNameW), or the error
// code of the platform call that failed. A relative name the library was
// loaded by is made absolute against the current directory, so this is asked
// once while the library is being loaded. Symbolic links are kept: a link
// under another name reads its own settings.
struct ModuleFilePath {
  std::optional<std::filesystem::path> path;
  std::uint32_t error = 0;  // set when path is absent
};
ModuleFilePath GetModuleFilePath(ModuleHandle module);

// A path as text for log lines and error messages: the ANSI code page on
// Windows (WideCharToMultiByte(CP_ACP), what OutputDebugStringA expects),
// the path's own bytes on POSIX. Never used to reach the file again.
std::string DisplayPath(const std::filesystem::path& path);

// MultiByteToWideChar(CP_UTF8, 0, ...) of text up to its first NUL. Ill-formed
// sequences become U+FFFD; characters beyond the BMP become surrogate pairs.
std::u16string Utf8ToUtf16(const char* text);

// QueryPerformanceCounter / QueryPerformanceFrequency: a monotonic clock.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

// Starts body on a new thread that takes none of the process's asynchronous
// signals (SIGTERM, SIGINT, ...), so they reach the host's own threads as if
// the driver had none; faults of the thread itself (SIGSEGV, ...) stay its
// own. The caller's signal mask is unchanged afterwards. Windows has no
// signals to keep away: a plain thread. The name (at most 15 characters) is
// what a debugger or `top -H` shows for the thread on Linux.
std::thread StartThread(const char* name, std::function<void()> body);

// Windows Sockets socket / shutdown(SD_BOTH) / closesocket.
SocketHandle OpenSocket(int family, int type, int protocol);
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);

// One UDP datagram to an IPv4 address and port, with broadcasting allowed on
// the socket (socket, setsockopt(SO_BROADCAST), sendto, closesocket; Winsock
// on Windows). Empty when sent, else the reason.
std::optional<std::string> SendUdpDatagram(const std::array<std::uint8_t, 4>& address,
                                           std::uint16_t port, const std::uint8_t* data,
                                           std::size_t size);

// Hands the whole pages inside [data, data + size) back to the system, for
// heap memory the caller is about to free: the C library's heap on Linux
// keeps what it was once given resident, so a queue that grew for seconds
// would cost its peak for the rest of the process's life. The bytes read as
// zero afterwards. madvise(MADV_DONTNEED); nothing on Windows, whose heap
// decommits a freed block of a page or more itself.
void ReleasePages(void* data, std::size_t size);

}  // namespace platform

// Marks the library's exports, which hosts look up by their undecorated names.
#if defined(_WIN32)
#define PLATFORM_EXPORT __declspec(dllexport)
#else
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#endif

// The module entry (DllMain), defined by the library. On Windows the loader
// calls it with the system's convention, __stdcall: on x86 that also decorates
// the name, and the C runtime's start-up code calls only the decorated one
// (a plain cdecl entry is silently replaced by the runtime's empty default).
// On POSIX the shared object's load and unload hooks call it.
#if defined(_WIN32)
#define PLATFORM_MODULE_ENTRY __stdcall
#else
#define PLATFORM_MODULE_ENTRY
#endif
extern "C" int PLATFORM_MODULE_ENTRY DllMain(platform::ModuleHandle module, std::uint32_t reason,
                                             void* reserved);
