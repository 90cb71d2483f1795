# Reproducible optimised builds: the same commit gives the same program
# bytes wherever its clone and its build folder are, so a release can be
# checked by building it again. The folders' paths are mapped away where
# the compiler would write them into the program (debug information, file
# names in assertions).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
