// The only header that knows which operating system the driver runs on.
// Each function stands for the Windows call named beside it; the POSIX
// implementation reproduces what the rest of the driver expects of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using ModuleHandle = void*;  // HINSTANCE

#if defined(_WIN32)
using SocketHandle = std::uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle kInvalidSocket = static_cast<SocketHandle>(-1);

// Longest path the settings lookup handles, terminating NUL included.
#if defined(_WIN32)
inline constexpr std::size_t kMaxPath = 260;  // MAX_PATH
#else
inline constexpr std::size_t kMaxPath = 4096;  // PATH_MAX
#endif

// Reason codes of the module entry, as DllMain receives them.
inline constexpr std::uint32_t kProcessDetach = 0;
inline constexpr std::uint32_t kProcessAttach = 1;
inline constexpr std::uint32_t kThreadAttach = 2;
inline constexpr std::uint32_t kThreadDetach = 3;

// OutputDebugStringA. On POSIX the line goes to standard error in one write,
// so lines of different threads never interleave.
void OutputDebugString(const char* line);

// GetModuleFileNameA: the full path of the module's file, NUL-terminated in
// buffer. Returns the characters written without the NUL, 0 on failure; a
// path that does not fit is a failure, never a cut path.
std::uint32_t GetModuleFileName(ModuleHandle module, char* buffer, std::uint32_t size);

// GetLastError: the code of the last failed platform call on this thread.
std::uint32_t GetLastError();

// _splitpath_s: drive, directory (with its final separator), base name and
// extension (from the last dot of the file name). A piece that does not fit
// its buffer leaves that buffer empty and the result false.
bool SplitPath(const char* path, char* drive, std::size_t drive_size, char* dir,
               std::size_t dir_size, char* name, std::size_t name_size, char* ext,
               std::size_t ext_size);

// MultiByteToWideChar(CP_UTF8, 0, ...) of text up to its first NUL. Ill-formed
// sequences become U+FFFD; characters beyond the BMP become surrogate pairs.
std::u16string Utf8ToUtf16(const char* text);

// QueryPerformanceCounter / QueryPerformanceFrequency: a monotonic clock.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

// Windows Sockets socket / shutdown(SD_BOTH) / closesocket.
SocketHandle OpenSocket(int family, int type, int protocol);
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);

}  // namespace platform

// The module entry (DllMain), defined by the library. On Windows the loader
// calls it; on POSIX the shared object's load and unload hooks call it.
extern "C" int DllMain(platform::ModuleHandle module, std::uint32_t reason, void* reserved);
