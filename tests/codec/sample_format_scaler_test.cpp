// Sample format scaler, with clamping of out-of-range and NaN input.
#include "vekaudioformat/sample_format_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vekaudioformat {
namespace {

using vekaudiocodec::kSampleFormatFloat;
using vekaudiocodec::kSampleFormatInt16;
using vekaudiocodec::kSampleFormatInt24;
using vekaudiocodec::kSampleFormatNone;

// Checks the conversion of audio samples between 16-bit, 24-bit and float, working on raw bytes.
// Small helpers convert a single sample and hand back a number or its bytes, low byte first, and
// the tests compare these with worked values. Further tests run whole buffers: a round trip of the
// full 16-bit range, overlapping and in-place conversion, odd addresses, and refused calls. Floats
// are scaled so that -1.0 is the lowest integer value, and results that do not fit are clamped.
std::vector<uint8_t> floatBytes(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

int16_t toInt16(float f) {
  const auto in = floatBytes({f});
  uint8_t out[2];
  EXPECT_TRUE(SampleFormatScaler(kSampleFormatFloat, kSampleFormatInt16).convert(in.data(), out, 1));
  // Joins the bytes low first and then reads the sign from bit 15: 0x00, 0x80 gives 32768, which
  // becomes -32768.
  return static_cast<int16_t>(out[0] | (out[1] << 8));
}

std::vector<uint8_t> toInt24(float f) {
  const auto in = floatBytes({f});
  std::vector<uint8_t> out(3);
  EXPECT_TRUE(SampleFormatScaler(kSampleFormatFloat, kSampleFormatInt24).convert(in.data(), out.data(), 1));
  return out;
}

float int24ToFloat(std::vector<uint8_t> bytes) {
  float f = 0;
  EXPECT_TRUE(SampleFormatScaler(kSampleFormatInt24, kSampleFormatFloat)
                  .convert(bytes.data(), reinterpret_cast<uint8_t*>(&f), 1));
  return f;
}

// Keeps the low 24 bits of the two's complement value, low byte first: -1 gives FF FF FF and
// -8388608 gives 00 00 80. The shifts work on an unsigned copy, so the sign plays no part in them.
std::vector<uint8_t> int24Bytes(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>((u >> 8) & 0xFF),
          static_cast<uint8_t>((u >> 16) & 0xFF)};
}

TEST(SampleFormatScaler, BufferSizes) {
  EXPECT_EQ(SampleFormatScaler::getBufferSize(kSampleFormatNone), 0u);
  EXPECT_EQ(SampleFormatScaler::getBufferSize(kSampleFormatInt16), 2u);
  EXPECT_EQ(SampleFormatScaler::getBufferSize(kSampleFormatInt24), 3u);
  EXPECT_EQ(SampleFormatScaler::getBufferSize(kSampleFormatFloat), 4u);
  EXPECT_EQ(SampleFormatScaler::getBufferSize(static_cast<SampleFormat>(7)), 0u);
  // A negative value guards the lower end: a lookup that checks just the upper bound would read in
  // front of its table.
  EXPECT_EQ(SampleFormatScaler::getBufferSize(static_cast<SampleFormat>(-1)), 0u);
  SampleFormatScaler scaler;
  // A default-constructed scaler has no input format yet, so its size is 0 until setSampleFormats
  // is called.
  EXPECT_EQ(scaler.getInFormatBufferSize(), 0u);
  scaler.setSampleFormats(kSampleFormatInt24, kSampleFormatFloat);
  EXPECT_EQ(scaler.getInFormatBufferSize(), 3u);
  EXPECT_EQ(scaler.getOutFormatBufferSize(), 4u);
}

TEST(SampleFormatScaler, Every16BitValueSurvivesFloatAndBack) {
  std::vector<uint8_t> pcm(65536 * 2);
  for (int v = -32768; v <= 32767; ++v) {
    const uint16_t u = static_cast<uint16_t>(v);
    // The sample v lies at index v + 32768, so -32768 comes first and 32767 last, at index 65535.
    pcm[2 * (v + 32768)] = static_cast<uint8_t>(u & 0xFF);
    pcm[2 * (v + 32768) + 1] = static_cast<uint8_t>(u >> 8);
  }
  std::vector<uint8_t> floats(65536 * 4);
  std::vector<uint8_t> back(pcm.size(), 0);
  ASSERT_TRUE(
      SampleFormatScaler(kSampleFormatInt16, kSampleFormatFloat).convert(pcm.data(), floats.data(), 65536));
  float first;
  std::memcpy(&first, floats.data(), 4);
  // The first sample is -32768, and -32768 / 32768 is exactly -1.
  EXPECT_EQ(first, -1.0f);
  ASSERT_TRUE(
      SampleFormatScaler(kSampleFormatFloat, kSampleFormatInt16).convert(floats.data(), back.data(), 65536));
  EXPECT_EQ(back, pcm);
}

TEST(SampleFormatScaler, In24BitRoundTripsAtTheExtremesAndAroundZero) {
  std::vector<int32_t> values = {-8388608, -8388607, -8388606, 8388605, 8388606, 8388607};
  for (int32_t v = -1000; v <= 1000; ++v) values.push_back(v);
  for (int32_t v : values) {
    const float f = int24ToFloat(int24Bytes(v));
    // Exact equality is justified: a float has 24 significant bits, enough for each of these
    // integers, and dividing by 8388608, a power of two, changes the exponent alone.
    EXPECT_EQ(f, static_cast<float>(v) / 8388608.0f) << v;
    EXPECT_EQ(toInt24(f), int24Bytes(v)) << v;
  }
}

TEST(SampleFormatScaler, PartEdgeCases) {
  EXPECT_EQ(toInt16(0.5f), 16384);
  EXPECT_EQ(toInt16(-0.5f), -16384);
  // 0.99999 * 32768 is about 32767.67, which must give 32767 and not 32768, a value outside the
  // 16-bit range.
  EXPECT_EQ(toInt16(0.99999f), 32767);
  EXPECT_EQ(toInt16(1.0f), 32767);
  EXPECT_EQ(toInt16(-1.0f), -32768);
  EXPECT_EQ(toInt24(1e-7f), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
  // The scaled value is about -0.84 and becomes -1, while +0.84 in the line above becomes 0:
  // fractions are rounded down, not to the nearest integer and not toward zero.
  EXPECT_EQ(toInt24(-1e-7f), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(toInt24(1.0f), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(toInt24(-1.0f), (std::vector<uint8_t>{0x00, 0x00, 0x80}));
  EXPECT_EQ(int24ToFloat({0x00, 0x00, 0x80}), -1.0f);
  EXPECT_FLOAT_EQ(int24ToFloat({0xFF, 0xFF, 0x7F}), 0.99999988f);
  EXPECT_EQ(int24ToFloat({0xFF, 0xFF, 0x7F}), 8388607.0f / 8388608.0f);

  const uint8_t in24[3] = {0xFF, 0x00, 0x01};
  uint8_t out16[2] = {};
  EXPECT_TRUE(SampleFormatScaler(kSampleFormatInt24, kSampleFormatInt16).convert(in24, out16, 1));
  // The input is 0x0100FF. Dropping the low byte leaves 0x0100 = 256, whereas rounding would have
  // given 257.
  EXPECT_EQ(out16[0] | (out16[1] << 8), 256);
}

// One float with the result expected in both integer formats; the 24-bit one is given as bytes,
// low byte first.
struct ClampCase {
  float in;
  int16_t int16;
  std::vector<uint8_t> int24;
};

TEST(SampleFormatScaler, OutOfRangeAndNanFloatsClamp) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<ClampCase> cases = {
      {1.5f, 32767, {0xFF, 0xFF, 0x7F}},
      {-1.5f, -32768, {0x00, 0x00, 0x80}},
      {1e30f, 32767, {0xFF, 0xFF, 0x7F}},
      {-1e30f, -32768, {0x00, 0x00, 0x80}},
      {std::numeric_limits<float>::max(), 32767, {0xFF, 0xFF, 0x7F}},
      {inf, 32767, {0xFF, 0xFF, 0x7F}},
      {-inf, -32768, {0x00, 0x00, 0x80}},
      {nan, 0, {0x00, 0x00, 0x00}},
      {-nan, 0, {0x00, 0x00, 0x00}},
      {1.0000001f, 32767, {0xFF, 0xFF, 0x7F}},
  };
  // The largest float overflows to infinity once it is scaled, so the clamp has to hold for that
  // as well. NaN compares false with every limit and needs its own way to 0.
  for (const auto& c : cases) {
    EXPECT_EQ(toInt16(c.in), c.int16) << c.in;
    EXPECT_EQ(toInt24(c.in), c.int24) << c.in;
  }
}

TEST(SampleFormatScaler, UnsupportedPairsWriteNothing) {
  const SampleFormat formats[] = {kSampleFormatNone, kSampleFormatInt16, kSampleFormatInt24,
                                  kSampleFormatFloat, static_cast<SampleFormat>(4)};
  const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (SampleFormat a : formats) {
    for (SampleFormat b : formats) {
      // A pair works if both formats have a size, except 16-bit to 24-bit, which is refused
      // although both sizes are known.
      const bool supported = SampleFormatScaler::getBufferSize(a) != 0 &&
                             SampleFormatScaler::getBufferSize(b) != 0 &&
                             !(a == kSampleFormatInt16 && b == kSampleFormatInt24);
      uint8_t out[16];
      std::memset(out, 0xCC, sizeof out);
      EXPECT_EQ(SampleFormatScaler(a, b).convert(in, out, 2), supported) << a << " to " << b;
      // A count of 0 does not hide an unsupported pair: the result still reports whether the pair
      // is supported.
      EXPECT_EQ(SampleFormatScaler(a, b).convert(in, out, 0), supported);
      if (!supported) {
        for (uint8_t byte : out) EXPECT_EQ(byte, 0xCC);
      }
    }
  }
}

TEST(SampleFormatScaler, NullBuffersAndEmptyCounts) {
  SampleFormatScaler scaler(kSampleFormatFloat, kSampleFormatInt16);
  // Null pointers are accepted as long as there is nothing to convert; with a count of 1, either
  // null pointer makes the call fail.
  EXPECT_TRUE(scaler.convert(nullptr, nullptr, 0));
  uint8_t out[2];
  EXPECT_FALSE(scaler.convert(nullptr, out, 1));
  const uint8_t in[4] = {};
  EXPECT_FALSE(scaler.convert(in, nullptr, 1));
}

TEST(SampleFormatScaler, EqualFormatsCopyWithOverlap) {
  std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(
      SampleFormatScaler(kSampleFormatInt24, kSampleFormatInt24).convert(buf.data(), buf.data() + 3, 3));
  // Source bytes 0 to 8 and target bytes 3 to 11 overlap. A plain front-to-back copy would read
  // bytes it had just written and repeat 1, 2, 3 to the end.
  EXPECT_EQ(buf, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SampleFormatScaler, InPlaceConversionsInBothDirections) {
  // 16-bit to float in place: the PCM sits at the start of a buffer big enough for the floats.
  constexpr size_t kCount = 37;
  std::vector<uint8_t> buf(kCount * 4);
  for (size_t i = 0; i < kCount; ++i) {
    // The subtraction is unsigned and wraps, and the cast brings back the signed value: i = 0
    // gives -30000. At i = 36 the result 33756 exceeds 16 bits and becomes -31780; the check below
    // repeats the same expression.
    const int16_t v = static_cast<int16_t>(i * 1771 - 30000);
    std::memcpy(buf.data() + 2 * i, &v, 2);
  }
  const std::vector<uint8_t> original(buf.begin(), buf.begin() + 2 * kCount);
  // The output grows from 2 to 4 bytes a sample, so writing sample 0 covers the input of sample 1.
  // The conversion has to preserve input it has not read yet, for example by running from the last
  // sample to the first.
  ASSERT_TRUE(
      SampleFormatScaler(kSampleFormatInt16, kSampleFormatFloat).convert(buf.data(), buf.data(), kCount));
  for (size_t i = 0; i < kCount; ++i) {
    float f;
    std::memcpy(&f, buf.data() + 4 * i, 4);
    EXPECT_EQ(f, static_cast<float>(static_cast<int16_t>(i * 1771 - 30000)) / 32768.0f);
  }
  // Going back, the output shrinks: sample i is written to bytes 2i and 2i + 1, which a
  // front-to-back run has already read.
  ASSERT_TRUE(
      SampleFormatScaler(kSampleFormatFloat, kSampleFormatInt16).convert(buf.data(), buf.data(), kCount));
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2 * kCount), original);
}

TEST(SampleFormatScaler, UnalignedBuffers) {
  // The extra leading byte shifts the samples by one, so that neither the 16-bit values nor the
  // floats lie on their natural alignment.
  std::vector<uint8_t> in(1 + 9 * 2);
  std::vector<uint8_t> out(1 + 9 * 4);
  for (int i = 0; i < 9; ++i) {
    const int16_t v = static_cast<int16_t>(i * 1000 - 4000);
    std::memcpy(in.data() + 1 + 2 * i, &v, 2);
  }
  ASSERT_TRUE(
      SampleFormatScaler(kSampleFormatInt16, kSampleFormatFloat).convert(in.data() + 1, out.data() + 1, 9));
  for (int i = 0; i < 9; ++i) {
    float f;
    std::memcpy(&f, out.data() + 1 + 4 * i, 4);
    EXPECT_EQ(f, static_cast<float>(i * 1000 - 4000) * iInt16);
  }
}

}  // namespace
}  // namespace vekaudioformat
