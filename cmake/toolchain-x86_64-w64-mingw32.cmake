# Cross build for 64-bit Windows with Debian's mingw-w64 compiler, the
# variant with the POSIX thread model (g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build/windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
#
# Programs built here run on Linux under wine64, which CTest uses for the
# unit tests; its prefix (the simulated C: drive) lives in the build folder.
set(VARNOCK_MINGW_TRIPLET x86_64-w64-mingw32)
set(VARNOCK_MINGW_PROCESSOR x86_64)
set(VARNOCK_WINE_NAMES wine64 wine)
set(VARNOCK_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
