# Run by CPack after it has written the package: makes the zip reproducible
# (cmake/repack_zip.py).
# The interpreter the configure found, or one on PATH where that one cannot
# be seen (the project's sandbox hides the home folders).
set(_python "${CPACK_NTAGENT_PYTHON}")
if(NOT EXISTS "${_python}")
  find_program(_python_on_path NAMES python3 python REQUIRED)
  set(_python "${_python_on_path}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${_python}" "${CPACK_NTAGENT_SOURCE_DIR}/cmake/repack_zip.py"
      "${package}" "${CPACK_NTAGENT_SOURCE_DATE_EPOCH}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "repacking ${package} failed: ${result}")
  endif()
endforeach()
