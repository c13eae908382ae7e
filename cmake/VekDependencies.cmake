# Outside libraries. Each is found once here; folders link the imported targets.

# RapidJSON is header-only.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h)
if(RAPIDJSON_INCLUDE_DIR)
  add_library(vek_rapidjson INTERFACE)
  target_include_directories(vek_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
endif()

# KissFFT (float build), the engine behind the Ne10 stand-in.
find_path(KISSFFT_INCLUDE_DIR kiss_fft.h PATH_SUFFIXES kissfft)
find_library(KISSFFT_LIBRARY NAMES kissfft-float kissfft)
if(KISSFFT_INCLUDE_DIR AND KISSFFT_LIBRARY)
  add_library(vek_kissfft INTERFACE)
  target_include_directories(vek_kissfft SYSTEM INTERFACE ${KISSFFT_INCLUDE_DIR})
  target_link_libraries(vek_kissfft INTERFACE ${KISSFFT_LIBRARY})
  target_compile_definitions(vek_kissfft INTERFACE kiss_fft_scalar=float)
endif()

# libavutil's transforms (LGPL, linked as a shared library), where installed, serve the Ne10
# stand-in for the sizes they handle; VEK_FFT_AVTX=OFF keeps the stand-in on KissFFT alone.
option(VEK_FFT_AVTX "Ne10 stand-in on libavutil's transforms where installed" ON)
set(VEK_HAVE_AVTX OFF)
if(VEK_FFT_AVTX)
  find_path(AVUTIL_INCLUDE_DIR libavutil/tx.h)
  find_library(AVUTIL_LIBRARY NAMES avutil)
  if(AVUTIL_INCLUDE_DIR AND AVUTIL_LIBRARY)
    # libavutil 57 (the first whose complex transforms have SIMD code on x86 and ARM) is known by
    # the real-input transforms it brought.
    file(STRINGS ${AVUTIL_INCLUDE_DIR}/libavutil/tx.h VEK_AVTX_RDFT REGEX "AV_TX_FLOAT_RDFT")
    if(VEK_AVTX_RDFT)
      set(VEK_HAVE_AVTX ON)
      add_library(vek_avutil INTERFACE)
      target_include_directories(vek_avutil SYSTEM INTERFACE ${AVUTIL_INCLUDE_DIR})
      target_link_libraries(vek_avutil INTERFACE ${AVUTIL_LIBRARY})
    endif()
  endif()
endif()
message(STATUS "FFT stand-in on libavutil's transforms: ${VEK_HAVE_AVTX}")

# A real Ne10, where one is installed, replaces the stand-in.
find_path(NE10_INCLUDE_DIR NE10.h PATH_SUFFIXES ne10 Ne10)
find_library(NE10_LIBRARY NAMES NE10 ne10)
if(NE10_INCLUDE_DIR AND NE10_LIBRARY)
  set(VEK_HAVE_NE10 ON)
else()
  set(VEK_HAVE_NE10 OFF)
endif()

find_package(Threads REQUIRED)
