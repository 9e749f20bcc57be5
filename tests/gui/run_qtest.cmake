# Runs one QtTest program under the cross build's emulator (Wine) with its
# log written to a file, then prints the log: under Wine, QtTest's output
# would otherwise go to the debugger channel only.
#   cmake -DEMULATOR=wine -DPROGRAM=x.exe -DLOG=x.log -P run_qtest.cmake
file(REMOVE ${LOG})
# Drive Z: is the build machine's root.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} -o Z:${LOG},txt RESULT_VARIABLE status)
if(EXISTS ${LOG})
  file(READ ${LOG} log)
  message("${log}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${status}")
endif()
