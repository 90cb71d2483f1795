# The facts of a release, each from one place: the version is the
# project's (CMakeLists.txt), the date is that of the newest entry of
# packaging/changelog, whose version must be the project's. The manual
# page gets both in its title line; the packages and archives take the
# version from here.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: no entry at the top: ${changelog_head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is version ${CMAKE_MATCH_1}, "
                      "the project is version ${PROJECT_VERSION}: add an entry for it")
endif()
# The entry's trailer: " -- Name <address>  Tue, 22 Dec 2026 12:00:00 +0000".
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(month_name ${CMAKE_MATCH_2})
    set(year ${CMAKE_MATCH_3})
    break()
  endif()
endforeach()
if(NOT DEFINED year)
  message(FATAL_ERROR "packaging/changelog: the newest entry has no dated trailer line")
endif()
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND month_names ${month_name} month)
math(EXPR month "${month} + 1")
if(month LESS 10)
  set(month 0${month})
endif()
if(day LESS 10)
  string(REGEX REPLACE "^0?" "0" day ${day})
endif()
set(VARNOCK_RELEASE_DATE ${year}-${month}-${day})

# The manual page, its title line filled in.
set(VARNOCK_MANUAL ${PROJECT_BINARY_DIR}/varnock.1)
configure_file(${PROJECT_SOURCE_DIR}/man/varnock.1 ${VARNOCK_MANUAL} @ONLY)

# The guide: the README and every page of docs/ (with the pictures they
# show), taken by this one list wherever they are shipped: the Debian
# package puts them in /usr/share/doc/varnock, the archives beside the
# program (packaging/make_release.py reads the list from the CMake cache),
# the Windows zip as HTML (packaging/windows-docs.cmake).
file(GLOB guide_pages CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
list(SORT guide_pages)
set(VARNOCK_GUIDE README.md ${guide_pages} CACHE INTERNAL
    "The guide's files, relative to the source tree")
