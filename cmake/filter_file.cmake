# cmake -DPROGRAM=... -DIN=... -DOUT=... -P filter_file.cmake
# Runs PROGRAM with IN as its standard input and OUT as its standard output.
execute_process(COMMAND ${PROGRAM} INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${PROGRAM} < ${IN} failed: ${status}")
endif()
