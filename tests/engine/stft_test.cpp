// STFT: analysis then synthesis is a delay of one hop, channel bypass, window installation and the
// complex-multiply helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "buffers.h"
#include "engine/engine_test_signals.h"
#include "stft.h"

namespace {

// Lets unique_ptr release the object through freeSTFT, which pairs with initSTFT; plain delete
// would bypass it. The returned pointer is not needed.
struct StftDeleter {
  void operator()(StftData* s) const { freeSTFT(s); }
};
using Stft = std::unique_ptr<StftData, StftDeleter>;

// A refused size leaves s null, so the result tests false and the deleter is not run. The tests
// pass scaleWindow 0 for analysis and 1 for synthesis.
Stft makeStft(int fftSize, int hop, int channels, int scaleWindow) {
  StftData* s = nullptr;
  initSTFT(&s, fftSize, hop, channels, scaleWindow);
  return Stft(s);
}

using enginetest::noise;

TEST(Stft, AnalysisSynthesisIsOneHopDelay) {
  struct Case {
    int fftSize, hop;
  };
  // The last pair has a transform longer than two hops (2048 against 1920), and the delay must
  // still be one hop.
  for (Case c : {Case{1024, 512}, Case{2048, 1024}, Case{1920, 960}, Case{2048, 960}}) {
    SCOPED_TRACE(testing::Message() << c.fftSize << "/" << c.hop);
    constexpr int kChannels = 2;
    constexpr int kHops = 6;
    Stft ana = makeStft(c.fftSize, c.hop, kChannels, 0);
    Stft syn = makeStft(c.fftSize, c.hop, kChannels, 1);
    ASSERT_TRUE(ana && syn);
    int const bins = c.fftSize / 2 + 1;
    SplitComplexArray spectrum(kChannels, bins);
    std::vector<std::vector<float>> in(kChannels), out(kChannels);
    for (int ch = 0; ch < kChannels; ++ch) {
      // The channels get different seeds, 40 and 41, so swapped channels would not pass.
      in[ch] = noise(static_cast<std::size_t>(kHops * c.hop), 40u + static_cast<unsigned>(ch));
      // 99 lies far from the expected output, so a sample that istft did not write fails the
      // comparison.
      out[ch].assign(static_cast<std::size_t>(kHops * c.hop), 99.0f);
    }
    for (int t = 0; t < kHops; ++t) {
      float* outPtr[kChannels];
      for (int ch = 0; ch < kChannels; ++ch) {
        // The analysis reads through this pointer, so it has to be moved to the new hop before
        // stft is called. Both objects carry overlap from hop to hop, which is why the hops must
        // run in order.
        ana->input[ch] = in[ch].data() + t * c.hop;
        outPtr[ch] = out[ch].data() + t * c.hop;
      }
      stft(ana.get(), spectrum.data.data(), kChannels, false, nullptr);
      istft(syn.get(), spectrum.data.data(), outPtr, kChannels);
    }
    for (int ch = 0; ch < kChannels; ++ch) {
      for (int i = 0; i < c.hop; ++i) ASSERT_NEAR(out[ch][i], 0.0f, 1e-6);  // silent to rounding
      // With a hop of 512, output sample 512 must equal input sample 0. The last input hop is
      // never compared, as its output would come one call later.
      for (int i = c.hop; i < kHops * c.hop; ++i) {
        ASSERT_NEAR(out[ch][i], in[ch][i - c.hop], 1e-5) << "ch " << ch << " i " << i;
      }
    }
  }
}

TEST(Stft, RefusedSizesGiveNull) {
  // Starts from a non-null junk value, so the null check below proves that a refusal overwrites
  // the pointer. It is never dereferenced.
  StftData* s = reinterpret_cast<StftData*>(0x1);
  EXPECT_EQ(initSTFT(&s, 2048, 512, 1, 0), nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(makeStft(1024, 500, 1, 0));
  EXPECT_FALSE(makeStft(14, 7, 1, 0));  // 2 x hop, but a size no FFT backend serves
  EXPECT_FALSE(makeStft(1024, 512, 0, 0));
  EXPECT_EQ(freeSTFT(nullptr), nullptr);
}

TEST(Stft, DisabledChannelGetsZeroSpectrumAndResumes) {
  constexpr int kHop = 512, kBins = 513, kHops = 5;
  Stft ana = makeStft(1024, kHop, 2, 0);
  // Receives the same input but is never bypassed, so it supplies the spectrum that the other
  // object should give once its channel is enabled again.
  Stft ref = makeStft(1024, kHop, 2, 0);
  ASSERT_TRUE(ana && ref);
  std::vector<float> x0 = noise(kHops * kHop, 1), x1 = noise(kHops * kHop, 2);
  SplitComplexArray spectrum(2, kBins), refSpec(2, kBins);
  for (int t = 0; t < kHops; ++t) {
    SCOPED_TRACE(t);
    for (StftData* s : {ana.get(), ref.get()}) {
      s->input[0] = x0.data() + t * kHop;
      s->input[1] = x1.data() + t * kHop;
    }
    // Channel 1 is off at hops 1 and 2 and back on at hop 3, where its frame still spans samples
    // from the bypassed hop 2. Channel 0 stays on throughout.
    float const enable[2] = {1.0f, t == 1 || t == 2 ? 0.0f : 1.0f};
    stft(ana.get(), spectrum.data.data(), 2, false, enable);
    stft(ref.get(), refSpec.data.data(), 2, false, nullptr);
    for (int k = 0; k < kBins; ++k) {
      // Exact equality is intended: both objects do the same arithmetic on the same samples.
      ASSERT_EQ(spectrum.data[0].real[k], refSpec.data[0].real[k]);
      ASSERT_EQ(spectrum.data[0].imag[k], refSpec.data[0].imag[k]);
      if (enable[1] == 0.0f) {
        ASSERT_EQ(spectrum.data[1].real[k], 0.0f);
        ASSERT_EQ(spectrum.data[1].imag[k], 0.0f);
      } else {
        // The history advanced while bypassed, so the re-enabled frame is the normal one.
        ASSERT_EQ(spectrum.data[1].real[k], refSpec.data[1].real[k]);
        ASSERT_EQ(spectrum.data[1].imag[k], refSpec.data[1].imag[k]);
      }
    }
  }
  // bypassAll zeroes every channel.
  stft(ana.get(), spectrum.data.data(), 2, true, nullptr);
  EXPECT_EQ(spectrum.data[0].real[3], 0.0f);
  EXPECT_EQ(spectrum.data[1].imag[3], 0.0f);
}

TEST(Stft, SetWindowChecksLength) {
  Stft s = makeStft(1024, 512, 1, 0);
  ASSERT_TRUE(s);
  // The default window is a sine, sin(pi * n / 1024): 0 at sample 0, sin(pi / 4) at 256 and 1 at
  // 512.
  EXPECT_EQ(s->window[0], 0.0f);
  EXPECT_FLOAT_EQ(s->window[512], 1.0f);
  std::vector<float> w(1024, 0.5f);
  // A length one short, a null window and a null object must each be ignored; the two checks after
  // these calls confirm that the sine is still in place.
  setSTFTWindow(s.get(), w.data(), 1023);
  setSTFTWindow(s.get(), nullptr, 1024);
  setSTFTWindow(nullptr, w.data(), 1024);
  EXPECT_FLOAT_EQ(s->window[512], 1.0f);
  EXPECT_FLOAT_EQ(s->window[256], std::sin(static_cast<float>(M_PI) / 4.0f));
  setSTFTWindow(s.get(), w.data(), 1024);
  EXPECT_EQ(s->window[0], 0.5f);
  EXPECT_EQ(s->window[1023], 0.5f);
}

TEST(ComplexHelpers, MultiplyCoversTailAndConjugate) {
  // Five elements are one more than a group of four, so the element left over is exercised as
  // well.
  float const aRe[5] = {1, -2, 0.5f, 3, -1.5f}, aIm[5] = {2, 1, -0.25f, 0, 4};
  float const bRe[5] = {0.5f, 3, -1, 2, 1}, bIm[5] = {-1, 0.5f, 2, -3, 0.25f};
  float re[5], im[5];
  vek_sigv_cpxmulvectors(aRe, aIm, bRe, bIm, re, im, 5, 0);
  for (int k = 0; k < 5; ++k) {
    std::complex<float> const p = std::complex<float>(aRe[k], aIm[k]) * std::complex<float>(bRe[k], bIm[k]);
    EXPECT_FLOAT_EQ(re[k], p.real()) << k;
    EXPECT_FLOAT_EQ(im[k], p.imag()) << k;
  }
  // With the last argument set to 1 the second factor is conjugated. A vector times its own
  // conjugate is its squared magnitude with no imaginary part, for example 1 + 4 = 5 in element 0.
  vek_sigv_cpxmulvectors(aRe, aIm, aRe, aIm, re, im, 5, 1);
  for (int k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(re[k], aRe[k] * aRe[k] + aIm[k] * aIm[k]) << k;
    EXPECT_EQ(im[k], 0.0f) << k;
  }

  FVecT va{{1, 2, 3, 4}}, vb{{0.5f, -1, 2, 0}}, vc{{-1, 1, 0.5f, 2}}, vd{{2, 2, -2, 1}};
  FVecT outRe[1], outIm[1];
  // Here the count is in FVecT units, so 1 covers four lanes. Lane 0 is (1 + 0.5i)(-1 - 2i) =
  // -2.5i.
  vek_sigv_cpxmulvectors(&va, &vb, &vc, &vd, outRe, outIm, 1, 1);
  for (int l = 0; l < 4; ++l) {
    std::complex<float> const p = std::complex<float>(va.lane[l], vb.lane[l]) *
                                  std::conj(std::complex<float>(vc.lane[l], vd.lane[l]));
    EXPECT_FLOAT_EQ(outRe[0].lane[l], p.real());
    EXPECT_FLOAT_EQ(outIm[0].lane[l], p.imag());
  }

  float accRe = 1.0f, accIm = -1.0f;
  // The product is added to the accumulators, not stored over them: 1 + 23 = 24 and -1 + 2 = 1.
  cpx_conj_multiply_add(2, 3, 4, 5, &accRe, &accIm);  // (2+3i)(4-5i) = 23 + 2i
  EXPECT_EQ(accRe, 24.0f);
  EXPECT_EQ(accIm, 1.0f);
}

}  // namespace
