// Conversion of interleaved PCM between the SampleFormat layouts.
#ifndef VEKAUDIOFORMAT_SAMPLE_FORMAT_SCALER_H_
#define VEKAUDIOFORMAT_SAMPLE_FORMAT_SCALER_H_

#include <cstddef>
#include <cstdint>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"

namespace vekaudioformat {

using vekaudiocodec::SampleFormat;

inline constexpr float iInt16 = 1.0f / 32768.0f;       // 2^-15
inline constexpr float iInt32 = 1.0f / 2147483648.0f;  // 2^-31

// A plain value object. Float to integer conversions clamp to the integer range (NaN gives 0).
class VEK_API SampleFormatScaler {
 public:
  SampleFormatScaler() = default;
  SampleFormatScaler(SampleFormat in, SampleFormat out) : in_(in), out_(out) {}

  void setSampleFormats(SampleFormat in, SampleFormat out) {
    in_ = in;
    out_ = out;
  }

  // Bytes per sample: 2, 3 or 4 for formats 1, 2 and 3; 0 for anything else.
  static size_t getBufferSize(SampleFormat format);
  size_t getInFormatBufferSize() const { return getBufferSize(in_); }
  size_t getOutFormatBufferSize() const { return getBufferSize(out_); }

  SampleFormat getInFormat() const { return in_; }
  SampleFormat getOutFormat() const { return out_; }

  // Converts count samples (all channels together). True when the pair of formats is supported;
  // false, with nothing written, for an unsupported pair or a null buffer with count > 0.
  // Equal formats may overlap in any way; other pairs may convert in place (in == out).
  bool convert(const uint8_t* in, uint8_t* out, size_t count) const;

 private:
  SampleFormat in_ = vekaudiocodec::kSampleFormatNone;
  SampleFormat out_ = vekaudiocodec::kSampleFormatNone;
};

}  // namespace vekaudioformat

#endif  // VEKAUDIOFORMAT_SAMPLE_FORMAT_SCALER_H_
