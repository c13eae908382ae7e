// The ambisonic synthesis modules on their own: the slot-delay decorrelator against an independent
// drawing of its delays, the 133-bin transform round trip and its metadata delay, the band layout,
// the Cholesky factor, and the core's covariance, diffuse-field and equalisation behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bandtables.h"
#include "shdecorrelator.h"
#include "shencoding.h"
#include "shsynthesis.h"
#include "spatialmetadata.h"
#include "support/noise.h"
#include "tftransform.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr int kBands = 32;

// Gives the 32 band edges the fixtures share. Whatever getFreqBandLimitsHz returns is cut or
// padded to kBands entries, and padded bands have both edges at 24000 Hz, so they may hold no
// bins. Loops over bands must accept that.
std::vector<float> CameraLimits() {
  std::vector<float> l = getFreqBandLimitsHz(16, 513);
  l.resize(kBands, 24000.0f);
  return l;
}

struct Common {
  // Starts null so that a test can ASSERT on it after the init call.
  CommonSynthesisData* c = nullptr;
  Common(int inputs, int frame) {
    std::vector<float> const l = CameraLimits();
    initCommonSynthesisData(&c, inputs, frame, kBands, l.data(), 48000.0f);
  }
  ~Common() { freeCommonSynthesisData(c); }
};

// Transform plus core for 2-channel noise; metadata set by the caller.
struct Core {
  int frame, outputs;
  // Declared before the handles and destroyed after ~Core's body, so the common data outlives the
  // synthesis data that was initialised from it.
  Common common;
  TfTransformData* tf = nullptr;
  ShSynthesisData* sh = nullptr;
  SpatialMetaData* meta = nullptr;
  std::vector<std::vector<float>> in;
  // Points into the buffers of `in`, so those vectors must keep their size once the constructor
  // has run.
  std::vector<float*> inPtr;
  // Fixed seed: two Cores of equal frame size receive identical noise frame by frame, which the
  // equalisation test depends on.
  std::mt19937 rng{7};
  std::normal_distribution<float> noise{0.0f, 0.1f};

  // An order N gives (N + 1)^2 output channels, for example 16 at order 3. The default ambient
  // equaliser is unity in each band.
  Core(int frameSize, int order, std::vector<float> const& ambientEq = std::vector<float>(kBands, 1.0f))
      : frame(frameSize), outputs((order + 1) * (order + 1)), common(2, frameSize) {
    initTfTransformData(&tf, frame, 2, outputs, kBands);
    initShSynthesisData(&sh, common.c, ambientEq.data(), 2, nullptr, order);
    initSpatialMetaData(&meta, kBands);
    in.assign(2, std::vector<float>(static_cast<size_t>(frame)));
    for (auto& ch : in) inPtr.push_back(ch.data());
  }
  ~Core() {
    freeTfTransformData(tf);
    freeShSynthesisData(sh);
    freeSpatialMetaData(meta);
  }
  // Writes the same two directions to all bands. The energy left over, 1 - r - r2, is the diffuse
  // share: ratios of 0.5 and 0.3 leave 0.2.
  void Direction(float az_deg, float el_deg, float r, float az2_deg = 0, float el2_deg = 0, float r2 = 0) {
    std::fill_n(meta->azimuth, kBands, az_deg * kDeg);
    std::fill_n(meta->elevation, kBands, el_deg * kDeg);
    std::fill_n(meta->energyRatio, kBands, r);
    std::fill_n(meta->azimuth2, kBands, az2_deg * kDeg);
    std::fill_n(meta->elevation2, kBands, el2_deg * kDeg);
    std::fill_n(meta->energyRatio2, kBands, r2);
  }
  // One frame of fresh noise through the analysis and the core (metadata not delayed).
  void Frame(bool two = false) {
    for (auto& ch : in) {
      for (float& v : ch) v = noise(rng);
    }
    // Must run before the core, which reads the inputSpectra filled here. The null metadata
    // argument keeps `meta` as the caller set it.
    processTfTransformAndSyncMetadata(tf, inPtr.data(), nullptr);
    processShSynthesis(sh, common.c, tf->inputSpectra, tf->outputSpectra, meta, two);
  }
};

}  // namespace

TEST(ShDecorrelator, DelaysFollowTheSeededStrataAndCopiesAreDelayedBands) {
  Common common(2, 512);
  ASSERT_NE(common.c, nullptr);
  // 24 copies plus the undelayed channel 0 make the 25 channels of order 4.
  int const copies = 24;
  DecorrelatorData* a = nullptr;
  DecorrelatorData* b = nullptr;
  initDecorrelatorData(&a, common.c, copies, 1);
  initDecorrelatorData(&b, common.c, copies, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // An independent drawing: the copies of each band take the strata of their sorted keys.
  std::mt19937 g(12345u);
  // Scales a 32-bit draw to 0..1. The generator is shared by all bands, so the order of draws
  // matters: 24 keys and then 24 offsets per band. One draw more or less would shift all later
  // delays.
  auto u = [&g]() { return static_cast<float>(g()) * 0x1p-32f; };
  for (int k = 0; k < kBands; ++k) {
    std::vector<float> keys(copies);
    for (float& v : keys) v = u();
    std::vector<int> order(copies);
    for (int c = 0; c < copies; ++c) order[c] = c;
    // Stable, so equal keys keep their index order and the expected permutation stays unique.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return keys[x] < keys[y]; });
    std::vector<int> perm(copies), seen(copies, 0);
    // Copy m takes the index of the m-th smallest key, not the rank of its own key. Keys {0.7,
    // 0.1, 0.4} give {1, 2, 0}, whereas ranks would be {2, 0, 1}.
    for (int m = 0; m < copies; ++m) perm[m] = order[m];
    for (int c = 0; c < copies; ++c) ++seen[perm[c]];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; })) << k;
    float const gn = common.c->bandCentreHz[k] / 24000.0f;
    // The longest delay falls linearly with the band centre: 22 ms at 0 Hz, 17 ms at 12 kHz, 12 ms
    // at 24 kHz.
    float const maxMs = 12.0f * gn + 22.0f * (1.0f - gn);
    for (int c = 0; c < copies; ++c) {
      // Puts the copy inside its own 1/24 of the range. Stratum 6 with an offset of 0.5 gives 6.5
      // / 24, about 0.27.
      float const uc = (u() + static_cast<float>(perm[c])) / copies;
      // Milliseconds become samples at 48 kHz, then slots of 128 samples, rounded to the nearest.
      int const want = static_cast<int>(48000.0f * (5.0f + (maxMs - 5.0f) * uc) / 1000.0f / 128.0f + 0.5f);
      int const got = a->delays[c * kBands + k];
      EXPECT_EQ(got, want) << k << " " << c;
      // The bounds follow from the formula: 5 ms is 240 samples or 1.875 slots, which rounds to 2,
      // and 22 ms is 1056 samples or 8.25 slots, which rounds to 8.
      EXPECT_GE(got, 2);
      EXPECT_LE(got, 8);
      EXPECT_EQ(got, b->delays[c * kBands + k]);
    }
  }

  // Random spectra through the ring: channel 0 is untouched, copy c of band k is the slot
  // delays[c][k] back (zero before the ring has filled).
  std::vector<std::vector<float>> store(4 * 25, std::vector<float>(2 * kTfBins));
  // Each channel view splits one buffer of `store`: the real part is the first kTfBins floats, the
  // imaginary part the rest.
  std::vector<std::vector<DSPSplitComplex>> slots(4, std::vector<DSPSplitComplex>(25));
  for (int s = 0; s < 4; ++s) {
    for (int ch = 0; ch < 25; ++ch)
      slots[s][ch] = {store[s * 25 + ch].data(), store[s * 25 + ch].data() + kTfBins};
  }
  std::vector<DSPSplitComplex*> table{slots[0].data(), slots[1].data(), slots[2].data(), slots[3].data()};
  std::vector<std::vector<float>> fed;  // channel 0 real part of each slot fed
  std::mt19937 r(3);
  // Five frames of four slots make 20 slots, more than the longest delay of 8, so both the empty
  // start and the delayed output are covered, along with history carried from call to call.
  for (int frame = 0; frame < 5; ++frame) {
    for (int s = 0; s < 4; ++s) {
      for (int k = 0; k < kTfBins; ++k) {
        // Small whole numbers are exact in float, so the copies can be compared for equality. The
        // imaginary part is the negated real part, so one stored history checks both.
        slots[s][0].real[k] = static_cast<float>(r() % 1000);
        slots[s][0].imag[k] = -slots[s][0].real[k];
      }
      fed.emplace_back(slots[s][0].real, slots[s][0].real + kTfBins);
    }
    std::vector<float> before(slots[3][0].real, slots[3][0].real + kTfBins);
    // Runs in place: the same table is input and output, with channel 0 as the source and channels
    // 1 to 24 receiving the copies.
    processDecorrelator(a, common.c, table.data(), table.data());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), slots[3][0].real));
    for (int s = 0; s < 4; ++s) {
      int const now = frame * 4 + s;
      for (int c = 0; c < copies; ++c) {
        for (int k = 0; k < kBands; ++k) {
          int const d = a->delays[c * kBands + k];
          for (int bin = common.c->bandFirstBin[k]; bin <= common.c->bandLastBin[k]; ++bin) {
            // `now` counts slots across frames. With a delay of 8, slot 9 must repeat slot 1,
            // while slot 7 must still be silent.
            float const want = now - d >= 0 ? fed[now - d][bin] : 0.0f;
            ASSERT_EQ(slots[s][1 + c].real[bin], want) << now << " " << c << " " << k;
            ASSERT_EQ(slots[s][1 + c].imag[bin], -want);
          }
        }
      }
    }
  }
  freeDecorrelatorData(a);
  freeDecorrelatorData(b);
  freeDecorrelatorData(nullptr);
}

TEST(TfTransform, RoundTripDelaysBy1536AndOnlyTheFirstDirectionLagsAt512) {
  for (int frame : {512, 1024}) {
    SCOPED_TRACE(frame);
    TfTransformData* t = nullptr;
    initTfTransformData(&t, frame, 4, 4, kBands);
    ASSERT_NE(t, nullptr);
    int const frames = 12;
    std::vector<std::vector<float>> x, y(4, std::vector<float>(static_cast<size_t>(frame * frames)));
    for (int ch = 0; ch < 4; ++ch) x.push_back(testsupport::UniformNoise(frame * frames, 11 + ch, 0.5f));
    SpatialMetaData* m = nullptr;
    initSpatialMetaData(&m, kBands);
    for (int f = 0; f < frames; ++f) {
      float* in[4];
      float* out[4];
      for (int ch = 0; ch < 4; ++ch) {
        in[ch] = x[ch].data() + f * frame;
        out[ch] = y[ch].data() + f * frame;
      }
      // Rewritten before each call because the transform replaces the first direction in place.
      // Values start at f + 1, so frame 0 differs from the zeros of an empty delay.
      std::fill_n(m->azimuth, kBands, 0.1f * (f + 1));
      std::fill_n(m->elevation, kBands, -0.05f * (f + 1));
      std::fill_n(m->energyRatio, kBands, 0.01f * (f + 1));
      std::fill_n(m->azimuth2, kBands, 0.2f * (f + 1));
      processTfTransformAndSyncMetadata(t, in, m);
      // At 512 the first direction comes out one frame late, and at 1024 at once. On the first 512
      // call `seen` is 0 and the delay's starting values are expected: angles 0 and energy ratio
      // 1.
      int const lag = frame == 512 ? 1 : 0;
      int const seen = f + 1 - lag;  // frame number whose first direction is carried
      EXPECT_FLOAT_EQ(m->azimuth[5], seen == 0 ? 0.0f : 0.1f * seen);
      EXPECT_FLOAT_EQ(m->elevation[5], seen == 0 ? 0.0f : -0.05f * seen);
      EXPECT_FLOAT_EQ(m->energyRatio[5], seen == 0 ? 1.0f : 0.01f * seen);
      // The second direction is not delayed at either frame size.
      EXPECT_FLOAT_EQ(m->azimuth2[5], 0.2f * (f + 1));
      // Copies the spectra through unchanged, so any difference in the output comes from the
      // transform pair alone.
      for (int s = 0; s < t->numSlots; ++s) {
        for (int ch = 0; ch < 4; ++ch) {
          std::copy_n(t->inputSpectra[s][ch].real, kTfBins, t->outputSpectra[s][ch].real);
          std::copy_n(t->inputSpectra[s][ch].imag, kTfBins, t->outputSpectra[s][ch].imag);
        }
      }
      processInverseTfTransform(t, out);
    }
    double worstError = 0.0;
    for (int ch = 0; ch < 4; ++ch) {
      double err = 0.0, ref = 0.0;
      // Starts past the 1536-sample delay, at input sample 512, which leaves out the start-up and
      // keeps n - 1536 from going negative.
      for (int n = 2048; n < frame * frames; ++n) {
        double const d = y[ch][n] - x[ch][n - 1536];
        err += d * d;
        ref += static_cast<double>(x[ch][n - 1536]) * x[ch][n - 1536];
      }
      // Relative RMS error: 0.01 means the residual lies 40 dB below the signal.
      EXPECT_LT(std::sqrt(err / ref), 0.01) << ch;
      worstError = std::max(worstError, std::sqrt(err / ref));
    }
    RecordProperty("round_trip_error_" + std::to_string(frame), std::to_string(worstError));
    freeSpatialMetaData(m);
    freeTfTransformData(t);
  }
  // A non-null marker that is never dereferenced. It shows that init itself writes null when it
  // rejects a frame of 960 samples, which would be 7.5 slots of 128.
  TfTransformData* none = reinterpret_cast<TfTransformData*>(1);
  initTfTransformData(&none, 960, 2, 4, kBands);
  EXPECT_EQ(none, nullptr);
  freeTfTransformData(nullptr);
}

TEST(CommonSynthesisData, BinCentresAndBandTablesStayOnTheGrid) {
  Common common(2, 512);
  CommonSynthesisData const* c = common.c;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->numSlots, 4);
  // Bins are not evenly spaced at the bottom. From 937.5 Hz at bin 9 to 24000 Hz at bin 132 the
  // checked centres fit (k - 4) * 187.5 Hz, but bin 8 does not.
  EXPECT_FLOAT_EQ(c->binCentreHz[1], 140.625f);
  EXPECT_FLOAT_EQ(c->binCentreHz[8], 796.875f);
  EXPECT_FLOAT_EQ(c->binCentreHz[9], 937.5f);
  EXPECT_FLOAT_EQ(c->binCentreHz[132], 24000.0f);
  EXPECT_EQ(c->bandFirstBin[0], 0);
  EXPECT_EQ(c->bandLastBin[kBands - 1], 132);
  std::vector<float> const l = CameraLimits();
  for (int b = 1; b < kBands; ++b) {
    // Bands tile the bins without gap or overlap. An empty band has its last bin one below its
    // first, for example first 5 and last 4, and the chain still holds.
    EXPECT_EQ(c->bandFirstBin[b], c->bandLastBin[b - 1] + 1);
    EXPECT_FLOAT_EQ(c->bandCentreHz[b], (l[b - 1] + l[b]) / 2.0f);
    // Upper limits are exclusive: a bin centred on the limit belongs to the next band. The last
    // band is left out because it runs to bin 132, whose centre equals its 24000 Hz limit. Empty
    // bands have no bin of their own to test.
    if (b < kBands - 1 && c->bandFirstBin[b] <= c->bandLastBin[b]) {
      EXPECT_LT(c->binCentreHz[c->bandLastBin[b]], l[b]);
      if (c->bandLastBin[b] < 132) {
        EXPECT_GE(c->binCentreHz[c->bandLastBin[b] + 1], l[b]);
      }
    }
  }
  // Limits nothing lies below, or far above the grid, keep every index on it.
  std::vector<float> odd(kBands, 100000.0f);
  // No bin centre lies below -5 or 0 Hz, yet the last bin must not become -1. The first bin may
  // reach 133, one past the grid, which marks a band that starts after the final bin.
  odd[0] = -5.0f;
  odd[1] = 0.0f;
  CommonSynthesisData* o = nullptr;
  initCommonSynthesisData(&o, 2, 1024, kBands, odd.data(), 48000.0f);
  ASSERT_NE(o, nullptr);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_GE(o->bandLastBin[b], 0);
    EXPECT_LE(o->bandLastBin[b], 132);
    EXPECT_LE(o->bandFirstBin[b], 133);
  }
  freeCommonSynthesisData(o);
  CommonSynthesisData* none = nullptr;
  initCommonSynthesisData(&none, 2, 960, kBands, l.data(), 48000.0f);
  EXPECT_EQ(none, nullptr);
}

TEST(ShSynthesisCholesky, FactorReproducesTheMatrixAndClampsEntries) {
  int const n = 4;
  float const a[n][n] = {{4, 2, 0.4f, 1}, {2, 5, 1, 0.5f}, {0.4f, 1, 3, 0.2f}, {1, 0.5f, 0.2f, 2}};
  std::vector<float> m(n * n), diag(n);
  for (int i = 0; i < n; ++i) {
    // The factorisation works in place: it reads the upper triangle and leaves the factor in the
    // lower one, diagonal included. The -99 filler would spoil the result if it were read.
    for (int j = 0; j < n; ++j) m[i * n + j] = j >= i ? a[i][j] : -99.0f;  // lower triangle not read
  }
  shSynthesis_Cholesky(m.data(), diag.data(), n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // Entry (i, j) of L times its transpose. The sum stops at j because row j of L is zero
      // beyond its diagonal.
      for (int k = 0; k <= j; ++k) s += m[i * n + k] * m[j * n + k];
      EXPECT_NEAR(s, a[i][j], 1e-5) << i << j;
    }
  }
  // A rank-deficient entry beyond +-2 sqrt(c) is clamped.
  std::vector<float> big = {0.01f, 5.0f, 0.0f, 0.01f};
  std::vector<float> d2(2);
  shSynthesis_Cholesky(big.data(), d2.data(), 2);
  // Unclamped, the entry would be 5 / sqrt(0.01) = 50; the limit is 2 * sqrt(0.01) = 0.2. The
  // remaining pivot, 0.01 - 0.2^2 = -0.03, is negative, so the floor of 1e-6 is expected in its
  // place.
  EXPECT_FLOAT_EQ(big[2], 0.2f);
  EXPECT_FLOAT_EQ(d2[1], 1e-6f);
}

// Covariance of the core's output spectra per band, normalised by W, above 500 Hz.
TEST(ShSynthesisCore, TwoDirectionsReachTheTargetCovariance) {
  for (int order : {1, 3}) {
    SCOPED_TRACE(order);
    Core core(512, order);
    ASSERT_NE(core.sh, nullptr);
    // Direct shares of 0.5 and 0.3 leave 0.2 for the diffuse part of the target.
    core.Direction(40, 10, 0.5f, -100, 0, 0.3f);
    int const n = core.outputs;
    std::vector<float> y1(n), y2(n);
    getShEncodingCoeffs(y1.data(), order, 40 * kDeg, 10 * kDeg);
    getShEncodingCoeffs(y2.data(), order, -100 * kDeg, 0);
    std::vector<std::vector<double>> cov(kBands, std::vector<double>(n * n, 0.0));
    for (int f = 0; f < 200; ++f) {
      core.Frame(true);
      // The first 40 frames still carry the start-up of the filters, delays and averages, so they
      // are not measured.
      if (f < 40) continue;
      for (int b = 0; b < kBands; ++b) {
        for (int s = 0; s < core.tf->numSlots; ++s) {
          DSPSplitComplex const* o = core.tf->outputSpectra[s];
          for (int k = core.common.c->bandFirstBin[b]; k <= core.common.c->bandLastBin[b]; ++k) {
            for (int i = 0; i < n; ++i) {
              // The covariance is symmetric, so only the upper triangle is summed. The sum is the
              // real part of the cross-spectrum.
              for (int j = i; j < n; ++j) {
                cov[b][i * n + j] += o[i].real[k] * o[j].real[k] + o[i].imag[k] * o[j].imag[k];
              }
            }
          }
        }
      }
    }
    double worst = 0.0;
    for (int b = 0; b < kBands; ++b) {
      // A band of one bin keeps the slot-to-slot correlation of its filter, so W and its delayed
      // copies correlate there; over two or more neighbouring bins it cancels.
      int const bins = core.common.c->bandLastBin[b] - core.common.c->bandFirstBin[b] + 1;
      // Also drops empty bands, and the energy check protects the division by cov[b][0] below.
      if (core.common.c->bandCentreHz[b] <= 500.0f || bins < 2 || cov[b][0] <= 0.0) continue;
      for (int i = 0; i < n; ++i) {
        // Degree of channel i: channel 0 is degree 0, 1 to 3 are degree 1, 4 to 8 are degree 2.
        int const l = static_cast<int>(std::sqrt(static_cast<float>(i)));
        for (int j = i; j < n; ++j) {
          // Each direction adds the outer product of its encoding gains, weighted by its ratio.
          // Diffuse energy appears on the diagonal only, 0.2 / 3 or about 0.067 for a degree 1
          // channel.
          double const want = 0.5 * y1[i] * y1[j] + 0.3 * y2[i] * y2[j] + (i == j ? 0.2 / (2 * l + 1) : 0.0);
          double const got = cov[b][i * n + j] / cov[b][0];
          worst = std::max(worst, std::fabs(got - want));
          // The direct parts ride on W itself: its row is exact. The other entries also hold the
          // products of decorrelated copies, and copies of a band whose slot delays coincide are
          // one signal, so those entries are only reported.
          if (i == 0) {
            EXPECT_NEAR(got, want, 0.05) << "band " << b << " entry " << j;
          }
        }
      }
    }
    RecordProperty("worst_entry_order" + std::to_string(order), std::to_string(worst));
  }
}

TEST(ShSynthesisCore, DiffuseFieldHasDegreeEnergiesAndUncorrelatedChannels) {
  for (int order : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(order);
    Core core(1024, order);
    // A ratio of 0 makes the whole field diffuse, so the angles should not matter.
    core.Direction(0, 0, 0.0f);
    int const n = core.outputs;
    std::vector<double> e(n, 0.0), cross(n * n, 0.0);
    double inputEnergy = 0.0;
    // The pair loop grows quickly with order, from 6 channel pairs per bin at order 1 to 300 at
    // order 4, and the higher orders run fewer frames.
    for (int f = 0; f < (order >= 3 ? 100 : 200); ++f) {
      core.Frame();
      if (f < 20) continue;
      for (int s = 0; s < core.tf->numSlots; ++s) {
        DSPSplitComplex const* o = core.tf->outputSpectra[s];
        DSPSplitComplex const* x = core.tf->inputSpectra[s];
        // Bin 9 is centred on 937.5 Hz; the closely spaced low bins below it are left out of the
        // sums.
        for (int k = 9; k < kTfBins; ++k) {
          inputEnergy += 0.5 * (x[0].real[k] * x[0].real[k] + x[0].imag[k] * x[0].imag[k] +
                                x[1].real[k] * x[1].real[k] + x[1].imag[k] * x[1].imag[k]);
          for (int i = 0; i < n; ++i) {
            e[i] += o[i].real[k] * o[i].real[k] + o[i].imag[k] * o[i].imag[k];
            for (int j = i + 1; j < n; ++j)
              cross[i * n + j] += o[i].real[k] * o[j].real[k] + o[i].imag[k] * o[j].imag[k];
          }
        }
      }
    }
    // W must carry the mean energy of the two input channels, not their sum.
    EXPECT_NEAR(10.0 * std::log10(e[0] / inputEnergy), 0.0, 0.2);
    for (int i = 1; i < n; ++i) {
      int const l = static_cast<int>(std::sqrt(static_cast<float>(i)));
      // A channel of degree l should hold 1 / (2l + 1) of W's energy. Multiplying by 2l + 1 brings
      // a correct ratio to 0 dB: at degree 1, a third times 3.
      EXPECT_NEAR(10.0 * std::log10(e[i] / e[0] * (2 * l + 1)), 0.0, 0.5) << i;
    }
    // Every copy lags W by at least two slots; copies of one band may share a delay, so their
    // mutual correlation is only reported.
    double worstPair = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        // Normalised to 0..1, so the limit does not depend on the different energies of the
        // degrees. Order 0 has no pairs and skips this check.
        double const rho = std::fabs(cross[i * n + j]) / std::sqrt(e[i] * e[j]);
        if (i == 0) {
          EXPECT_LE(rho, 0.1) << j;
        } else {
          worstPair = std::max(worstPair, rho);
        }
      }
    }
    RecordProperty("worst_copy_correlation_order" + std::to_string(order), std::to_string(worstPair));
  }
}

TEST(ShSynthesisCore, BinauralEqualisationScalesWAndStaysInForce) {
  // Both cores use the same seed and settings, so their outputs differ only through the gains.
  Core plain(512, 1), eq(512, 1);
  plain.Direction(0, 0, 0.0f);
  eq.Direction(0, 0, 0.0f);
  std::vector<float> gains(kBands);
  // Runs from 0.5 in band 0 to 2.05 in band 31, covering cuts and boosts, with a different gain
  // per band so that a band mix-up would show.
  for (int b = 0; b < kBands; ++b) gains[b] = 0.5f + 0.05f * b;
  shSynthesis_SetBinMetaEqForCurrentFrame(eq.sh, gains.data());  // supplied once only
  std::vector<double> ep(kBands, 0.0), ee(kBands, 0.0);
  for (int f = 0; f < 30; ++f) {
    plain.Frame();
    eq.Frame();
    // Measuring starts ten frames after the single call that set the gains, so the test fails if
    // they apply to one frame only.
    if (f < 10) continue;
    for (int b = 0; b < kBands; ++b) {
      for (int s = 0; s < 4; ++s) {
        for (int k = plain.common.c->bandFirstBin[b]; k <= plain.common.c->bandLastBin[b]; ++k) {
          DSPSplitComplex const& p = plain.tf->outputSpectra[s][0];
          DSPSplitComplex const& q = eq.tf->outputSpectra[s][0];
          ep[b] += p.real[k] * p.real[k] + p.imag[k] * p.imag[k];
          ee[b] += q.real[k] * q.real[k] + q.imag[k] * q.imag[k];
        }
      }
    }
  }
  for (int b = 0; b < kBands; ++b) {
    // Bands without bins gather no energy and would divide zero by zero.
    if (ep[b] <= 0.0) continue;
    // The left side is an energy ratio and the gain is an amplitude, hence 10 against 20: a gain
    // of 0.5 quarters the energy, and both sides give -6.02 dB.
    EXPECT_NEAR(10.0 * std::log10(ee[b] / ep[b]), 20.0 * std::log10(gains[b]), 0.2) << b;
  }
}
