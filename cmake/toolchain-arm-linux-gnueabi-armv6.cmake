# 32-bit ARM Linux from ARMv6 on, the Raspberry Pi Zero, Zero W and 1
# included, with Debian's g++-arm-linux-gnueabi (armel); tests run under
# qemu-arm. Meant for a static program (VARNOCK_STATIC), which runs on any
# 32-bit ARM Linux whatever its user land, armhf as well as armel.
#
# Debian's armel compiler makes ARMv5TE code with software floating point
# unless told otherwise. The Pi's ARM1176JZF-S is an ARMv6 with a VFPv2
# unit, so the code is ARMv6 with VFP instructions, passing floating-point
# values in core registers (softfp) as armel's libraries expect.
set(VARNOCK_CROSS_TRIPLET arm-linux-gnueabi)
set(VARNOCK_CROSS_PROCESSOR armv6l)
set(VARNOCK_CROSS_QEMU qemu-arm)
# Its package is the armhf one: Raspberry Pi OS's armhf is ARMv6.
set(VARNOCK_CROSS_DEBIAN_ARCH armhf)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -mtune=arm1176jzf-s")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -mtune=arm1176jzf-s")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
