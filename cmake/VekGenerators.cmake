# The build-time generators (tools/) run on the machine that builds, so they are built first as a
# project of their own for that machine (tools/CMakeLists.txt, ExternalProject) and imported here as
# the executables vek_hrtfgen, vek_decorrgen and vek_reverbgen. They never carry the sanitizers or
# the fuzzing instrumentation of a test build, and a cross build still builds them with the build
# machine's compilers: VEK_HOST_C_COMPILER and VEK_HOST_CXX_COMPILER (cc and c++ by default).
include(ExternalProject)

if(CMAKE_CROSSCOMPILING)
  set(VEK_HOST_C_COMPILER cc CACHE STRING "C compiler of the build machine, for the build-time generators")
  set(VEK_HOST_CXX_COMPILER c++ CACHE STRING "C++ compiler of the build machine, for the build-time generators")
  set(_vek_host_c ${VEK_HOST_C_COMPILER})
  set(_vek_host_cxx ${VEK_HOST_CXX_COMPILER})
else()
  set(_vek_host_c ${CMAKE_C_COMPILER})
  set(_vek_host_cxx ${CMAKE_CXX_COMPILER})
endif()

set(VEK_GENERATOR_DIR ${CMAKE_BINARY_DIR}/generators)
set(_vek_generators hrtfgen decorrgen reverbgen)
set(_vek_generator_files)
foreach(g IN LISTS _vek_generators)
  list(APPEND _vek_generator_files ${VEK_GENERATOR_DIR}/${g}/vek_${g})
endforeach()

set(_vek_host_args
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${_vek_host_c}
  -DCMAKE_CXX_COMPILER=${_vek_host_cxx})
if(DEFINED VEK_FFT_AVTX)
  list(APPEND _vek_host_args -DVEK_FFT_AVTX=${VEK_FFT_AVTX})
endif()
foreach(v CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${v})
    list(APPEND _vek_host_args -D${v}=${${v}})
  endif()
endforeach()

# BUILD_ALWAYS: the sub-build is asked on every build and rebuilds only what changed in tools/ or
# in the sources the generators share with the libraries.
ExternalProject_Add(vek_generators
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
  BINARY_DIR ${VEK_GENERATOR_DIR}
  CMAKE_ARGS ${_vek_host_args}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_vek_generator_files})

foreach(g IN LISTS _vek_generators)
  add_executable(vek_${g} IMPORTED GLOBAL)
  set_target_properties(vek_${g} PROPERTIES IMPORTED_LOCATION ${VEK_GENERATOR_DIR}/${g}/vek_${g})
endforeach()

# vek_generate(<target> GENERATOR <executable> [INPUTS <files...>] OUTPUTS <files...> COMMENT <text>):
# the generator writes OUTPUTS at build time, called with the INPUTS then the OUTPUTS as arguments,
# under the custom target <target>; a library that compiles an output depends on that target, so
# the command never runs twice in parallel. Every run is recorded (global property
# VEK_GENERATOR_RUNS), so that a test can run it again elsewhere and compare.
function(vek_generate target)
  cmake_parse_arguments(G "" "GENERATOR;COMMENT" "INPUTS;OUTPUTS" ${ARGN})
  set(dirs)
  foreach(out IN LISTS G_OUTPUTS)
    get_filename_component(dir ${out} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  add_custom_command(
    OUTPUT ${G_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dirs}
    COMMAND $<TARGET_FILE:${G_GENERATOR}> ${G_INPUTS} ${G_OUTPUTS}
    DEPENDS $<TARGET_FILE:${G_GENERATOR}> ${G_INPUTS}
    COMMENT "${G_COMMENT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${G_OUTPUTS})
  add_dependencies(${target} vek_generators)
  string(REPLACE ";" "," inputs "${G_INPUTS}")
  string(REPLACE ";" "," outputs "${G_OUTPUTS}")
  set_property(GLOBAL APPEND PROPERTY VEK_GENERATOR_RUNS "${G_GENERATOR}|${inputs}|${outputs}")
endfunction()
