# The one piece of code that makes a wine prefix: scripts/wine-env.sh runs
# it for a missing prefix, the e2e set-up (tests/e2e/e2e_setup.cmake) before
# every test run.
#
#   cmake -DPREFIX=DIR -DARCH=win32|win64 -P cmake/WinePrefix.cmake
#
# A missing prefix is made with the architecture ARCH; an existing one of
# the other architecture is an error, never a silent change of what the
# tests cover. The prefix's wine server is started first, with its standard
# streams on /dev/null: wine starts the server and its service processes on
# first need from whichever program needs them, and they inherit that
# program's streams (started from a test, they would hold CTest's output
# pipe open until the test timed out). The server stays up a minute after
# its last program ends, so the programs that follow find it running.

function(ntagent_ready_wine_prefix prefix arch)
  set(quiet INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  find_program(WINESERVER wineserver REQUIRED)
  find_program(WINEBOOT wineboot REQUIRED)
  if(NOT arch MATCHES "^win(32|64)$")
    message(FATAL_ERROR "ARCH must be win32 or win64, not '${arch}'")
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
  execute_process(COMMAND ${WINESERVER} -p60 ${quiet})
  execute_process(COMMAND ${WINEBOOT} ${quiet} RESULT_VARIABLE rc)
  if(NOT IS_DIRECTORY "${prefix}/dosdevices")
    message(FATAL_ERROR "no wine prefix at ${prefix} (wineboot: ${rc})")
  endif()
  if(arch STREQUAL "win64" AND NOT IS_DIRECTORY "${prefix}/drive_c/windows/syswow64")
    message(FATAL_ERROR "${prefix} has no 64-bit Windows: is wine64 installed?")
  endif()
  # Wine links the user's shell folders (Desktop, Documents, ...) to the
  # Unix home folder, so a test that removes files under C:\ could reach
  # $HOME through them. The prefix gets folders of its own instead.
  file(GLOB shell_folders LIST_DIRECTORIES true "${prefix}/drive_c/users/*/*")
  foreach(folder IN LISTS shell_folders)
    if(IS_SYMLINK "${folder}")
      file(REMOVE "${folder}")
      file(MAKE_DIRECTORY "${folder}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ntagent_ready_wine_prefix("${PREFIX}" "${ARCH}")
endif()
