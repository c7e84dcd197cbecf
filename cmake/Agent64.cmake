# The 64-bit agents, ntagent64.exe and ntagent64-utf8.exe: the same project
# configured again with the x86_64 toolchain in a tree of its own
# (build/win32/x86_64), so the same target definitions build them. The
# sub-build writes its programs into this tree's bin folder: both agents, and
# with the tests also floor_agent64.exe (bench) and pe_broken64.exe
# (tests/pe).
#
# Here they are the target `ntagent64`; NTAGENT_AGENT64_EXE and
# NTAGENT_AGENT64_UTF8_EXE are their files.
include(ExternalProject)

set(NTAGENT_AGENT64_EXE "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ntagent64.exe")
set(NTAGENT_AGENT64_UTF8_EXE "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ntagent64-utf8.exe")
set(_agent64_products "${NTAGENT_AGENT64_EXE}" "${NTAGENT_AGENT64_UTF8_EXE}")
if(NTAGENT_TESTS)
  list(APPEND _agent64_products "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/floor_agent64.exe"
    "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/pe_broken64.exe")
endif()
set(NTAGENT_AGENT64_PRODUCTS "${_agent64_products}")

ExternalProject_Add(ntagent64
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${PROJECT_BINARY_DIR}/x86_64"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake"
    "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    "-DNTAGENT_TESTS=${NTAGENT_TESTS}"
  # The sub-build tracks its own sources; asking it each time costs a make
  # that finds nothing to do.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_agent64_products})
