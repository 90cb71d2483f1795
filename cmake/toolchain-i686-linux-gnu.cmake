# 32-bit PC Linux (Debian i386) with Debian's g++-i686-linux-gnu; tests run
# under qemu-i386. The code is for the i686 (Pentium Pro and later, the
# floor Debian's i386 port is built for): no MMX or SSE, so it also runs
# on the Pentium II and III, the AMD K7 and the VIA and Geode boards, and
# the tuning is the compiler's generic one. A Pentium (i586) lacks the
# conditional moves and stops the program with an illegal instruction.
set(VARNOCK_CROSS_TRIPLET i686-linux-gnu)
set(VARNOCK_CROSS_PROCESSOR i686)
set(VARNOCK_CROSS_QEMU qemu-i386)
set(VARNOCK_CROSS_DEBIAN_ARCH i386)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
