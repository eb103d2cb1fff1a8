# Cross-building for 32-bit ARM Linux with hardware floating point (armhf)
# with Debian's cross toolchain.
set(VELKARO_CROSS_PROCESSOR arm)
set(VELKARO_CROSS_TRIPLE arm-linux-gnueabihf)
set(VELKARO_CROSS_DEB_ARCH armhf)
set(VELKARO_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
