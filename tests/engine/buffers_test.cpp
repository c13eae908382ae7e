// Buffers and converters: pointer tables that never point into a copy's source, deep spectrum
// copies, and the layout converters.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "buffers.h"
#include "simdlanes.h"

namespace {

TEST(Buffers, BufferArrayPointerTables) {
  BufferArray<float> empty(0, 0);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_TRUE(empty.pointers.empty());

  // Two channels without frames still get a table with one entry per channel, but the entries are
  // null. Code that walks the table must check the frame count before it reads through an entry.
  BufferArray<float> noFrames(2, 0);
  ASSERT_EQ(noFrames.pointers.size(), 2u);
  EXPECT_EQ(noFrames.pointers[0], nullptr);
  EXPECT_EQ(noFrames.pointers[1], nullptr);

  // src holds 2 channels of 3 frames and dst starts as 1 by 1, so the assignment has to resize
  // both the samples and the table. The table must then point at dst's own samples: with copied
  // pointers the write of 7 would land in src, where the 5 must survive.
  BufferArray<float> src(2, 3);
  EXPECT_EQ(src.data[1][2], 0.0f);
  src.pointers[1][2] = 5.0f;
  BufferArray<float> dst(1, 1);
  dst = src;
  ASSERT_EQ(dst.pointers.size(), 2u);
  EXPECT_EQ(dst.pointers[1], dst.data[1].data());
  dst.pointers[1][2] = 7.0f;
  EXPECT_EQ(src.data[1][2], 5.0f);
  BufferArray<float> copy(src);
  copy.pointers[0][0] = 1.0f;
  EXPECT_EQ(src.data[0][0], 0.0f);
  EXPECT_EQ(copy.data[1][2], 5.0f);
}

TEST(Buffers, SplitComplexArrayCopiesDeeply) {
  // The source lives on the heap so that it can be destroyed before the copies are read. A copy
  // sharing its storage would then read freed memory.
  auto src = std::make_unique<SplitComplexArray>(2, 4);
  EXPECT_EQ(src->data[1].imag[3], 0.0f);
  src->data[1].real[2] = 3.0f;
  src->data[0].imag[0] = -1.0f;
  SplitComplexArray copy(*src);
  SplitComplexArray assigned(1, 1);
  assigned = *src;
  src.reset();
  for (SplitComplexArray* s : {&copy, &assigned}) {
    ASSERT_EQ(s->channels, 2);
    ASSERT_EQ(s->bins, 4);
    EXPECT_EQ(s->data[1].real[2], 3.0f);
    EXPECT_EQ(s->data[0].imag[0], -1.0f);
  }
  // Self-assignment must leave the samples alone; an operator that let go of its storage before
  // copying would lose the 3.
  SplitComplexArray& self = copy;
  copy = self;
  EXPECT_EQ(copy.data[1].real[2], 3.0f);
  // A negative count has to throw before it is turned into an unsigned size.
  EXPECT_THROW(SplitComplexArray(-1, 4), std::length_error);
  EXPECT_THROW(SplitComplexArray(2, -4), std::length_error);
}

TEST(Buffers, InterleaveRoundTripAndConverters) {
  float a[3] = {1, 2, 3}, b[3] = {10, 20, 30};
  float const* planar[2] = {a, b};
  float inter[6] = {};
  float* interOut[1] = {inter};
  // The arguments are frames, then channels. Frame n of channel k goes to place 2 * n + k, so b[1]
  // = 20 lands at 3.
  Interleave(planar, interOut, 3, 2);
  float const want[6] = {1, 10, 2, 20, 3, 30};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(inter[i], want[i]);

  float c[3], d[3];
  float* back[2] = {c, d};
  float const* interIn[1] = {inter};
  Deinterleave(interIn, back, 3, 2);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(c[n], a[n]);
    EXPECT_EQ(d[n], b[n]);
  }
  PointerArray<float> pa{c, d};
  // c already holds the right values from the call above, so it is cleared to make the overload
  // without a channel count prove itself.
  std::fill_n(c, 3, 0.0f);
  Deinterleave(interIn, pa, 3);
  EXPECT_EQ(c[2], 3.0f);

  // An interleaved buffer is one channel of frames times channels, here 3 * 2 = 6 samples.
  BufferArray<float> planarBuf(2, 3), interBuf(1, 6), backBuf(2, 3);
  std::copy_n(a, 3, planarBuf.pointers[0]);
  std::copy_n(b, 3, planarBuf.pointers[1]);
  Interleave(planarBuf, interBuf, 3);
  Deinterleave(interBuf, backBuf, 3);
  EXPECT_EQ(interBuf.data[0][5], 30.0f);
  EXPECT_EQ(backBuf.data[1][1], 20.0f);
  // Clearing channel 0 means the 3 read below can come only from the overload with raw input
  // pointers and a BufferArray output.
  std::fill_n(backBuf.pointers[0], 3, 0.0f);
  Deinterleave(interIn, backBuf, 3);
  EXPECT_EQ(backBuf.data[0][2], 3.0f);

  // Each converter of the table against the free function it stands for.
  struct Case {
    BufferType src, dst;
    float const* const* in;
    float const* expected;  // first output buffer
  };
  for (Case k : {Case{BufferType::Array, BufferType::Interleaved, planar, want},
                 Case{BufferType::Interleaved, BufferType::Array, interIn, a},
                 Case{BufferType::Array, BufferType::Array, planar, a},
                 Case{BufferType::Interleaved, BufferType::Interleaved, interIn, want}}) {
    std::unique_ptr<IConverter> conv = MakeConverter(k.src, k.dst, 2);
    ASSERT_TRUE(conv);
    // Six samples are room for the interleaved outputs, which put 3 frames of 2 channels in the
    // first buffer. The planar cases fill 3 samples of it.
    float o0[6] = {}, o1[6] = {};
    float* out[2] = {o0, o1};
    BufferConverter bc(k.src, k.dst, 2);
    // Processing runs through the copy, so copying must carry over a working converter and not
    // just the settings.
    BufferConverter copied = bc;
    copied.Process(k.in, out, 3);
    int const count = k.dst == BufferType::Interleaved ? 6 : 3;
    for (int i = 0; i < count; ++i) EXPECT_EQ(o0[i], k.expected[i]);
  }
  // A destination type of 2 has no converter. The factory answers null, a BufferConverter built
  // that way holds null, and copying it has to cope with the null.
  EXPECT_EQ(MakeConverter(BufferType::Interleaved, static_cast<BufferType>(2), 2), nullptr);
  BufferConverter none(BufferType::Interleaved, static_cast<BufferType>(2), 2);
  EXPECT_EQ(none.converter, nullptr);
  BufferConverter noneCopy(none);
  EXPECT_EQ(noneCopy.converter, nullptr);

  // The default converter copies nothing; zero or negative counts write nothing.
  float sentinel[3] = {-9, -9, -9};
  float* sOut[1] = {sentinel};
  float const* sIn[1] = {a};
  BufferConverter def;
  def.Process(sIn, sOut, 3);
  Array2Array(sIn, sOut, -1, 1);
  Interleave(sIn, sOut, 3, 0);
  EXPECT_EQ(sentinel[0], -9.0f);
}

}  // namespace

// Every length around the 64-sample blocks, one nonzero sample at every place (the first, inside
// a block, a block's last, the remainder's last): found; signed zeros alone: all zero.
TEST(Buffers, AllSamplesZeroFindsAnyNonzeroSample) {
  // -1e-45f rounds to the smallest subnormal, which flushing to zero would lose, and NaN is
  // unequal to everything, itself included.
  float const nonzero[] = {1.0f, -1e-45f, std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::infinity()};
  // 63, 64, 65 and 127, 128 lie around block ends; 513 is eight blocks and one sample over.
  for (int n : {0, 1, 3, 63, 64, 65, 127, 128, 513}) {
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    // Negative zero has its sign bit set, so a test on the raw bits must mask the sign.
    for (int i = 0; i < n; i += 2) x[i] = -0.0f;
    EXPECT_TRUE(allSamplesZero(x.data(), n)) << n;
    for (int at = 0; at < n; ++at) {
      for (float v : nonzero) {
        float const kept = x[at];
        x[at] = v;
        EXPECT_FALSE(allSamplesZero(x.data(), n)) << n << " " << at << " " << v;
        // With length `at` the nonzero sample lies just past the end, so reading beyond the given
        // length would find it. For at = 0 the range is empty and counts as all zero.
        EXPECT_TRUE(allSamplesZero(x.data(), at)) << n << " " << at;
        x[at] = kept;
      }
    }
  }
}

// The switch that keeps the eight-lane kernels on a CPU with AVX-512: any set value but "" and "0".
TEST(SimdLanes, Avx512ForcedOffByAnySetValueButEmptyAndZero) {
  struct Case {
    char const* value;
    bool off;
  };
  // The whole string decides, not its first character: "00" and "0x" start with a zero yet switch
  // the kernels off. Null stands for a variable that is not set.
  Case const cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true},
                        {"00", true},     {"yes", true}, {"0x", true}};
  for (Case const& c : cases) {
    // Streaming a null character pointer is undefined, hence the replacement text in the message.
    EXPECT_EQ(vekkernels::avx512ForcedOff(c.value), c.off) << (c.value ? c.value : "(unset)");
  }
}
