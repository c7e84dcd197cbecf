# Writes the C++ code block that a document holds between the lines
# "<!-- NAME: begin" and "<!-- NAME: end" into OUTPUT, so the build compiles
# what the document shows.
#
#   cmake -DDOC=FILE.md -DNAME=NAME -DOUTPUT=FILE.cpp -P cmake/ExtractExample.cmake
file(READ "${DOC}" text)
string(FIND "${text}" "<!-- ${NAME}: begin" begin)
string(FIND "${text}" "<!-- ${NAME}: end" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${DOC} has no block marked ${NAME}")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} block)
string(FIND "${block}" "```cpp\n" open)
string(FIND "${block}" "\n```" close REVERSE)
if(open EQUAL -1 OR close EQUAL -1 OR close LESS open)
  message(FATAL_ERROR "the block marked ${NAME} in ${DOC} holds no ```cpp code")
endif()
math(EXPR from "${open} + 7")
math(EXPR length "${close} + 1 - ${from}")
string(SUBSTRING "${block}" ${from} ${length} code)
file(WRITE "${OUTPUT}" "// From ${DOC}, the block marked ${NAME}.\n${code}")
