# 64-bit ARM Linux (Raspberry Pi OS 64-bit, Debian arm64) with Debian's
# g++-aarch64-linux-gnu; tests run under qemu-aarch64.
set(VARNOCK_CROSS_TRIPLET aarch64-linux-gnu)
set(VARNOCK_CROSS_PROCESSOR aarch64)
set(VARNOCK_CROSS_QEMU qemu-aarch64)
set(VARNOCK_CROSS_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
