# Compiler flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
# The last -O wins: Release stays at -O3, the test build (RelWithDebInfo) at -O2. No fused
# multiply-add contraction anywhere, so that every target rounds alike; no -march (portable baseline).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-O3)
elseif(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  add_compile_options(-O2)
endif()
add_compile_options(-ffp-contract=off)

if(VEK_SANITIZE)
  set(VEK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Code the sanitizers leave alone: the system RapidJSON headers (see the list for why).
    list(APPEND VEK_SANITIZER_FLAGS -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/tests/fuzz/sanitizer_ignore.txt)
  endif()
  add_compile_options(${VEK_SANITIZER_FLAGS})
  add_link_options(${VEK_SANITIZER_FLAGS})
  # The sanitizer build links about a hundred large programs with full debug information; with
  # clang, lld (where it is installed) links each in a third of the default linker's time.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    find_program(VEK_LLD ld.lld)
    if(VEK_LLD)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
endif()

# Shared libraries are linked with every symbol resolved (VEK_NO_UNDEFINED in their link options),
# except under clang's sanitizers: their runtime lives in the executable, not in a library a shared
# object could name.
set(VEK_NO_UNDEFINED -Wl,--no-undefined)
if(VEK_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VEK_NO_UNDEFINED)
endif()

# The fuzz targets link the same objects as the tests: with VEK_FUZZ every source is compiled with
# libFuzzer's coverage instrumentation (clang only); the targets add libFuzzer's main when linked.
# The test programs and the examples, which no fuzz target links, leave it out
# (vek_without_fuzz_coverage): it would only slow their compiling and running.
set(VEK_FUZZ_COVERAGE)
if(VEK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VEK_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  set(VEK_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
  add_compile_options(${VEK_FUZZ_COVERAGE})
endif()

# vek_without_fuzz_coverage([targets...]): compiles the targets without the fuzzing
# instrumentation; without targets, every target defined from here on in this folder and below.
function(vek_without_fuzz_coverage)
  if(NOT VEK_FUZZ_COVERAGE)
    return()
  endif()
  if(ARGN)
    foreach(target IN LISTS ARGN)
      get_target_property(options ${target} COMPILE_OPTIONS)
      list(REMOVE_ITEM options ${VEK_FUZZ_COVERAGE})
      set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
    endforeach()
  else()
    get_directory_property(options COMPILE_OPTIONS)
    list(REMOVE_ITEM options ${VEK_FUZZ_COVERAGE})
    set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${options})
  endif()
endfunction()

# The build-time generators and vek_generate, which runs them.
include(${CMAKE_CURRENT_LIST_DIR}/VekGenerators.cmake)

# vek_generated_source(<target> <output> <generator> <comment>): vek_generate of a generator that
# takes one argument, the output path.
function(vek_generated_source target output generator comment)
  vek_generate(${target} GENERATOR ${generator} OUTPUTS ${output} COMMENT "${comment}")
endfunction()

# vek_add_library(<target> <sources...>): a static library of one source folder. Its own folder
# and the public include/ folder are on its include path.
function(vek_add_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target}
    PUBLIC ${PROJECT_SOURCE_DIR}/include
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VEK_LIBRARY_TARGETS ${target})
endfunction()
