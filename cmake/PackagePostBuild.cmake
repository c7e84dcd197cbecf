# Run by CPack after it has written the package: makes the zip reproducible
# (cmake/repack_zip.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${CPACK_NTAGENT_PYTHON}" "${CPACK_NTAGENT_SOURCE_DIR}/cmake/repack_zip.py"
      "${package}" "${CPACK_NTAGENT_SOURCE_DATE_EPOCH}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "repacking ${package} failed: ${result}")
  endif()
endforeach()
