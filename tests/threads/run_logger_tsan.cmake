# Builds logger_threads with the logging module alone under ThreadSanitizer and runs it: a few
# seconds, where the run of both libraries (run_tsan.cmake) builds them anew.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=clang++ -P run_logger_tsan.cmake
cmake_policy(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK_DIR})
set(program ${WORK_DIR}/logger_threads)
execute_process(COMMAND ${CXX} -std=c++17 -fsanitize=thread -O1 -g -Wall -Wextra -I${SOURCE_DIR}/include -I${SOURCE_DIR}/codec
                        ${SOURCE_DIR}/codec/logger.cpp ${SOURCE_DIR}/tests/threads/logger_threads.cpp
                        -o ${program} -pthread
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building logger_threads failed (${rc}):\n${err}")
endif()
set(ENV{TSAN_OPTIONS} "halt_on_error=1:exitcode=66")
execute_process(COMMAND ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "logger_threads failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")
