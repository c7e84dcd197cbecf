# Assembles the conformance pack (cmake/Conformance.cmake runs it):
#
#   cmake -DNAME=... -DZIP=... -DSTAGE=... -DREPLAY_SIM=... -DPYTHON=...
#         -DSOURCE_DIR=... -DEPOCH=... "-DFILES=name=path;..." -P ConformancePack.cmake
#
# Runs every scenario on the simulated NT in its Windows modes (POSIX delete
# semantics, the universal C runtime's reading of a handle block) and keeps
# the ones a Windows machine can set up: NNNN.setup and NNNN.sim in
# scenarios/, with their index. Where legacy delete semantics (older
# Windows, other file systems, wine) change what is observed, that
# observation is kept too (NNNN.legacy), for the comparer to recognise. Then
# the programs and conformance.cmd, SHA256SUMS over all of it, and the zip,
# whose entries carry one fixed time and name order (cmake/repack_zip.py).
set(work "${STAGE}/work")
set(pack "${STAGE}/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${work}/windows" "${work}/legacy" "${pack}/scenarios")

# The interpreter the configure found, or one on PATH where that one cannot
# be seen (the project's sandbox hides the home folders).
if(NOT EXISTS "${PYTHON}")
  find_program(_python_on_path NAMES python3 python REQUIRED)
  set(PYTHON "${_python_on_path}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${result}\n${out}")
  endif()
endfunction()

run("${PYTHON}" "${SOURCE_DIR}/tests/replay/generate.py" 120 19 "${work}/generated")
file(GLOB corpus "${SOURCE_DIR}/tests/fuzz/corpus/*")
file(GLOB learned "${SOURCE_DIR}/tests/fuzz/learned/*")
file(GLOB generated "${work}/generated/*")
set(inputs ${corpus} ${learned} ${generated})
run("${REPLAY_SIM}" --windows "${work}/windows" ${inputs})
run("${REPLAY_SIM}" "${work}/legacy" ${inputs})

file(STRINGS "${work}/windows/index" entries)
set(index "")
set(count 0)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([0-9]+) replay ")
    continue()
  endif()
  set(number "${CMAKE_MATCH_1}")
  string(APPEND index "${entry}\n")
  math(EXPR count "${count} + 1")
  file(COPY "${work}/windows/${number}.setup" "${work}/windows/${number}.sim"
    DESTINATION "${pack}/scenarios")
  if(EXISTS "${work}/legacy/${number}.sim")
    file(READ "${work}/windows/${number}.sim" windows)
    file(READ "${work}/legacy/${number}.sim" legacy)
    if(NOT windows STREQUAL legacy)
      file(WRITE "${pack}/scenarios/${number}.legacy" "${legacy}")
    endif()
  endif()
endforeach()
file(WRITE "${pack}/scenarios/index" "${index}")

# The programs, and the texts with Windows line ends.
foreach(pair IN LISTS FILES)
  string(FIND "${pair}" "=" split)
  string(SUBSTRING "${pair}" 0 ${split} name)
  math(EXPR split "${split} + 1")
  string(SUBSTRING "${pair}" ${split} -1 path)
  if(name MATCHES "\\.(cmd|txt)$")
    file(READ "${path}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${pack}/${name}" "${text}")
  else()
    configure_file("${path}" "${pack}/${name}" COPYONLY)
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE "${pack}" "${pack}/*")
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${pack}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${pack}/SHA256SUMS" "${sums}")

get_filename_component(zip_dir "${ZIP}" DIRECTORY)
file(MAKE_DIRECTORY "${zip_dir}")
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip "${NAME}"
  WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zipping ${NAME} failed: ${result}")
endif()
run("${PYTHON}" "${SOURCE_DIR}/cmake/repack_zip.py" "${ZIP}" "${EPOCH}")
message(STATUS "${ZIP}: ${count} scenarios")
