# Shared part of the toolchain files for Debian's cross compilers: the
# including file sets VARNOCK_CROSS_TRIPLET (the GNU triplet of the
# compiler, also the folder of its sysroot under /usr), VARNOCK_CROSS_PROCESSOR
# VARNOCK_CROSS_QEMU (the qemu-user program that runs its programs) and
# VARNOCK_CROSS_DEBIAN_ARCH (the Debian architecture of the package).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VARNOCK_CROSS_PROCESSOR})

set(CMAKE_CXX_COMPILER ${VARNOCK_CROSS_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${VARNOCK_CROSS_TRIPLET}-gcc)

# Libraries and headers come from the cross sysroot only; programs (Python,
# the build tools) are the build machine's.
set(VARNOCK_CROSS_SYSROOT /usr/${VARNOCK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${VARNOCK_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked statically, so that qemu-user runs it without
# the sysroot: given one (-L), qemu maps each absolute path that also
# exists there onto the sysroot, "/" included, and a program that walks a
# path from the root would see the sysroot's folders instead of the
# machine's. The program is linked as the releases have it (a static PIE
# where the C library allows), the unit tests' program with -static (see
# CMakeLists.txt). CTest puts the emulator before every test program; the
# end-to-end tests get it from the environment.
set(VARNOCK_STATIC ON CACHE BOOL "Link the program statically (static PIE where the C library allows)" FORCE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNOCK_CROSS_QEMU})

# The CPU model qemu-user emulates, for runs on the oldest processor a
# build is meant for (qemu-arm -cpu help lists them); empty for qemu's
# default, which has every extension of the architecture.
set(VARNOCK_QEMU_CPU "" CACHE STRING "qemu-user's CPU model for the tests (-cpu), empty for its default")
if(VARNOCK_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${VARNOCK_QEMU_CPU})
endif()
