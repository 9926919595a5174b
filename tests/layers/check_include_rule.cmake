cmake_minimum_required(VERSION 3.25)
# The wrong-way probe must fail for the one reason that the header is not on its include path;
# the right-way probe, built the same way, must succeed.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${RIGHT}
                RESULT_VARIABLE right_status OUTPUT_VARIABLE right_out ERROR_VARIABLE right_out)
if(NOT right_status EQUAL 0)
    message(FATAL_ERROR "the right-way probe ${RIGHT} does not build:\n${right_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${WRONG}
                RESULT_VARIABLE wrong_status OUTPUT_VARIABLE wrong_out ERROR_VARIABLE wrong_out)
if(wrong_status EQUAL 0)
    message(FATAL_ERROR "${WRONG} compiled: an include against the arrows got through")
endif()
string(FIND "${wrong_out}" "${MISSING}: No such file or directory" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${WRONG} failed, but not for the missing ${MISSING}:\n${wrong_out}")
endif()
