# Installs the build tree into a scratch prefix and builds a host program from that prefix alone:
# with find_package(vekaudio), and with pkg-config, each in both link orders of the two libraries,
# from the places of the tuning document and of the example host codec that the package and the
# pkg-config files name. All four programs must run without LD_LIBRARY_PATH (the pkg-config ones
# linked with pkg-config's flags alone) and print the same results, with a successful encoder
# init and each library's log lines in that library's logger only. The installed headers declare
# no logger registry (each library keeps its own).
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCXX=... -DFLAGS=... -P check_install.cmake
cmake_policy(VERSION 3.25)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(component IN ITEMS libraries examples)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install of ${component} failed: ${rc}")
  endif()
endforeach()
set(host ${prefix}/share/vekaudio/examples/host)
set(tuning ${prefix}/share/vekaudio/tuning_fixture.json)
foreach(file IN ITEMS lib/libvekaudioencoder.so.3 lib/libvekaudiodecoder.so.3 lib/cmake/vekaudio/vekaudioConfig.cmake
                      lib/pkgconfig/vekaudioencoder.pc lib/pkgconfig/vekaudiodecoder.pc
                      include/vekaudioencoder/vr_audio_encoder.h share/vekaudio/examples/host/aac_encoder_adapter.cpp
                      share/vekaudio/tuning_fixture.json)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
file(GLOB_RECURSE headers ${prefix}/include/*.h)
foreach(header IN LISTS headers)
  file(STRINGS ${header} registry REGEX "register_logger|unregister_logger|LoggerImpl|VEKLOG")
  if(registry)
    message(FATAL_ERROR "${header} declares a logger registry of its own: ${registry}")
  endif()
endforeach()

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# pkg-config, both orders, with the places its variables name. The host program's own object is
# built once, here, and linked by the find_package project as well.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
foreach(variable IN ITEMS tuningdocument hostexampledir)
  run_checked(pkg-config --variable=${variable} vekaudioencoder)
  string(STRIP "${out}" out)
  get_filename_component(${variable} "${out}" REALPATH)
endforeach()
if(NOT tuningdocument STREQUAL tuning OR NOT hostexampledir STREQUAL host)
  message(FATAL_ERROR "pkg-config names ${tuningdocument} and ${hostexampledir}, the install holds ${tuning} and ${host}")
endif()
run_checked(pkg-config --cflags vekaudioencoder vekaudiodecoder)
separate_arguments(cflags UNIX_COMMAND "${out}")
set(objects ${WORK_DIR}/consumer.o ${WORK_DIR}/aac_encoder_adapter.o)
run_checked(${CXX} -std=c++17 ${flags} ${cflags} -I${hostexampledir} -c ${SOURCE_DIR}/consumer/consumer.cpp
            -o ${WORK_DIR}/consumer.o)
run_checked(${CXX} -std=c++17 ${flags} ${cflags} -I${hostexampledir} -c ${hostexampledir}/aac_encoder_adapter.cpp
            -o ${WORK_DIR}/aac_encoder_adapter.o)
set(programs)
foreach(order IN ITEMS "vekaudioencoder;vekaudiodecoder" "vekaudiodecoder;vekaudioencoder")
  set(libs)
  foreach(lib IN LISTS order)
    run_checked(pkg-config --libs ${lib})
    separate_arguments(part UNIX_COMMAND "${out}")
    list(APPEND libs ${part})
  endforeach()
  list(GET order 0 first)
  set(program ${WORK_DIR}/pc_${first}_first)
  # Linked with what pkg-config gives alone: its Libs carry the run path of the libraries.
  run_checked(${CXX} ${flags} ${objects} -o ${program} ${libs})
  list(APPEND programs ${program})
endforeach()

# find_package, both orders: the example host codec compiled from the folder the package names.
run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/find -DCMAKE_PREFIX_PATH=${prefix}
            -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
            -DCONSUMER_OBJECT=${WORK_DIR}/consumer.o)
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/find)
list(APPEND programs ${WORK_DIR}/find/consumer_encoder_first ${WORK_DIR}/find/consumer_decoder_first)
file(STRINGS ${WORK_DIR}/find/places.txt places)
if(NOT places STREQUAL "${tuning};${host}")
  message(FATAL_ERROR "the package names ${places}, the install holds ${tuning};${host}")
endif()

# What every program must print, each with what it means when it does not.
set(expected
  "init 0 frame 1024" "the encoder did not initialise"
  "decoder created 1" "no decoder"
  "loggers: encoder 1 0, decoder 1 0" "a library's log lines are not in that library's logger alone"
  "phone analysis 0, engine 0, block 0" "the processing engine did not run the phone analysis")
set(reference)
foreach(program IN LISTS programs)
  # As a user runs them, without a library path: each finds the libraries through its run path.
  run_checked(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program} ${tuning})
  set(pairs ${expected})
  while(pairs)
    list(POP_FRONT pairs pattern meaning)
    if(NOT out MATCHES "${pattern}")
      message(FATAL_ERROR "${program}: ${meaning}:\n${out}")
    endif()
  endwhile()
  if(NOT reference)
    set(reference "${out}")
  elseif(NOT out STREQUAL reference)
    message(FATAL_ERROR "${program} gives other results than the first program:\n${out}\nagainst\n${reference}")
  endif()
endforeach()
message(STATUS "four consumers agree:\n${reference}")
