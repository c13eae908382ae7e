# Builds the two libraries under ThreadSanitizer in a tree of their own (clang, -O1, no debug
# information), builds log_threads against them and runs it.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=clang++ -DCC=clang -DJOBS=2 -P run_tsan.cmake
cmake_policy(VERSION 3.25)
set(flags "-fsanitize=thread -O1")
set(launcher)
if(DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=$ENV{CMAKE_CXX_COMPILER_LAUNCHER}
               -DCMAKE_C_COMPILER_LAUNCHER=$ENV{CMAKE_C_COMPILER_LAUNCHER})
endif()
if(NOT JOBS)
  set(JOBS 2)
endif()

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(LENGTH "${err}" n)
    if(n GREATER 20000)
      string(SUBSTRING "${err}" 0 20000 err)
    endif()
    message(FATAL_ERROR "${ARGN}\nfailed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(tree ${WORK_DIR}/tree)
run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -DCMAKE_BUILD_TYPE=Tsan -DCMAKE_CXX_COMPILER=${CXX}
            -DCMAKE_C_COMPILER=${CC} "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_C_FLAGS=${flags}"
            -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
            -DVEK_SANITIZE=OFF -DVEK_FUZZ=OFF -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_EXAMPLES=OFF -DVEK_BUILD_BENCH=OFF
            ${launcher})
run_checked(${CMAKE_COMMAND} --build ${tree} -j ${JOBS} --target vekaudioencoder vekaudiodecoder)

set(program ${WORK_DIR}/log_threads)
separate_arguments(cflags UNIX_COMMAND "${flags}")
run_checked(${CXX} -std=c++17 ${cflags} -I${SOURCE_DIR}/include ${SOURCE_DIR}/tests/threads/log_threads.cpp
            -o ${program} -L${tree} -lvekaudioencoder -lvekaudiodecoder -pthread -Wl,-rpath,${tree})
set(ENV{TSAN_OPTIONS} "halt_on_error=1:exitcode=66:report_signal_unsafe=0")
run_checked(${program} ${SOURCE_DIR}/tests/data/tuning_fixture.json)
message(STATUS "${out}")
