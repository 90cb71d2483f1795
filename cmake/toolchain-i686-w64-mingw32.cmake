# Cross build for 32-bit Windows with Debian's mingw-w64 compiler, the
# variant with the POSIX thread model (g++-mingw-w64-i686-posix). Its
# program runs on every Windows from 7 on: 32-bit ones, 64-bit ones
# (through WOW64), and Windows on ARM, which emulates x86.
#
# Programs built here run on Linux under the 32-bit wine (package
# wine32:i386), in a 32-bit prefix of their own in the build folder.
set(VARNOCK_MINGW_TRIPLET i686-w64-mingw32)
set(VARNOCK_MINGW_PROCESSOR x86)
set(VARNOCK_WINE_NAMES wine)
set(VARNOCK_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
