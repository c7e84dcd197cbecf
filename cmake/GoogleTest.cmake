# GoogleTest, built from the sources Debian installs (package googletest),
# once for the whole tree: natively for the unit tests, for Windows for the
# e2e tests.
set(GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The MinGW runtime here has no std::mutex; gtest_custom supplies the one
  # piece of GoogleTest that needs it through GoogleTest's own hook.
  target_include_directories(gtest BEFORE PUBLIC ${PROJECT_SOURCE_DIR}/tests/e2e/gtest_custom)
endif()
include(GoogleTest)
