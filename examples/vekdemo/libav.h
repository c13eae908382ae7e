// libavformat and libavcodec, loaded the first time a command reads or writes an MP4 file. Only
// those commands need them, and they bring in well over a hundred shared libraries, which every
// other command (help, the WAV renderers, ADTS in and out) would otherwise load at start. libavutil
// is linked as usual.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vekdemo {

// X(library, function) for every function taken from the two libraries.
#define VEKDEMO_LIBAV_FUNCTIONS(X)                 \
  X(avcodec, av_packet_alloc)                      \
  X(avcodec, av_packet_free)                       \
  X(avcodec, av_packet_unref)                      \
  X(avcodec, av_new_packet)                        \
  X(avcodec, av_packet_get_side_data)              \
  X(avformat, avformat_alloc_output_context2)      \
  X(avformat, avformat_new_stream)                 \
  X(avformat, avformat_free_context)               \
  X(avformat, avformat_write_header)               \
  X(avformat, av_write_frame)                      \
  X(avformat, av_write_trailer)                    \
  X(avformat, avio_alloc_context)                  \
  X(avformat, avio_context_free)                   \
  X(avformat, avio_flush)                          \
  X(avformat, avformat_alloc_context)              \
  X(avformat, av_find_input_format)                \
  X(avformat, avformat_open_input)                 \
  X(avformat, avformat_find_stream_info)           \
  X(avformat, av_read_frame)                       \
  X(avformat, avformat_index_get_entries_count)    \
  X(avformat, avformat_index_get_entry)            \
  X(avformat, avio_size)                           \
  X(avformat, avformat_close_input)

struct LibAv {
#define VEKDEMO_LIBAV_MEMBER(library, name) decltype(&::name) name = nullptr;
  VEKDEMO_LIBAV_FUNCTIONS(VEKDEMO_LIBAV_MEMBER)
#undef VEKDEMO_LIBAV_MEMBER
};

// The functions, loaded on the first call (the libraries of the major versions this program was
// built against); null with the reason in error when they cannot be loaded.
const LibAv* LoadLibAv(std::string& error);

}  // namespace vekdemo
