# 32-bit ARM Linux with hardware floating point (Raspberry Pi OS 32-bit,
# Debian armhf) with Debian's g++-arm-linux-gnueabihf; tests run under
# qemu-arm.
set(VARNOCK_CROSS_TRIPLET arm-linux-gnueabihf)
set(VARNOCK_CROSS_PROCESSOR armv7l)
set(VARNOCK_CROSS_QEMU qemu-arm)
set(VARNOCK_CROSS_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
