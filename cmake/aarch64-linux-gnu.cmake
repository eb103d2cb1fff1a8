# Cross-building for 64-bit ARM Linux (arm64) with Debian's cross toolchain.
set(VELKARO_CROSS_PROCESSOR aarch64)
set(VELKARO_CROSS_TRIPLE aarch64-linux-gnu)
set(VELKARO_CROSS_DEB_ARCH arm64)
set(VELKARO_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
