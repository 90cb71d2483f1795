# The manual page as HTML, for the Windows zip (packaging/make_release.py
# packs it with the program, the licence, the README and the example board).
find_program(VARNOCK_MAN2HTML man2html REQUIRED)
set(manual_html ${PROJECT_BINARY_DIR}/varnock.html)
# man2html writes a CGI header first and links to a manual index that a
# folder of its own does not have; both go. So does the time it was made,
# SOURCE_DATE_EPOCH's when set: a page made for an earlier commit would
# keep that commit's, unlike the rest of the zip (the page's own date is
# the manual's, in its title line).
add_custom_command(
  OUTPUT ${manual_html}
  COMMAND ${VARNOCK_MAN2HTML} -r ${VARNOCK_MANUAL}
          | sed -e "1,/^$/d" -e "/Return to Main Contents/d" -e "/^Time: /d" > ${manual_html}
  DEPENDS ${VARNOCK_MANUAL}
  VERBATIM)
add_custom_target(varnock_manual_html ALL DEPENDS ${manual_html})
