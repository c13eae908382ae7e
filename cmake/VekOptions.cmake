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
  add_compile_options(${VEK_SANITIZER_FLAGS})
  add_link_options(${VEK_SANITIZER_FLAGS})
endif()

# vek_add_library(<target> <sources...>): a static library of one source folder. Its own folder
# and the public include/ folder are on its include path.
function(vek_add_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target}
    PUBLIC ${PROJECT_SOURCE_DIR}/include
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VEK_LIBRARY_TARGETS ${target})
endfunction()
