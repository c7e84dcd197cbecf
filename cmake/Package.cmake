# The release: `cmake --build --preset win32 --target package` makes
# ntagent-<version>-win32.zip with the programs (the agents of both widths,
# each in its ANSI and its UTF-8 flavour, and wdxrun), the release README, the
# protocol reference, both sample hosts, the host kit (the record header, the
# host library's headers and sources, the agent's search rules it follows and
# a CMakeLists.txt defining ntagent::host) and SHA256SUMS over all of them.

file(GLOB _kit_host RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/host/*.h" "${PROJECT_SOURCE_DIR}/host/*.cpp")
list(SORT _kit_host)
file(GLOB _kit_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/host/*.h")
set(_kit_files job/job_record.h launch/search_rules.h launch/path_walk.cpp)

# name in the zip = file in the tree
set(_package_files
  "ntagent.exe=$<TARGET_FILE:ntagent>"
  "ntagent64.exe=${NTAGENT_AGENT64_EXE}"
  "ntagent-utf8.exe=$<TARGET_FILE:ntagent-utf8>"
  "ntagent64-utf8.exe=${NTAGENT_AGENT64_UTF8_EXE}"
  "wdxrun.exe=$<TARGET_FILE:wdxrun>"
  "README.md=${PROJECT_SOURCE_DIR}/host/RELEASE-README.md"
  "docs/protocol.md=${PROJECT_SOURCE_DIR}/docs/protocol.md"
  "examples/host.py=${PROJECT_SOURCE_DIR}/examples/host.py"
  "examples/host.cpp=${PROJECT_SOURCE_DIR}/examples/host.cpp")
set(_package_sources
  "${PROJECT_SOURCE_DIR}/host/RELEASE-README.md"
  "${PROJECT_SOURCE_DIR}/docs/protocol.md"
  "${PROJECT_SOURCE_DIR}/examples/host.py"
  "${PROJECT_SOURCE_DIR}/examples/host.cpp")
foreach(file IN LISTS _kit_host)
  list(APPEND _package_files "kit/${file}=${PROJECT_SOURCE_DIR}/${file}")
  list(APPEND _package_sources "${PROJECT_SOURCE_DIR}/${file}")
  install(FILES "${file}" DESTINATION kit/host)
endforeach()
foreach(file IN LISTS _kit_files)
  list(APPEND _package_files "kit/${file}=${PROJECT_SOURCE_DIR}/src/${file}")
  list(APPEND _package_sources "${PROJECT_SOURCE_DIR}/src/${file}")
  get_filename_component(_dir "${file}" DIRECTORY)
  install(FILES "src/${file}" DESTINATION "kit/${_dir}")
endforeach()

# The kit as a CMake library (add_subdirectory(kit) or an installed
# find_package(ntagent)), with the product's version.
set(_kit_cmake "${PROJECT_BINARY_DIR}/kit/CMakeLists.txt")
configure_file("${PROJECT_SOURCE_DIR}/cmake/kit/CMakeLists.txt.in" "${_kit_cmake}" @ONLY)
list(APPEND _package_files "kit/CMakeLists.txt=${_kit_cmake}")
list(APPEND _package_sources "${_kit_cmake}")
install(FILES "${_kit_cmake}" DESTINATION kit)

set(_sums "${PROJECT_BINARY_DIR}/package/SHA256SUMS")
add_custom_command(OUTPUT "${_sums}"
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${_sums}" "-DFILES=${_package_files}"
    -P "${PROJECT_SOURCE_DIR}/cmake/Sha256Sums.cmake"
  DEPENDS ntagent ntagent-utf8 ntagent64 "${NTAGENT_AGENT64_EXE}" "${NTAGENT_AGENT64_UTF8_EXE}"
    wdxrun ${_package_sources}
    "${PROJECT_SOURCE_DIR}/cmake/Sha256Sums.cmake"
  COMMENT "Checksums of the package's files"
  VERBATIM)
add_custom_target(package_sums ALL DEPENDS "${_sums}")

install(TARGETS ntagent ntagent-utf8 wdxrun RUNTIME DESTINATION .)
install(PROGRAMS "${NTAGENT_AGENT64_EXE}" "${NTAGENT_AGENT64_UTF8_EXE}" DESTINATION .)
install(FILES host/RELEASE-README.md DESTINATION . RENAME README.md)
install(FILES "${_sums}" DESTINATION .)
install(FILES docs/protocol.md DESTINATION docs)
install(FILES examples/host.py examples/host.cpp DESTINATION examples)

# The tree's ntagent::host for find_package(ntagent): `cmake --install` puts
# it beside the release's files (component dev alone: --component dev); the
# zip holds the release's files only.
install(TARGETS ntagent_host EXPORT ntagentTargets ARCHIVE DESTINATION lib COMPONENT dev)
install(FILES ${_kit_headers} DESTINATION include/ntagent/host COMPONENT dev)
install(FILES src/job/job_record.h DESTINATION include/ntagent/job COMPONENT dev)
install(FILES src/launch/search_rules.h DESTINATION include/ntagent/launch COMPONENT dev)
install(EXPORT ntagentTargets NAMESPACE ntagent:: DESTINATION lib/cmake/ntagent COMPONENT dev)
include(CMakePackageConfigHelpers)
file(WRITE "${PROJECT_BINARY_DIR}/ntagentConfig.cmake"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/ntagentTargets.cmake\")\n")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/ntagentConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/ntagentConfig.cmake"
  "${PROJECT_BINARY_DIR}/ntagentConfigVersion.cmake" DESTINATION lib/cmake/ntagent COMPONENT dev)

set(CPACK_GENERATOR ZIP)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};ntagent;Unspecified;/")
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

# The release's documents link only to what the zip holds. (python3 by
# name: the tests run in the sandbox, where the home folders, and a Python
# installed there, are hidden.)
if(NTAGENT_TESTS)
  add_test(NAME package.doc_links
    COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/check_doc_links.py ${_package_files})
endif()
