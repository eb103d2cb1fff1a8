# The part of the Windows cross build that both architectures share; the
# toolchain files mingw-w64-x86_64.cmake and mingw-w64-i686.cmake set
# VELKARO_MINGW_PROCESSOR and VELKARO_WIN_DEPS_DEFAULT, then include this.
# The -posix compilers are named on purpose: the win32 thread variant (what the
# plain names point to when both are installed) has no std::mutex in gcc 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VELKARO_MINGW_PROCESSOR})
set(mingw_triple ${VELKARO_MINGW_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Where scripts/build-windows-deps.sh installs libcurl, yaml-cpp and the
# nlohmann-json package config; the default matches the script's default.
set(VELKARO_WIN_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/${VELKARO_WIN_DEPS_DEFAULT}"
    CACHE PATH "Prefix of the Windows builds of libcurl, yaml-cpp and nlohmann-json")
get_filename_component(VELKARO_WIN_DEPS_PREFIX "${VELKARO_WIN_DEPS_PREFIX}" ABSOLUTE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKARO_WIN_DEPS_PREFIX)

# Only the mingw sysroot and the deps prefix: nothing of the Linux /usr may leak
# in, its headers would shadow mingw's.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} "${VELKARO_WIN_DEPS_PREFIX}")
set(CMAKE_PREFIX_PATH "${VELKARO_WIN_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
