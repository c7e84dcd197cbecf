# Readies wine for the end-to-end tests.
#
# 1. Starts the wine server and its service processes with their standard
#    streams on /dev/null. Wine starts them on first need from whichever
#    program needs them, and they inherit that program's streams: started
#    from a test, they would hold CTest's output pipe open, and CTest would
#    wait for it until the test timed out. The server stays up for a while
#    after the last program ends, so the tests that follow find them running.
#    A missing prefix is made with the architecture ARCH (win32 or win64); an
#    existing one of the other architecture is an error, never a silent
#    change of what the tests cover.
# 2. Maps a free drive letter of the wine prefix to TARGET_DIR (a dosdevices
#    link) and writes the letter to LETTER_FILE, so the tests have a second
#    drive. A letter already linked to TARGET_DIR is reused; letters in use
#    for anything else are left alone.
#
#   cmake -DTARGET_DIR=... -DLETTER_FILE=... -DARCH=win32|win64 -P e2e_setup.cmake
if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
  set(prefix "$ENV{WINEPREFIX}")
else()
  set(prefix "$ENV{HOME}/.wine")
endif()
set(quiet INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
find_program(WINESERVER wineserver REQUIRED)
find_program(WINEBOOT wineboot REQUIRED)
if(NOT ARCH MATCHES "^win(32|64)$")
  message(FATAL_ERROR "ARCH must be win32 or win64, not '${ARCH}'")
endif()
if(EXISTS "${prefix}/system.reg")
  file(STRINGS "${prefix}/system.reg" arch_line REGEX "^#arch=")
  if(NOT arch_line STREQUAL "#arch=${ARCH}")
    message(FATAL_ERROR "${prefix} is a '${arch_line}' prefix, not ${ARCH}: remove it or point "
      "the tests at another prefix")
  endif()
else()
  set(ENV{WINEARCH} ${ARCH})
endif()
execute_process(COMMAND ${WINESERVER} -p60 ${quiet})
execute_process(COMMAND ${WINEBOOT} ${quiet} RESULT_VARIABLE rc)
if(NOT IS_DIRECTORY "${prefix}/dosdevices")
  message(FATAL_ERROR "no wine prefix at ${prefix} (wineboot: ${rc})")
endif()
if(ARCH STREQUAL "win64" AND NOT IS_DIRECTORY "${prefix}/drive_c/windows/syswow64")
  message(FATAL_ERROR "${prefix} has no 64-bit Windows: is wine64 installed?")
endif()
file(MAKE_DIRECTORY "${TARGET_DIR}")
foreach(letter d e f g h i j k l m n o p q r s t u v w x y)
  set(link "${prefix}/dosdevices/${letter}:")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" dest)
    if(NOT dest STREQUAL TARGET_DIR)
      continue()
    endif()
  elseif(EXISTS "${link}")
    continue()
  else()
    file(CREATE_LINK "${TARGET_DIR}" "${link}" SYMBOLIC)
  endif()
  string(TOUPPER "${letter}" upper)
  file(WRITE "${LETTER_FILE}" "${upper}")
  message(STATUS "drive ${upper}: is ${TARGET_DIR}")
  return()
endforeach()
message(FATAL_ERROR "no free drive letter in ${prefix}/dosdevices")
