# Runs PROGRAM (a list: the program and its arguments) and compares its
# standard output with the file EXPECTED. LIBRARY_PATH, when given, is the
# program's LD_LIBRARY_PATH.
set(command ${PROGRAM})
if(DEFINED LIBRARY_PATH)
  set(command ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${LIBRARY_PATH} ${PROGRAM})
endif()
execute_process(COMMAND ${command} OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}:\n${output}")
endif()
