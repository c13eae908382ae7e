// Decoding whole AAC files with the decoder under test, the way a host does: the stream form of
// Init, then SeekSync and Decode per ADTS frame (or Decode per raw data block of ADIF), with the
// file padded by 15 zero bytes so that the last header is read.
#ifndef VEK_TESTS_AACDEC_AACDEC_DECODE_UTIL_H_
#define VEK_TESTS_AACDEC_AACDEC_DECODE_UTIL_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "aacdec/aac_decoder.h"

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

// Decodes with a fresh decoder of the given output type; `prepare` (may be null) runs on the
// decoder before Init.
template <typename Prepare>
DecodedStream DecodeFile(const std::vector<uint8_t>& file, int output_type, Prepare prepare) {
  DecodedStream out;
  out.sample_bytes = output_type == 1 ? 2 : 4;
  IDecoder* d = nullptr;
  if (AACCD_CreateDecoder(&d) != 0) return out;
  _DECODERCONF* conf = d->GetCurrentConfiguration();
  conf->output_type = output_type;
  prepare(d);
  std::vector<uint8_t> buf = file;
  buf.insert(buf.end(), 15, 0);
  const size_t size = file.size();
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
  out.init_result = d->Init(buf.data(), buf.size(), &consumed, &needed, &frame_bytes, &out.rate,
                            &out.channels, &frame_length, &sync);
  _DECODERFRAMEINFO info;
  const auto keep = [&](void* samples) {
    ++out.frames;
    if (info.error) {
      ++out.failed_frames;
      out.errors.push_back(info.error);
    }
    const uint8_t* p = static_cast<const uint8_t*>(samples);
    if (p) out.pcm.insert(out.pcm.end(), p, p + size_t(info.num_samples) * out.sample_bytes);
  };
  if (out.init_result > 0 || d->GetStreamType() == 0) {  // ADIF
    size_t pos = out.init_result > 0 ? size_t(out.init_result) : size;
    while (pos < size) {
      void* s = d->Decode(&info, buf.data() + pos, int(size - pos));
      keep(s);
      if (info.bytes_consumed <= 0) break;
      pos += size_t(info.bytes_consumed);
    }
  } else if (out.init_result == 0) {
    size_t pos = size_t(consumed);
    for (;;) {
      const int payload = d->GetADTSAACPayloadLength();
      const size_t avail = pos < size ? size - pos : 0;
      const size_t bytes = std::min(size_t(payload > 0 ? payload : 0), avail);
      keep(d->Decode(&info, buf.data() + pos, int(bytes)));
      pos += bytes;
      if (pos >= size) break;
      if (d->SeekSync(buf.data() + pos, buf.size() - pos, &consumed, &needed, &frame_bytes) != 0) {
        break;
      }
      pos += size_t(consumed);
    }
  }
  AACCD_ReleaseDecoder(&d);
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
