# The one piece of code that makes a wine prefix: scripts/wine-env.sh runs
# it for a missing prefix, the e2e set-up (tests/e2e/e2e_setup.cmake) before
# every test run.
#
#   cmake -DPREFIX=DIR -DARCH=win32|win64 -P cmake/WinePrefix.cmake
#
# The prefix must lie under the repository's build/ folder.
# A missing prefix is made with the architecture ARCH; an existing one of
# the other architecture is an error, never a silent change of what the
# tests cover. wineboot runs with its standard streams on /dev/null (wine's
# service processes inherit them), inside the sandbox, which waits for the
# prefix's wine server to end, so the prefix's set-up is complete when this
# returns: the sandbox's processes end with it.

# Every wine program runs inside the project's sandbox (scripts/sandbox.sh),
# the ones that make a prefix too.
get_filename_component(NTAGENT_SANDBOX "${CMAKE_CURRENT_LIST_DIR}/../scripts/sandbox.sh" ABSOLUTE)
get_filename_component(NTAGENT_BUILD_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build" ABSOLUTE)

# Replaces every link under the prefix's drive_c that leads out of the
# prefix (wine links the user's shell folders, Desktop, Documents,
# AppData/.../Templates and more, to the home folder) with an empty folder,
# at any depth; then fails if one is left. A link is removed as a link:
# nothing it points at is touched.
function(_ntagent_links_out prefix out)
  file(REAL_PATH "${prefix}" real_prefix)
  # find(1) lists links without following them (a link to the home folder
  # must not be walked into).
  execute_process(COMMAND find "${prefix}/drive_c" -type l
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list the links under ${prefix}/drive_c")
  endif()
  string(REPLACE "\n" ";" found "${found}")
  set(leaving)
  foreach(link IN LISTS found)
    file(REAL_PATH "${link}" target)
    string(FIND "${target}/" "${real_prefix}/" at)
    if(NOT at EQUAL 0)
      list(APPEND leaving "${link}")
    endif()
  endforeach()
  set(${out} "${leaving}" PARENT_SCOPE)
endfunction()

function(ntagent_seal_wine_prefix prefix)
  _ntagent_links_out("${prefix}" leaving)
  foreach(link IN LISTS leaving)
    file(REMOVE "${link}")
    file(MAKE_DIRECTORY "${link}")
  endforeach()
  _ntagent_links_out("${prefix}" leaving)
  if(leaving)
    message(FATAL_ERROR "links under ${prefix}/drive_c still lead out of it: ${leaving}")
  endif()
endfunction()

function(ntagent_ready_wine_prefix prefix arch)
  set(quiet INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  find_program(WINESERVER wineserver REQUIRED)
  find_program(WINEBOOT wineboot REQUIRED)
  if(NOT arch MATCHES "^win(32|64)$")
    message(FATAL_ERROR "ARCH must be win32 or win64, not '${arch}'")
  endif()
  set(build "${NTAGENT_BUILD_ROOT}")
  string(FIND "${prefix}/" "${build}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${prefix} is not one of the project's prefixes under ${build}: "
      "the tests use only their own")
  endif()
  set(ENV{WINEPREFIX} "${prefix}")
  set(ENV{WINEDEBUG} "-all")
  if(EXISTS "${prefix}/system.reg")
    file(STRINGS "${prefix}/system.reg" arch_line REGEX "^#arch=")
    if(NOT arch_line STREQUAL "#arch=${arch}")
      message(FATAL_ERROR "${prefix} is a '${arch_line}' prefix, not ${arch}: remove it or point "
        "the tests at another prefix")
    endif()
  else()
    message(NOTICE "creating ${arch} wine prefix ${prefix}")
    set(ENV{WINEARCH} ${arch})
  endif()
  # wine will not make a prefix whose parent folder is missing.
  get_filename_component(parent "${prefix}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  # One sandbox for the whole making: its processes end with it, so it waits
  # for the wine server (and the prefix's set-up under it) to finish.
  execute_process(COMMAND bash ${NTAGENT_SANDBOX} bash -c
    "\"$1\" && \"$2\" -w" _ ${WINEBOOT} ${WINESERVER} ${quiet} RESULT_VARIABLE rc)
  if(NOT IS_DIRECTORY "${prefix}/dosdevices")
    message(FATAL_ERROR "no wine prefix at ${prefix} (wineboot: ${rc})")
  endif()
  if(arch STREQUAL "win64" AND NOT IS_DIRECTORY "${prefix}/drive_c/windows/syswow64")
    message(FATAL_ERROR "${prefix} has no 64-bit Windows: is wine64 installed?")
  endif()
  ntagent_seal_wine_prefix("${prefix}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ntagent_ready_wine_prefix("${PREFIX}" "${ARCH}")
endif()
