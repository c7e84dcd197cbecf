# The Windows resources every shipped program carries: a version resource
# (product name, file description, file and product version from project())
# and the application manifest.
#
#   ntagent_add_resources(<target> "<file description>" [<file name without .exe>])
#
# The file name defaults to the target's. The resource script is compiled in
# an object library of its own, so the target's C++ options never reach
# windres.
function(ntagent_add_resources target description)
  set(NTAGENT_RC_NAME "${target}")
  if(ARGC GREATER 2)
    set(NTAGENT_RC_NAME "${ARGV2}")
  endif()
  set(NTAGENT_RC_DESCRIPTION "${description}")
  set(NTAGENT_RC_MANIFEST "${PROJECT_SOURCE_DIR}/res/app.manifest")
  set(rc "${PROJECT_BINARY_DIR}/res/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/res/version.rc.in" "${rc}" @ONLY)
  add_library(${target}_resources OBJECT "${rc}")
  # windres reads the manifest itself; CMake cannot see that dependency.
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${NTAGENT_RC_MANIFEST}")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_resources>)
endfunction()
