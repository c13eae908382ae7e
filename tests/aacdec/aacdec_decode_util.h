// Decoding whole AAC files with the decoder under test, the way a host does: the stream form of
// Init, then SeekSync and Decode per ADTS frame (or Decode per raw data block of ADIF), with the
// file padded by 15 zero bytes so that the last header is read.
#ifndef VEK_TESTS_AACDEC_AACDEC_DECODE_UTIL_H_
#define VEK_TESTS_AACDEC_AACDEC_DECODE_UTIL_H_

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "aacdec/aac_decoder.h"
#include "support/aac/aac_decode_check.h"

namespace aacdectest {

struct DecodedStream {
  int init_result = -1;
  unsigned long rate = 0;
  unsigned long channels = 0;
  int frames = 0;
  int failed_frames = 0;
  std::vector<int> errors;      // the error code of every failed frame
  std::vector<uint8_t> pcm;     // samples of the output type, interleaved, every frame
  int sample_bytes = 2;
};

// Decodes with a fresh decoder of the given output type (the shared test support's reading of a
// whole file); `prepare` runs on the decoder before Init.
template <typename Prepare>
DecodedStream DecodeFile(const std::vector<uint8_t>& file, int output_type, Prepare prepare) {
  aactest::OwnDecoded own = aactest::decodeOwnStream(file, output_type, prepare);
  DecodedStream out;
  out.init_result = own.initResult;
  out.rate = own.rate;
  out.channels = own.channels;
  out.frames = own.frames;
  out.failed_frames = own.failedFrames;
  out.errors = std::move(own.errors);
  out.pcm = std::move(own.pcm);
  out.sample_bytes = own.sampleBytes;
  return out;
}

inline DecodedStream DecodeFile(const std::vector<uint8_t>& file, int output_type) {
  return DecodeFile(file, output_type, [](IDecoder*) {});
}

// The decoded samples as numbers (int16, int32 or float by the output type).
inline std::vector<double> Samples(const DecodedStream& s, int output_type) {
  const size_t n = s.pcm.size() / s.sample_bytes;
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = s.pcm.data() + i * s.sample_bytes;
    if (output_type == 1) {
      int16_t x;
      std::memcpy(&x, p, 2);
      v[i] = x;
    } else if (output_type == 4) {
      float x;
      std::memcpy(&x, p, 4);
      v[i] = x;
    } else {
      int32_t x;
      std::memcpy(&x, p, 4);
      v[i] = x;
    }
  }
  return v;
}

}  // namespace aacdectest

#endif  // VEK_TESTS_AACDEC_AACDEC_DECODE_UTIL_H_
