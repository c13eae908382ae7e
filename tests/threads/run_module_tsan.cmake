# Builds a driver with the few library sources it drives under ThreadSanitizer and runs it: a few
# seconds, where the run of both libraries (run_tsan.cmake) builds them anew.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=clang++ -DPROGRAM=NAME "-DSOURCES=a.cpp b.cpp"
#       "-DINCLUDES=dir1 dir2" -P run_module_tsan.cmake
# (SOURCES and INCLUDES relative to SOURCE_DIR.)
cmake_policy(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK_DIR})
set(program ${WORK_DIR}/${PROGRAM})
separate_arguments(sources UNIX_COMMAND "${SOURCES}")
separate_arguments(includes UNIX_COMMAND "${INCLUDES}")
list(TRANSFORM sources PREPEND ${SOURCE_DIR}/)
list(TRANSFORM includes PREPEND -I${SOURCE_DIR}/)
execute_process(COMMAND ${CXX} -std=c++17 -fsanitize=thread -O1 -g -Wall -Wextra ${includes} ${sources}
                        -o ${program} -pthread
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${PROGRAM} failed (${rc}):\n${err}")
endif()
set(ENV{TSAN_OPTIONS} "halt_on_error=1:exitcode=66")
execute_process(COMMAND ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")
