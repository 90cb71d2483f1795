# The manual page and the guide as HTML, for the Windows zip
# (packaging/make_release.py packs them with the program, the licence, the
# README and the example board).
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

# Each page of the guide (VARNOCK_GUIDE, of packaging/release.cmake) in
# guide/ of the build folder, at the same place as in the source tree:
# README.html, docs/*.html.
find_program(VARNOCK_CMARK_GFM cmark-gfm REQUIRED)
find_program(VARNOCK_PYTHON python3 REQUIRED)
set(guide_html)
foreach(page IN LISTS VARNOCK_GUIDE)
  if(page MATCHES "\\.md$")
    string(REGEX REPLACE "\\.md$" ".html" html_page ${PROJECT_BINARY_DIR}/guide/${page})
    get_filename_component(html_folder ${html_page} DIRECTORY)
    add_custom_command(
      OUTPUT ${html_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${html_folder}
      COMMAND ${VARNOCK_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/guide_html.py ${VARNOCK_CMARK_GFM}
              ${PROJECT_SOURCE_DIR}/${page} ${html_page}
      DEPENDS ${PROJECT_SOURCE_DIR}/${page} ${PROJECT_SOURCE_DIR}/packaging/guide_html.py
      VERBATIM)
    list(APPEND guide_html ${html_page})
  endif()
endforeach()
add_custom_target(varnock_guide_html ALL DEPENDS ${guide_html})
