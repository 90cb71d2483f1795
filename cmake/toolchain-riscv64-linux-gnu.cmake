# 64-bit RISC-V Linux (Debian riscv64: the VisionFive 2, the Milk-V and
# Lichee boards, the HiFive Unmatched) with Debian's g++-riscv64-linux-gnu;
# tests run under qemu-riscv64. The code is RV64GC with the double-float
# ABI, the floor every RISC-V Linux distribution is built for: no vector
# or bit-manipulation extension is needed.
set(VARNOCK_CROSS_TRIPLET riscv64-linux-gnu)
set(VARNOCK_CROSS_PROCESSOR riscv64)
set(VARNOCK_CROSS_QEMU qemu-riscv64)
set(VARNOCK_CROSS_DEBIAN_ARCH riscv64)
set(CMAKE_C_FLAGS_INIT "-march=rv64gc -mabi=lp64d")
set(CMAKE_CXX_FLAGS_INIT "-march=rv64gc -mabi=lp64d")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
