# Cross-building the Windows 32-bit (x86) DLL with Debian's mingw-w64 toolchain.
set(VELKARO_MINGW_PROCESSOR i686)
set(VELKARO_WIN_DEPS_DEFAULT prefix-i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
