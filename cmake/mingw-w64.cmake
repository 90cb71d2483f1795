# Shared part of the toolchain files for Debian's mingw-w64 compilers, the
# variant with the POSIX thread model: the including file sets
# VARNOCK_MINGW_TRIPLET, VARNOCK_MINGW_PROCESSOR, VARNOCK_WINE_NAMES (the
# wine loaders that run its programs, best first) and VARNOCK_WINE_ARCH
# (win64 or win32, the kind of prefix they run in).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VARNOCK_MINGW_PROCESSOR})

set(CMAKE_CXX_COMPILER ${VARNOCK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_C_COMPILER ${VARNOCK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_RC_COMPILER ${VARNOCK_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VARNOCK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C run time, libstdc++ and winpthread linked in, so varnock.exe needs
# no DLL beyond those every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian installs the wine loaders outside PATH (packages wine64, wine32).
find_program(VARNOCK_WINE NAMES ${VARNOCK_WINE_NAMES} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VARNOCK_WINE)
  # Quiet, and with a prefix of its own that goes with the build folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEARCH=${VARNOCK_WINE_ARCH} WINEDEBUG=-all
      ${VARNOCK_WINE})
endif()
