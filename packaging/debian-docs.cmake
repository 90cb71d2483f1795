# The documents a Debian package carries beside the program: the copyright
# file in Debian's machine-readable format, made from LICENSE; the changelog
# and the manual page compressed with gzip -9n (no name or time stamp, so
# the same sources give the same bytes). `cmake --install` puts them in
# place for every install, the package included.
find_program(VARNOCK_GZIP gzip REQUIRED)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license_text}")
set(license_holder "${CMAKE_MATCH_1}")
string(FIND "${license_text}" "Permission is hereby granted" grant_start)
string(SUBSTRING "${license_text}" ${grant_start} -1 license_grant)
string(STRIP "${license_grant}" license_grant)
# In that format the licence text is indented by one blank and an empty
# line is written as a lone full stop.
string(REPLACE "\n\n" "\n.\n" license_grant "${license_grant}")
string(REPLACE "\n" "\n " license_grant "${license_grant}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package-docs/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${license_holder}
License: Expat
 ${license_grant}
" @ONLY)

function(varnock_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${VARNOCK_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
varnock_gzip(${VARNOCK_MANUAL} ${PROJECT_BINARY_DIR}/package-docs/varnock.1.gz)
varnock_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/package-docs/changelog.gz)
add_custom_target(varnock_docs ALL DEPENDS
  ${PROJECT_BINARY_DIR}/package-docs/varnock.1.gz ${PROJECT_BINARY_DIR}/package-docs/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/package-docs/varnock.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_BINARY_DIR}/package-docs/copyright ${PROJECT_BINARY_DIR}/package-docs/changelog.gz
        DESTINATION share/doc/${PROJECT_NAME})

# The guide, as it stands in the source tree: the README at the top, its
# pages in docs/, so that their links lead where they do there.
foreach(page IN LISTS VARNOCK_GUIDE)
  get_filename_component(folder ${page} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${page} DESTINATION share/doc/${PROJECT_NAME}/${folder})
endforeach()
