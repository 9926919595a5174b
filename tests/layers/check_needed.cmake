cmake_minimum_required(VERSION 3.25)
# A program's dynamic dependencies (NEEDED) hold none of the forbidden libraries: the rules' tests
# run without the widget framework, QtWidgets or QtGui.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump ${PROGRAM}: ${errors}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${listing}")
if(NOT needed)
    message(FATAL_ERROR "${PROGRAM} lists no dynamic dependency: not the program meant")
endif()
foreach(entry IN LISTS needed)
    foreach(forbidden IN LISTS FORBIDDEN)
        if(entry MATCHES "${forbidden}")
            message(FATAL_ERROR "${PROGRAM} needs ${entry}")
        endif()
    endforeach()
endforeach()
