# The release: `cmake --build --preset win32 --target package` makes
# ntagent-<version>-win32.zip with the programs (both agents and wdxrun), the
# README, the protocol reference, the sample host and SHA256SUMS over all of
# them.

set(_package_files
  "ntagent.exe=$<TARGET_FILE:ntagent>"
  "ntagent64.exe=${NTAGENT_AGENT64_EXE}"
  "wdxrun.exe=$<TARGET_FILE:wdxrun>"
  "README.md=${PROJECT_SOURCE_DIR}/README.md"
  "docs/protocol.md=${PROJECT_SOURCE_DIR}/docs/protocol.md"
  "examples/host.py=${PROJECT_SOURCE_DIR}/examples/host.py")
set(_sums "${PROJECT_BINARY_DIR}/package/SHA256SUMS")
add_custom_command(OUTPUT "${_sums}"
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${_sums}" "-DFILES=${_package_files}"
    -P "${PROJECT_SOURCE_DIR}/cmake/Sha256Sums.cmake"
  DEPENDS ntagent ntagent64 "${NTAGENT_AGENT64_EXE}" wdxrun "${PROJECT_SOURCE_DIR}/README.md"
    "${PROJECT_SOURCE_DIR}/docs/protocol.md" "${PROJECT_SOURCE_DIR}/examples/host.py"
    "${PROJECT_SOURCE_DIR}/cmake/Sha256Sums.cmake"
  COMMENT "Checksums of the package's files"
  VERBATIM)
add_custom_target(package_sums ALL DEPENDS "${_sums}")

install(TARGETS ntagent wdxrun RUNTIME DESTINATION .)
install(PROGRAMS "${NTAGENT_AGENT64_EXE}" DESTINATION .)
install(FILES README.md "${_sums}" DESTINATION .)
install(FILES docs/protocol.md DESTINATION docs)
install(FILES examples/host.py DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ntagent)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
# CPack's zip takes times, owners and order from the staging directory; the
# script after it writes the entries again without them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_NTAGENT_PYTHON "${Python3_EXECUTABLE}")
set(CPACK_NTAGENT_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_NTAGENT_SOURCE_DATE_EPOCH "${NTAGENT_SOURCE_DATE_EPOCH}")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackagePostBuild.cmake")
include(CPack)
