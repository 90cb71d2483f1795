# `make package-windows`: varnock-<version>-windows-x86_64.zip, one folder
# holding varnock.exe, the licence, the README, the manual page as HTML and
# the example board, as the release's zip does.
find_program(VARNOCK_MAN2HTML man2html REQUIRED)
set(manual_html ${PROJECT_BINARY_DIR}/varnock.html)
# man2html writes a CGI header first and links to a manual index that a
# folder of its own does not have; both go.
add_custom_command(
  OUTPUT ${manual_html}
  COMMAND ${VARNOCK_MAN2HTML} -r ${VARNOCK_MANUAL}
          | sed -e "1,/^$/d" -e "/Return to Main Contents/d" > ${manual_html}
  DEPENDS ${VARNOCK_MANUAL}
  VERBATIM)
add_custom_target(varnock_manual_html ALL DEPENDS ${manual_html})

install(TARGETS varnock RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${manual_html}
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/example/config.dat ${PROJECT_SOURCE_DIR}/example/files.bbs
        DESTINATION example)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnock)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME varnock-${CPACK_PACKAGE_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
