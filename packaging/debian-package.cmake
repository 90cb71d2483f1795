# `make package`: a Debian package of the program, its documents, the
# example board and the systemd units.

# The example board, to try the program on at once, and the systemd
# template units: varnock@<board's folder, escaped>.timer converts that
# board's listing every night. They find the program on the service's
# PATH, in /usr/local/bin or /usr/bin, wherever it was put.
install(FILES ${PROJECT_SOURCE_DIR}/example/config.dat ${PROJECT_SOURCE_DIR}/example/files.bbs
        DESTINATION share/doc/${PROJECT_NAME}/examples)
# The package puts them in /usr/lib/systemd/system, where Debian 12 and
# 13 keep systemd's own on a merged /usr (Debian 13's lintian refuses a
# package with files under /lib, an alias of /usr/lib there); Debian 11's
# systemd reads that folder as well. An install elsewhere puts them under
# its prefix (/usr/local/lib/systemd/system, which systemd reads too).
set(VARNOCK_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd units are installed, under the prefix unless absolute")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/varnock@.service
              ${PROJECT_SOURCE_DIR}/packaging/varnock@.timer
              ${PROJECT_SOURCE_DIR}/packaging/varnock@.path
        DESTINATION ${VARNOCK_SYSTEMD_UNIT_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts a BBS file listing (files.bbs) into a web page (files.htm)")
# Debian shows the description as it stands, so its lines stay short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Varnock reads the board's file listing files.bbs and the two-line settings"
  "file config.dat in the current directory and writes the web page files.htm,"
  "one entry per listing line, with the byte rules of the DOS original (CR LF"
  "line ends, 0x1A end mark, fixed columns).")
set(CPACK_PACKAGE_CONTACT "${VARNOCK_AUTHOR_NAME} <${VARNOCK_AUTHOR_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNOCK_AUTHOR_NAME} <${VARNOCK_AUTHOR_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VARNOCK_SUPPORT_ADDRESS}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(VARNOCK_CROSS_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNOCK_CROSS_DEBIAN_ARCH})
endif()
if(VARNOCK_STATIC)
  # Nothing to depend on: the package installs on every Debian release,
  # whatever its C library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(VARNOCK_HAS_STATIC_PIE)
    set(VARNOCK_LINTIAN_STATIC_TAG shared-library-lacks-prerequisites)
    set(VARNOCK_LINTIAN_STATIC_WHY
        "a static PIE is loaded as a shared object is, yet names no library it needs")
  else()
    set(VARNOCK_LINTIAN_STATIC_TAG statically-linked-binary)
    set(VARNOCK_LINTIAN_STATIC_WHY
        "the C library of Debian's 32-bit ARM and riscv64 ports has no start-up code for a static PIE")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.in
                 ${PROJECT_BINARY_DIR}/package-docs/lintian-overrides @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package-docs/lintian-overrides
          DESTINATION share/lintian/overrides RENAME ${PROJECT_NAME})
else()
  # The C++ run time is linked in; dpkg-shlibdeps names what is left (libc6).
  # (Cross builds are static: see cmake/debian-cross.cmake.)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The maintainer scripts: systemd reloads the units where it runs, and
# the sysop's timers and path units go with the package (packaging/prerm,
# postinst, postrm say how). Their modes are Debian's (0755), not those of
# the files in the source tree, which a clone takes from its umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
