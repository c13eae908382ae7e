// Alias-free filter bank: prototype properties, impulse reconstruction and delay, the hybrid
// split and merge, and refused set-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "aliasfreestft.h"
#include "buffers.h"

namespace {

// Releases the bank through the library's own free function. unique_ptr skips the deleter when it
// holds null, so a refused set-up needs no special handling.
struct BankDeleter {
  void operator()(AliasFreeStftData* s) const { aliasFreeSTFTfree(s); }
};
using Bank = std::unique_ptr<AliasFreeStftData, BankDeleter>;

// The result is read from the out-pointer, not from the return value. A refused set-up leaves that
// pointer null, so the tests can check the Bank itself for success.
Bank makeBank(int bands, int in, int out, int lowDelay, int hybrid) {
  AliasFreeStftData* s = nullptr;
  aliasFreeSTFTinit(&s, bands, in, out, lowDelay, hybrid);
  return Bank(s);
}

// Runs one channel through analysis and synthesis with the spectra passed on unchanged.
std::vector<float> runBank(AliasFreeStftData* s, std::vector<float> const& input) {
  int const m = s->bands;
  // The hybrid stage splits bins 1 to 4 in two, which adds four entries: 128 bands need 129 bins
  // without it and 133 with it.
  int const bins = s->hybridEnabled ? m + 5 : m + 1;
  SplitComplexArray spectrum(1, bins);
  std::vector<float> out(input.size(), 0.0f);
  std::vector<float> block(static_cast<std::size_t>(m));
  // Feeds whole blocks of m samples in time order, since the bank carries its history from one
  // block to the next. A remainder shorter than m is not processed and stays zero in the output.
  for (std::size_t at = 0; at + static_cast<std::size_t>(m) <= input.size(); at += static_cast<std::size_t>(m)) {
    std::copy_n(input.begin() + static_cast<long>(at), m, block.begin());
    float* inPtr[1] = {block.data()};
    float* outPtr[1] = {out.data() + at};
    aliasFreeSTFTforward(s, inPtr, spectrum.data.data());
    aliasFreeSTFTinverse(s, spectrum.data.data(), outPtr);
  }
  return out;
}

// For a silent signal peakAt stays -1 and both levels stay 0.
struct ImpulseResponse {
  int peakAt = -1;
  float peak = 0.0f;
  float largestOther = 0.0f;
};

ImpulseResponse measure(std::vector<float> const& y) {
  ImpulseResponse r;
  for (std::size_t i = 0; i < y.size(); ++i) {
    // Compares magnitudes but stores the signed sample, so a negative impulse keeps its sign. The
    // strict comparison keeps the earliest of equal peaks.
    if (std::fabs(y[i]) > std::fabs(r.peak)) {
      r.peak = y[i];
      r.peakAt = static_cast<int>(i);
    }
  }
  // Needs a second pass, because the peak's index is known only after the whole signal has been
  // scanned.
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (static_cast<int>(i) != r.peakAt) r.largestOther = std::fmax(r.largestOther, std::fabs(y[i]));
  }
  return r;
}

TEST(AliasFreeStft, RefusedSetUps) {
  // Starts from a non-null dummy address, so the null check below proves that a refused init
  // overwrites the out-pointer.
  AliasFreeStftData* s = reinterpret_cast<AliasFreeStftData*>(0x1);
  // 48 lies between sizes that other tests open, 32 and 64, so being within the range is not
  // enough.
  EXPECT_EQ(aliasFreeSTFTinit(&s, 48, 1, 1, 0, 0), nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(makeBank(2048, 1, 1, 0, 0));
  EXPECT_FALSE(makeBank(16, 1, 1, 0, 0));
  EXPECT_FALSE(makeBank(128, -1, 1, 0, 0));
  // No low-delay prototype is shipped, so low-delay banks are refused.
  EXPECT_FALSE(makeBank(128, 1, 1, 1, 0));
  aliasFreeSTFTfree(nullptr);
  hybridFilterBankFree(nullptr);
}

TEST(AliasFreeStft, PrototypeIsSymmetricPeakedAndPowerComplementary) {
  float const* p = protoFilter1024();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[5120], 1.0f);
  // Starts at 1 because the mirror of p[0] would be p[kProtoFilterLength], one past the end.
  for (int n = 1; n < kProtoFilterLength; ++n) {
    ASSERT_EQ(p[n], p[kProtoFilterLength - n]) << n;
    ASSERT_LE(p[n], 1.0f);
  }
  EXPECT_NEAR(p[0], -0.0063, 0.0005);  // the truncated pulse's tail
  double worst = 0.0;
  // For each phase n, the squares of the ten scaled samples spaced 1024 apart must add up to 1.
  // Phase 0 uses p[0], p[1024] and so on up to p[9216].
  for (int n = 0; n < 1024; ++n) {
    double sum = 0.0;
    for (int k = 0; k < 10; ++k) {
      double const v = static_cast<double>(kProtoFilterGain) * p[n + 1024 * k];
      sum += v * v;
    }
    worst = std::fmax(worst, std::fabs(sum - 1.0));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(AliasFreeStft, ImpulseComesOutNineHopsLater) {
  struct Case {
    int bands;
    int position;  // within the first block
    double spurious;
  };
  for (Case c : {Case{128, 0, 5e-3}, Case{128, 1, 5e-3}, Case{128, 37, 5e-3}, Case{128, 64, 5e-3},
                 Case{128, 127, 5e-3}, Case{32, 5, 5e-3}, Case{1024, 300, 5e-3}}) {
    SCOPED_TRACE(testing::Message() << "bands " << c.bands << " position " << c.position);
    Bank bank = makeBank(c.bands, 1, 1, 0, 0);
    ASSERT_TRUE(bank);
    // The impulse lies in block 1 and its peak in block 10, so 24 blocks leave 13 more in which
    // late spurious output would show.
    std::vector<float> x(static_cast<std::size_t>(24 * c.bands), 0.0f);
    x[static_cast<std::size_t>(c.bands + c.position)] = 1.0f;
    ImpulseResponse r = measure(runBank(bank.get(), x));
    // With 128 bands and position 37 the impulse enters at 165 and must peak at 165 + 1152 = 1317.
    EXPECT_EQ(r.peakAt, c.bands + c.position + 9 * c.bands);
    EXPECT_NEAR(r.peak, 1.0f, 1e-4);
    EXPECT_LT(r.largestOther, c.spurious);
  }
}

TEST(AliasFreeStft, SeveralChannelsStayApart) {
  Bank bank = makeBank(64, 2, 2, 0, 0);
  ASSERT_TRUE(bank);
  SplitComplexArray spectrum(2, 65);
  std::vector<float> a(64), b(64), ya(64), yb(64);
  std::vector<float> outA, outB;
  // The channels get impulses that differ in block, position, size and sign, so swapped or mixed
  // histories would move or change a peak. The later peak falls at 714, in block 11, well inside
  // the 16 blocks.
  for (int t = 0; t < 16; ++t) {
    std::fill(a.begin(), a.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    if (t == 1) a[3] = 1.0f;
    if (t == 2) b[10] = -0.5f;
    float* in[2] = {a.data(), b.data()};
    float* out[2] = {ya.data(), yb.data()};
    aliasFreeSTFTforward(bank.get(), in, spectrum.data.data());
    aliasFreeSTFTinverse(bank.get(), spectrum.data.data(), out);
    // ya and yb are overwritten on every pass, so each block is appended before the next one is
    // made.
    outA.insert(outA.end(), ya.begin(), ya.end());
    outB.insert(outB.end(), yb.begin(), yb.end());
  }
  ImpulseResponse ra = measure(outA), rb = measure(outB);
  EXPECT_EQ(ra.peakAt, 64 + 3 + 9 * 64);
  EXPECT_EQ(rb.peakAt, 128 + 10 + 9 * 64);
  EXPECT_NEAR(ra.peak, 1.0f, 1e-4);
  EXPECT_NEAR(rb.peak, -0.5f, 1e-4);
}

TEST(HybridFilterBank, AddsThreeHopsAndHalvesSteadyBins) {
  constexpr int kBands = 128;
  Bank bank = makeBank(kBands, 1, 1, 0, 1);
  ASSERT_TRUE(bank);
  ASSERT_NE(bank->hybrid, nullptr);
  std::vector<float> x(static_cast<std::size_t>(24 * kBands), 0.0f);
  x[static_cast<std::size_t>(kBands + 20)] = 1.0f;
  ImpulseResponse r = measure(runBank(bank.get(), x));
  // 1536 is twelve hops of 128: nine from the plain bank and three from the hybrid stage. The
  // impulse at 148 peaks at 1684.
  EXPECT_EQ(r.peakAt, kBands + 20 + 1536);
  EXPECT_NEAR(r.peak, 1.0f, 1e-4);
  EXPECT_LT(r.largestOther, 5e-3);

  // The stage alone: a steady spectrum of M + 1 bins in arrays of M + 5.
  HybridFilterBankData* h = nullptr;
  ASSERT_NE(hybridFilterBankInit(&h, kBands, 1, 1), nullptr);
  std::unique_ptr<HybridFilterBankData, void (*)(HybridFilterBankData*)> owner(h, hybridFilterBankFree);
  SplitComplexArray spectrum(1, kBands + 5);
  // Both hybrid calls work in place, so the M + 1 input bins must be written again before each
  // forward call.
  auto fill = [&spectrum]() {
    for (int k = 0; k <= kBands; ++k) {
      spectrum.data[0].real[k] = 1.0f + 0.01f * static_cast<float>(k);
      spectrum.data[0].imag[k] = -0.5f + 0.02f * static_cast<float>(k);
    }
  };
  for (int call = 0; call < 10; ++call) {
    SCOPED_TRACE(call);
    fill();
    hybridFilterBankForward(h, spectrum.data.data());
    float const* re = spectrum.data[0].real;
    float const* im = spectrum.data[0].imag;
    if (call >= 7) {  // every slot of the ring holds the constant spectrum
      EXPECT_FLOAT_EQ(re[0], 1.0f);
      // Bin j ends up in entries 2j - 1 and 2j, half in each. Bin 3 has real part 1.03, so entries
      // 5 and 6 hold 0.515.
      for (int j = 1; j <= 4; ++j) {
        float const binRe = 1.0f + 0.01f * static_cast<float>(j);
        float const binIm = -0.5f + 0.02f * static_cast<float>(j);
        EXPECT_FLOAT_EQ(re[2 * j - 1], 0.5f * binRe);
        EXPECT_FLOAT_EQ(re[2 * j], 0.5f * binRe);
        EXPECT_FLOAT_EQ(im[2 * j - 1], 0.5f * binIm);
        EXPECT_FLOAT_EQ(im[2 * j], 0.5f * binIm);
      }
      // Bins above the split move up by four: bin 5 is found at 9 and bin 128 at 132, the last of
      // the 133 entries.
      for (int k = 5; k <= kBands; ++k) EXPECT_FLOAT_EQ(re[k + 4], 1.0f + 0.01f * static_cast<float>(k));
    }
    hybridFilterBankInverse(h, spectrum.data.data());
    // Merging undoes the split: the spectrum of three calls ago, silent for the first three.
    for (int k = 0; k <= kBands; ++k) {
      float const want = call < 3 ? 0.0f : 1.0f + 0.01f * static_cast<float>(k);
      // Checked from the first call on: the halves may be unequal while the ring fills, but their
      // merged sum must already be right.
      ASSERT_NEAR(spectrum.data[0].real[k], want, 1e-6) << "bin " << k;
    }
  }
}

}  // namespace
