cmake_minimum_required(VERSION 3.25)
# The package's dynamic symbol table holds exactly what a host looks up; the host libraries export
# their API and keep their internals (the Qt presenter makers, the statically linked rooms) inside.
function(defined_symbols library out)
    execute_process(COMMAND ${NM} -D --defined-only ${library}
                    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "nm ${library}: ${errors}")
    endif()
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(names)
    foreach(line IN LISTS lines)
        string(REGEX MATCH "([A-Za-z]) ([^ ]+)$" _ "${line}")
        set(type ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
        if(name MATCHES "^(__bss_start|_edata|_end)$")
            # The linker's own markers of the data segment, in every shared library.
        elseif(name MATCHES "^__odr_asan[.]")
            # AddressSanitizer's indicators beside exported globals.
        elseif(type MATCHES "^[VWvw]$" AND name MATCHES "^_Z(T[ISV])?N?K?[0-9]+Q")
            # Qt's own inline functions and type information where a build does not inline them
            # (Debug): weak copies of Qt's exported classes, not symbols of this library.
        else()
            list(APPEND names ${name})
        endif()
    endforeach()
    list(SORT names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

defined_symbols(${PACKAGE} package)
set(expected CriaRelListPraEquiSubsAut IniProc boIdCriado frmRelPratoEqui)
if(NOT package STREQUAL expected)
    message(FATAL_ERROR "the package exports\n  ${package}\ninstead of\n  ${expected}")
endif()

defined_symbols(${DATA} data)
foreach(wanted _ZN4host11HostContext7currentEv _Z8MensErroRK7QStringb _ZTI6EAbort)
    if(NOT wanted IN_LIST data)
        message(FATAL_ERROR "the data library does not export ${wanted}")
    endif()
endforeach()
# Each library keeps its internals inside: the Qt presenter makers (handed over by the widget
# framework's composition, not looked up) and the statically linked rooms.
foreach(library IN ITEMS DATA REPORT WIDGETS)
    defined_symbols(${${library}} symbols)
    foreach(symbol IN LISTS symbols)
        if(symbol MATCHES "makeQt|^_ZN8protocol|^_ZN3sql")
            message(FATAL_ERROR "${${library}} exports an internal symbol: ${symbol}")
        endif()
    endforeach()
endforeach()
