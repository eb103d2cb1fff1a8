# The part of the ARM Linux cross builds that both architectures share; the
# toolchain files aarch64-linux-gnu.cmake and arm-linux-gnueabihf.cmake set the
# VELKARO_CROSS_* names, then include this.
#
# The compiler brings its own C library headers and start files
# (/usr/TRIPLE); the target's other libraries (libcurl, yaml-cpp, OpenSSL,
# GoogleTest, ...) come from a sysroot of the build's own that
# scripts/build-arm-sysroot.sh unpacks from the target architecture's Debian
# packages. Installing those packages system-wide is no option: libyaml-cpp-dev
# of two architectures cannot be installed together. The sysroot holds no C
# library headers, so nothing in it shadows the compiler's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VELKARO_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${VELKARO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELKARO_CROSS_TRIPLE}-g++)
# Debian's multiarch folders (usr/lib/TRIPLE), which CMake does not work out
# from a cross compiler.
set(CMAKE_LIBRARY_ARCHITECTURE ${VELKARO_CROSS_TRIPLE})

set(VELKARO_ARM_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-arm-deps/sysroot-${VELKARO_CROSS_DEB_ARCH}"
    CACHE PATH "The target's libraries, unpacked by scripts/build-arm-sysroot.sh")
get_filename_component(VELKARO_ARM_SYSROOT "${VELKARO_ARM_SYSROOT}" ABSOLUTE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKARO_ARM_SYSROOT)
if(NOT EXISTS "${VELKARO_ARM_SYSROOT}/.velkaro-arm-sysroot")
  message(FATAL_ERROR "No ${VELKARO_CROSS_DEB_ARCH} sysroot in ${VELKARO_ARM_SYSROOT}: "
                      "run scripts/build-arm-sysroot.sh ${VELKARO_CROSS_DEB_ARCH}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VELKARO_CROSS_TRIPLE} "${VELKARO_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libcurl, cpp-httplib) reads the target's .pc files and prefixes
# their paths with the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VELKARO_ARM_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${VELKARO_ARM_SYSROOT}/usr/lib/${VELKARO_CROSS_TRIPLE}/pkgconfig:${VELKARO_ARM_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The target's own headers in the multiarch folder (OpenSSL's configuration,
# for one), which a native compiler searches by itself.
foreach(language C CXX)
  set(CMAKE_${language}_STANDARD_INCLUDE_DIRECTORIES "${VELKARO_ARM_SYSROOT}/usr/include/${VELKARO_CROSS_TRIPLE}")
endforeach()

# The libraries that libcurl and the others need in turn are found in the
# sysroot, where the linker checks that they resolve.
set(sysroot_libs "${VELKARO_ARM_SYSROOT}/lib/${VELKARO_CROSS_TRIPLE}:${VELKARO_ARM_SYSROOT}/usr/lib/${VELKARO_CROSS_TRIPLE}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${sysroot_libs}")
endforeach()

# No binfmt_misc here: CTest and test discovery start each program through
# qemu-user with -L to the sysroot, so the loader and every library a program
# loads come from one set of packages (a loader and a C library of different
# versions hang at the first pthread_create under qemu).
find_program(VELKARO_QEMU ${VELKARO_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELKARO_QEMU};-L;${VELKARO_ARM_SYSROOT}")
