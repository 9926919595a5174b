string(TOLOWER "${PLA90100_SANITIZE}" _pla90100_sanitize)
if(_pla90100_sanitize MATCHES "^(on|address)$")
    set(PLA90100_SANITIZER address)
elseif(_pla90100_sanitize STREQUAL "thread")
    set(PLA90100_SANITIZER thread)
elseif(_pla90100_sanitize MATCHES "^(off|)$")
    set(PLA90100_SANITIZER "")
else()
    message(FATAL_ERROR "PLA90100_SANITIZE is OFF, ON, address or thread, not '${PLA90100_SANITIZE}'")
endif()

# The test executables whose code runs threads: the ThreadSanitizer build builds only these
# (target pla90100_threaded_tests) and labels their tests "threads".
if(PLA90100_SANITIZER STREQUAL "thread")
    add_custom_target(pla90100_threaded_tests)
endif()

# Compiler options shared by every target of the project, applied per target.
function(pla90100_target target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wno-missing-field-initializers)
    if(PLA90100_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(PLA90100_SANITIZER STREQUAL "address")
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    elseif(PLA90100_SANITIZER STREQUAL "thread")
        target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=thread)
    endif()
endfunction()

# A test executable: linked with GoogleTest, run offscreen, registered test by test with CTest.
# THREADS marks one whose code under test runs threads of its own; THREAD_TESTS (a GoogleTest
# filter) narrows the ThreadSanitizer pass to the tests of it that run them.
function(pla90100_test name)
    cmake_parse_arguments(ARG "THREADS" "THREAD_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    pla90100_target(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock pla90100_testsupport)
    # Where the sources and the build are, compiled in: list-valued test properties do not
    # survive gtest_discover_tests, so the tests do not rely on environment variables for this.
    target_compile_definitions(${name} PRIVATE
        PLA90100_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PLA90100_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # One label per executable: the first given (a list would not survive either).
    list(GET ARG_LABELS 0 label)
    set(filter)
    if(PLA90100_SANITIZER STREQUAL "thread")
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/tsan_clone.cpp)
        target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
        if(ARG_THREADS)
            set(label threads)
            add_dependencies(pla90100_threaded_tests ${name})
            if(ARG_THREAD_TESTS)
                set(filter TEST_FILTER ${ARG_THREAD_TESTS})
            endif()
        endif()
    endif()
    gtest_discover_tests(${name} ${filter}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${label}" TIMEOUT 300)
endfunction()

# Gives a room of src/ its own include root: a folder in the build tree that holds only this room
# (a link to src/ROOM), so `#include "ROOM/..."` works for the room and its dependants and an
# include against the arrows (a room that does not link ROOM) does not compile.
function(pla90100_room target room)
    set(root ${PROJECT_BINARY_DIR}/rooms/${target})
    get_filename_component(parent ${root}/${room} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${room} ${root}/${room} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
