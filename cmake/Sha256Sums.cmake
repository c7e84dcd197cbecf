# Writes OUTPUT in the format sha256sum -c reads: one "<hash>  <name>" line
# per file, in the order given. FILES is a list of name=path pairs.
#
#   cmake -DOUTPUT=... "-DFILES=name=path;..." -P Sha256Sums.cmake
set(text "")
foreach(pair IN LISTS FILES)
  string(FIND "${pair}" "=" split)
  string(SUBSTRING "${pair}" 0 ${split} name)
  math(EXPR split "${split} + 1")
  string(SUBSTRING "${pair}" ${split} -1 path)
  file(SHA256 "${path}" hash)
  string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
