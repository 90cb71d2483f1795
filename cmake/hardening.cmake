# Hardening of the Linux builds, as Debian hardens its own packages: stack
# protector, fortified C library calls, full RELRO with immediate binding,
# and a position-independent program. Optimised builds only: the fortified
# calls need optimisation, and the sanitizers and libFuzzer bring checks
# of their own.
#
# VARNOCK_STATIC links the program statically (the release archives and
# the packages): it then starts on any Linux of its architecture, whatever
# C library the system has. The program uses no name service, no locales
# and no dlopen, the parts of the C library that need the shared one; the
# link treats any warning as an error, so a call that would need it fails
# the build instead of a board's run. Where the target's C library has the
# start-up code for it (rcrt1.o), the program is a static PIE; where not
# (Debian's 32-bit ARM and riscv64 ones), a plain static program.
option(VARNOCK_STATIC "Link the program statically (static PIE where the C library allows)" OFF)

# The link options of the program itself.
function(varnock_harden_program target)
  if(VARNOCK_STATIC_LINK)
    target_link_options(${target} PRIVATE ${VARNOCK_STATIC_LINK} -Wl,--fatal-warnings)
  endif()
endfunction()

if(WIN32 OR VARNOCK_SANITIZE OR VARNOCK_FUZZ)
  if(VARNOCK_STATIC AND NOT WIN32)
    message(FATAL_ERROR "VARNOCK_STATIC does not go with the sanitizers or libFuzzer")
  endif()
  return()
endif()

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  # Some compilers (Ubuntu's) define _FORTIFY_SOURCE themselves; a second
  # definition would be a warning, and so an error.
  add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(VARNOCK_STATIC)
  # The compiler names the start-up file by its full path only when it
  # has one.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                  OUTPUT_VARIABLE static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${static_pie_start}")
    set(VARNOCK_HAS_STATIC_PIE ON)
  else()
    set(VARNOCK_HAS_STATIC_PIE OFF)
  endif()
  if(VARNOCK_HAS_STATIC_PIE)
    set(VARNOCK_STATIC_LINK -static-pie)
  else()
    set(VARNOCK_STATIC_LINK -static)
  endif()
else()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
endif()

