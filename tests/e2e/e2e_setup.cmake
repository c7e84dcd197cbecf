# Readies wine for the end-to-end tests.
#
# 1. Makes or checks the prefix and starts its wine server, with the
#    architecture ARCH (win32 or win64): see cmake/WinePrefix.cmake.
# 2. Maps a free drive letter of the wine prefix to TARGET_DIR (a dosdevices
#    link) and writes the letter to LETTER_FILE, so the tests have a second
#    drive. A letter already linked to TARGET_DIR is reused; letters in use
#    for anything else are left alone.
#
#   cmake -DTARGET_DIR=... -DLETTER_FILE=... -DARCH=win32|win64 -P e2e_setup.cmake
# The test's environment names the project's prefix; there is no default.
if(NOT DEFINED ENV{WINEPREFIX} OR "$ENV{WINEPREFIX}" STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set: the e2e set-up uses only the project's prefixes")
endif()
set(prefix "$ENV{WINEPREFIX}")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/WinePrefix.cmake)
ntagent_ready_wine_prefix("${prefix}" "${ARCH}")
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
