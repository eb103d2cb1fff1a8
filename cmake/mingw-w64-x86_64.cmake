# Cross-building the Windows x64 DLL with Debian's mingw-w64 toolchain.
set(VELKARO_MINGW_PROCESSOR x86_64)
set(VELKARO_WIN_DEPS_DEFAULT prefix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
