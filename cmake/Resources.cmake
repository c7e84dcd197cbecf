# The Windows resources every shipped program carries: a version resource
# (product name, file description, file and product version from project())
# and the application manifest.
#
#   ntagent_add_resources(<target> "<file description>" [<file name without .exe>] [UTF8])
#
# The file name defaults to the target's. UTF8 gives the program the UTF-8
# agent's manifest: res/app.manifest with the setting that makes UTF-8 the
# process's code page (Windows 10 version 1903 and later), so every ...A call
# takes its texts as UTF-8. The resource script is compiled in an object
# library of its own, so the target's C++ options never reach windres.
function(ntagent_add_resources target description)
  set(NTAGENT_RC_NAME "${target}")
  set(utf8 OFF)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "UTF8")
      set(utf8 ON)
    else()
      set(NTAGENT_RC_NAME "${arg}")
    endif()
  endforeach()
  set(NTAGENT_RC_DESCRIPTION "${description}")
  set(NTAGENT_RC_MANIFEST "${PROJECT_SOURCE_DIR}/res/app.manifest")
  if(utf8)
    set(NTAGENT_RC_MANIFEST "${PROJECT_BINARY_DIR}/res/app-utf8.manifest")
    ntagent_utf8_manifest("${NTAGENT_RC_MANIFEST}")
  endif()
  set(rc "${PROJECT_BINARY_DIR}/res/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/res/version.rc.in" "${rc}" @ONLY)
  add_library(${target}_resources OBJECT "${rc}")
  # windres reads the manifest itself; CMake cannot see that dependency.
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${NTAGENT_RC_MANIFEST}")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_resources>)
endfunction()

# The UTF-8 agent's manifest, written to <file>: the ANSI one with one more
# element, so the two cannot drift apart.
function(ntagent_utf8_manifest file)
  set(source "${PROJECT_SOURCE_DIR}/res/app.manifest")
  file(READ "${source}" manifest)
  set(settings [=[
 <application xmlns="urn:schemas-microsoft-com:asm.v3">
  <windowsSettings>
   <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
  </windowsSettings>
 </application>
</assembly>]=])
  string(FIND "${manifest}" "</assembly>" end)
  if(end LESS 0)
    message(FATAL_ERROR "${source} has no </assembly>")
  endif()
  string(SUBSTRING "${manifest}" 0 ${end} head)
  # Written only when it changes, so the resources are not rebuilt each time.
  file(CONFIGURE OUTPUT "${file}" CONTENT "${head}${settings}\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()
