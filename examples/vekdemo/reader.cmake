# vekdemo's reader of coded AAC streams (CodedReader: MP4 and other containers through libavformat,
# ADTS through the splitter), which the decode commands read their input with. The program, the
# container fuzz target and its replay test compile these sources, each with its own options (the
# fuzz target with the fuzzing instrumentation the program leaves out).
set(VEKDEMO_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VEKDEMO_READER_SOURCES
    ${VEKDEMO_DIR}/mp4_reader.cpp ${VEKDEMO_DIR}/av_reader.cpp ${VEKDEMO_DIR}/mp4_boxes.cpp
    ${VEKDEMO_DIR}/mp4_scan.cpp ${VEKDEMO_DIR}/patched_file.cpp ${VEKDEMO_DIR}/matroska_scan.cpp
    ${VEKDEMO_DIR}/frame_clock.cpp ${VEKDEMO_DIR}/adts_stream.cpp ${VEKDEMO_DIR}/libav.cpp)

# vekdemo_add_reader(<target>): the reader's sources with the program's common code they call
# (command.cpp) and the report the commands lay out and count its items by (decode_report.cpp), and
# what they need.
function(vekdemo_add_reader target)
  target_sources(${target} PRIVATE ${VEKDEMO_READER_SOURCES} ${VEKDEMO_DIR}/command.cpp
                 ${VEKDEMO_DIR}/decode_report.cpp)
  target_include_directories(${target} PRIVATE ${VEKDEMO_DIR})
  target_compile_definitions(${target} PRIVATE
    VEKDEMO_BUNDLED_TUNING="${PROJECT_SOURCE_DIR}/tests/data/tuning_fixture.json")
  target_link_libraries(${target} PRIVATE vek_decoder vek_encoder vek_aacdec vek_codec vek_tuning)
  vekdemo_use_libav(${target})
endfunction()

# vekdemo_use_libav(<target>): libavformat's and libavcodec's headers (the program loads the two
# libraries when a command first needs them, libav.cpp, so it takes only their headers) and
# libavutil, linked as usual.
function(vekdemo_use_libav target)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(VEKDEMO_AVFORMAT QUIET libavformat libavcodec)
    pkg_check_modules(VEKDEMO_AVUTIL QUIET IMPORTED_TARGET libavutil)
  endif()
  if(VEKDEMO_AVFORMAT_FOUND AND TARGET PkgConfig::VEKDEMO_AVUTIL)
    target_include_directories(${target} SYSTEM PRIVATE ${VEKDEMO_AVFORMAT_INCLUDE_DIRS})
    target_link_libraries(${target} PRIVATE PkgConfig::VEKDEMO_AVUTIL)
  else()
    find_path(VEKDEMO_AVFORMAT_INCLUDE_DIR libavformat/avformat.h REQUIRED)
    find_library(VEKDEMO_AVUTIL_LIBRARY avutil REQUIRED)
    target_include_directories(${target} SYSTEM PRIVATE ${VEKDEMO_AVFORMAT_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${VEKDEMO_AVUTIL_LIBRARY})
  endif()
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
