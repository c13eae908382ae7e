// Sample format scaler.
#include "vekaudioformat/sample_format_scaler.h"

#include <cmath>
#include <cstring>

namespace vekaudioformat {
namespace {

using vekaudiocodec::kSampleFormatFloat;
using vekaudiocodec::kSampleFormatInt16;
using vekaudiocodec::kSampleFormatInt24;

// Round half away from zero, then truncate toward zero. x must be finite and in range.
inline double roundHalfAway(double x) { return std::trunc(x > 0.0 ? x + 0.5 : x - 0.5); }

// Copies through memcpy because a byte pointer into a sample buffer need not be aligned for float.
// The bytes are taken in host order.
inline float loadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeFloat(uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }

// Builds the value from single bytes, low byte first, so neither alignment nor host byte order
// matters. Bytes 0x00 0x80 give 0x8000, which becomes -32768.
inline int16_t loadInt16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void storeInt16(uint8_t* p, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  p[1] = static_cast<uint8_t>(u >> 8);
}

inline int16_t floatToInt16(float sample) {
  const double x = static_cast<double>(sample) * 32768.0;
  if (std::isnan(x)) return 0;
  if (x > 32767.0) return 32767;
  if (x < -32768.0) return -32768;
  return static_cast<int16_t>(roundHalfAway(x));
}

// Writes three bytes, low byte first. Values beyond the range take the byte patterns of the
// limits, 0x7FFFFF and 0x800000, and NaN becomes silence.
inline void floatToInt24(float sample, uint8_t* p) {
  const double y = static_cast<double>(sample) * 8388608.0;
  if (std::isnan(y)) {
    p[0] = p[1] = p[2] = 0;
  } else if (y > 8388607.0) {
    p[0] = 0xFF;
    p[1] = 0xFF;
    p[2] = 0x7F;
  } else if (y < -8388608.0) {
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x80;
  } else {
    // |y * 256| <= 2^31, and the rounded value fits a signed 32-bit integer.
    const int32_t g = static_cast<int32_t>(roundHalfAway(y * 256.0));
    // The sample sits in the upper three bytes of g, and dropping the lowest byte rounds down at
    // 24 bits. A y of 1.5 gives g = 384 (0x180), stored as 1; a y of -0.5 gives g = -128
    // (0xFFFFFF80), stored as 0xFFFFFF, which is -1.
    const uint32_t u = static_cast<uint32_t>(g);
    p[0] = static_cast<uint8_t>((u >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>((u >> 16) & 0xFF);
    p[2] = static_cast<uint8_t>((u >> 24) & 0xFF);
  }
}

// Puts the three bytes at the top of a 32-bit word, so the sample's sign bit lands on the word's
// sign bit and no separate sign extension is needed. Bytes 00 00 80 become 0x80000000, or
// -2147483648. The low byte is zero, so the cast to float loses nothing.
inline float int24ToFloat(const uint8_t* p) {
  const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 24);
  return static_cast<float>(static_cast<int32_t>(u)) * iInt32;
}

// One sample of a conversion.
using SampleFn = void (*)(const uint8_t* in, uint8_t* out);

void f32ToI16(const uint8_t* in, uint8_t* out) { storeInt16(out, floatToInt16(loadFloat(in))); }
void f32ToI24(const uint8_t* in, uint8_t* out) { floatToInt24(loadFloat(in), out); }
void i24ToF32(const uint8_t* in, uint8_t* out) { storeFloat(out, int24ToFloat(in)); }
void i24ToI16(const uint8_t* in, uint8_t* out) {
  // Bytes 1 and 2 as a little-endian 16-bit value: the low byte is dropped.
  const uint8_t b1 = in[1];
  // Both bytes are read before the first write, since out may overlap this sample's own input.
  const uint8_t b2 = in[2];
  out[0] = b1;
  out[1] = b2;
}
void i16ToF32(const uint8_t* in, uint8_t* out) {
  storeFloat(out, static_cast<float>(loadInt16(in)) * iInt16);
}

// The 16-bit to float path for buffers that do not overlap, eight samples at a time.
void i16ToF32Block(const uint8_t* __restrict in, uint8_t* __restrict out, size_t count) {
  size_t i = 0;
  // The local array is copied out with memcpy because out need not be aligned for float. With
  // count 10, this loop converts samples 0 to 7 and the loop below converts 8 and 9.
  for (; i + 8 <= count; i += 8) {
    float block[8];
    for (int k = 0; k < 8; ++k) {
      block[k] = static_cast<float>(loadInt16(in + 2 * (i + k))) * iInt16;
    }
    std::memcpy(out + 4 * i, block, sizeof block);
  }
  for (; i < count; ++i) {
    i16ToF32(in + 2 * i, out + 4 * i);
  }
}

// Treats both buffers as half-open address ranges, so buffers that merely touch do not overlap:
// bytes 0 to 5 and 6 to 9 give false.
bool overlaps(const uint8_t* a, size_t aBytes, const uint8_t* b, size_t bBytes) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

}  // namespace

size_t SampleFormatScaler::getBufferSize(SampleFormat format) {
  switch (format) {
    case kSampleFormatInt16:
      return 2;
    case kSampleFormatInt24:
      return 3;
    case kSampleFormatFloat:
      return 4;
    default:
      return 0;
  }
}

bool SampleFormatScaler::convert(const uint8_t* in, uint8_t* out, size_t count) const {
  const size_t inSize = getBufferSize(in_);
  const size_t outSize = getBufferSize(out_);
  if (inSize == 0 || outSize == 0) {
    return false;
  }
  // Equal formats need only a byte copy, and memmove allows overlap. The division keeps count *
  // inSize from wrapping.
  if (in_ == out_) {
    if (count == 0) return true;
    if (in == nullptr || out == nullptr || count > SIZE_MAX / inSize) return false;
    std::memmove(out, in, count * inSize);
    return true;
  }

  SampleFn fn = nullptr;
  if (in_ == kSampleFormatFloat && out_ == kSampleFormatInt16) {
    fn = f32ToI16;
  } else if (in_ == kSampleFormatFloat && out_ == kSampleFormatInt24) {
    fn = f32ToI24;
  } else if (in_ == kSampleFormatInt24 && out_ == kSampleFormatFloat) {
    fn = i24ToF32;
  } else if (in_ == kSampleFormatInt24 && out_ == kSampleFormatInt16) {
    fn = i24ToI16;
  } else if (in_ == kSampleFormatInt16 && out_ == kSampleFormatFloat) {
    fn = i16ToF32;
  } else {
    return false;  // 16-bit to 24-bit is not supported
  }
  // Comes after the format choice, so an unsupported pair fails even with no samples, while a
  // supported pair with count 0 succeeds even with null pointers.
  if (count == 0) return true;
  // 4 is the largest sample size, so this one bound covers both byte products below.
  if (in == nullptr || out == nullptr || count > SIZE_MAX / 4) return false;

  const size_t inBytes = count * inSize;
  const size_t outBytes = count * outSize;
  if (!overlaps(in, inBytes, out, outBytes)) {
    if (fn == i16ToF32) {
      i16ToF32Block(in, out, count);
    } else {
      for (size_t i = 0; i < count; ++i) fn(in + i * inSize, out + i * outSize);
    }
  } else {
    // Overlapping buffers: run in the direction in which writing never overtakes reading, so
    // that an in-place conversion (in == out) is exact in both directions of size change.
    const uintptr_t pin = reinterpret_cast<uintptr_t>(in);
    const uintptr_t pout = reinterpret_cast<uintptr_t>(out);
    // For 16-bit to float in place, two samples run backward: sample 1 reads bytes 2 to 3 and
    // writes 4 to 7, then sample 0 reads 0 to 1 and writes 0 to 3. Forward, sample 0 would
    // overwrite the input of sample 1.
    const bool forward = outSize <= inSize ? pout <= pin : pout < pin;
    if (forward) {
      for (size_t i = 0; i < count; ++i) fn(in + i * inSize, out + i * outSize);
    } else {
      for (size_t i = count; i-- > 0;) fn(in + i * inSize, out + i * outSize);
    }
  }
  return true;
}

}  // namespace vekaudioformat
