# Options that make two builds of the same sources byte-identical wherever the
# sources and the build directory lie: no link time stamp in the PE header,
# and no absolute source or build paths in the objects (__FILE__ in asserts,
# file names in symbol tables).
add_compile_options(
  "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
add_link_options(-Wl,--no-insert-timestamp)

# The time the package's entries carry: SOURCE_DATE_EPOCH when it is set,
# else the time of the commit that is checked out, else the earliest time a
# zip entry can hold (1980-01-01).
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(NTAGENT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE NTAGENT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _git_result ERROR_QUIET)
  endif()
  if(NOT _git_result EQUAL 0 OR NOT NTAGENT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(NTAGENT_SOURCE_DATE_EPOCH 315532800)
  endif()
endif()
