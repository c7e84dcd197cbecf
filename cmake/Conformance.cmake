# The conformance pack, ntagent-<version>-conformance.zip, made beside the
# release zip by every build (and so by the package target): the agents, the
# probe in both widths, the replay's driver and comparer, conformance.cmd,
# and every scenario a Windows machine can set up with what the simulated NT
# observed in its Windows modes (cmake/ConformancePack.cmake assembles it).
#
# The observations come from replay_sim, a native program: a sub-build of
# this project with the host compiler (build/<preset>/conformance-sim),
# without tests or sanitizers.
include(ExternalProject)

set(_sim_dir "${PROJECT_BINARY_DIR}/conformance-sim")
set(_replay_sim "${_sim_dir}/tests/replay/replay_sim")
ExternalProject_Add(conformance_sim
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${_sim_dir}"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DNTAGENT_TESTS=OFF
    -DNTAGENT_SANITIZE=
    -DNTAGENT_REPLAY_SIM=ON
  # The sub-build tracks its own sources.
  BUILD_ALWAYS ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target replay_sim
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${_replay_sim}")

# The scenarios: the fuzz target's seeds and learned inputs, then generated
# ones (the seed scripts/replay.sh uses).
file(GLOB _scenario_inputs CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/*" "${PROJECT_SOURCE_DIR}/tests/fuzz/learned/*")

set(_conformance_name "ntagent-${PROJECT_VERSION}-conformance")
set(_conformance_zip "${PROJECT_BINARY_DIR}/package/${_conformance_name}.zip")
# name in the zip = file in the tree
set(_conformance_files
  "ntagent.exe=$<TARGET_FILE:ntagent>"
  "ntagent64.exe=${NTAGENT_AGENT64_EXE}"
  "probe.exe=$<TARGET_FILE:probe>"
  "probe64.exe=${NTAGENT_PROBE64_EXE}"
  "replay_driver.exe=$<TARGET_FILE:replay_driver>"
  "replay_compare.exe=$<TARGET_FILE:replay_compare>"
  "conformance.cmd=${PROJECT_SOURCE_DIR}/tests/replay/pack/conformance.cmd"
  "README.txt=${PROJECT_SOURCE_DIR}/tests/replay/pack/README.txt")
add_custom_command(OUTPUT "${_conformance_zip}"
  COMMAND ${CMAKE_COMMAND}
    "-DNAME=${_conformance_name}"
    "-DZIP=${_conformance_zip}"
    "-DSTAGE=${PROJECT_BINARY_DIR}/conformance"
    "-DREPLAY_SIM=${_replay_sim}"
    "-DPYTHON=${Python3_EXECUTABLE}"
    "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DEPOCH=${NTAGENT_SOURCE_DATE_EPOCH}"
    "-DFILES=${_conformance_files}"
    -P "${PROJECT_SOURCE_DIR}/cmake/ConformancePack.cmake"
  DEPENDS conformance_sim "${_replay_sim}" ntagent ntagent64 "${NTAGENT_AGENT64_EXE}" probe
    probe64 "${NTAGENT_PROBE64_EXE}" replay_driver replay_compare ${_scenario_inputs}
    "${PROJECT_SOURCE_DIR}/tests/replay/generate.py"
    "${PROJECT_SOURCE_DIR}/tests/replay/pack/conformance.cmd"
    "${PROJECT_SOURCE_DIR}/tests/replay/pack/README.txt"
    "${PROJECT_SOURCE_DIR}/cmake/ConformancePack.cmake"
    "${PROJECT_SOURCE_DIR}/cmake/repack_zip.py"
  COMMENT "The conformance pack"
  VERBATIM)
add_custom_target(conformance_pack ALL DEPENDS "${_conformance_zip}")
