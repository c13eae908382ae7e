// Spatial synthesis core driven directly: VBAP panning at the loudspeakers, the panning norms, the
// table-mode grid lookup, the delay-aligned direct estimate against a slow reference, the ambience
// split and its onset bypass in closed form, the stereo low-frequency step, and hostile tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "bandtables.h"
#include "binauralmodules.h"
#include "gainsmoothing.h"
#include "loudspeaker_layout.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "spatialsynth.h"
#include "vbap.h"

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kDegToRad = kPiF / 180.0f;
constexpr int kBins = 513;
constexpr int kBands = 32;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct SynthDeleter {
  void operator()(SynthesisData* d) const {
    unInitVbapForSynth(d);
    freeSpatialSynthData(d);
  }
};
struct MetaDeleter {
  void operator()(SpatialMetaData* m) const { freeSpatialMetaData(m); }
};
using Synth = std::unique_ptr<SynthesisData, SynthDeleter>;
using Meta = std::unique_ptr<SpatialMetaData, MetaDeleter>;

// Channel spectra of kBins bins with their DSPSplitComplex views.
struct Spectra {
  std::vector<std::vector<float>> re, im;
  std::vector<DSPSplitComplex> view;
  explicit Spectra(int channels) : re(channels, std::vector<float>(kBins)), im(re), view(channels) {
    for (int c = 0; c < channels; ++c) view[c] = {re[c].data(), im[c].data()};
  }
  void fill(float v) {
    for (auto& r : re) std::fill(r.begin(), r.end(), v);
    for (auto& i : im) std::fill(i.begin(), i.end(), v);
  }
  void noise(std::mt19937& rng, float scale = 1.0f) {
    std::normal_distribution<float> n(0.0f, scale);
    for (auto& r : re)
      for (float& x : r) x = n(rng);
    for (auto& i : im)
      for (float& x : i) x = n(rng);
  }
  float energy(int c, int k) const { return re[c][k] * re[c][k] + im[c][k] * im[c][k]; }
};

struct Dir {
  float az, el;  // degrees
};

std::vector<Dir> defaultLayout(int count) {
  std::vector<float> az(count), el(count);
  computeDefaultLoudspeakerPositions(az.data(), el.data(), count);
  std::vector<Dir> out;
  for (int i = 0; i < count; ++i) out.push_back({az[i] / kDegToRad, el[i] / kDegToRad});
  return out;
}

// The camera band row at 513 bins, as the loudspeaker renderer derives its band table.
std::vector<int> cameraBandBins() { return hzToBins(getFreqBandLimitsHz(16, kBins), kBins); }

// A synthesis record with everything it reads: loudspeaker layout, microphones, 32 bands,
// metadata (ratio 1, EQs 1), smoothing coefficients 1 / 0 (panning follows each block's gains),
// decorrelator targets 0, 1, ... and random delay phasor tables.
struct Rig {
  int L, K, M;
  std::vector<int> bandBins = cameraBandBins();
  std::vector<float> lsAz, lsEl, micX, micY, micZ;
  std::vector<std::vector<float>> cosT, sinT;
  std::vector<float*> cosP, sinP;
  FixedSpacData fixed{};
  Meta meta;
  Synth synth;
  Spectra in, ls, dec;
  std::vector<float> coefIn = std::vector<float>(kBands, 1.0f), coefFb = std::vector<float>(kBands, 0.0f);
  std::vector<int32_t> target;

  Rig(const std::vector<Dir>& layout, const std::vector<Dir>& mics, int decorrelators, bool table = false)
      : L(static_cast<int>(layout.size())), K(decorrelators), M(static_cast<int>(mics.size())), in(M), ls(L),
        dec(K), target(K) {
    for (const Dir& d : layout) lsAz.push_back(d.az * kDegToRad), lsEl.push_back(d.el * kDegToRad);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> phase(-kPiF, kPiF);
    cosT.assign(kSpacDelayCandidates, std::vector<float>(kBins));
    sinT = cosT;
    for (int t = 0; t < kSpacDelayCandidates; ++t) {
      for (int k = 0; k < kBins; ++k) {
        const float p = phase(rng);
        cosT[t][k] = std::cos(p);
        sinT[t][k] = std::sin(p);
      }
      cosP.push_back(cosT[t].data());
      sinP.push_back(sinT[t].data());
    }
    fixed.bandUpperBin = bandBins.data();
    fixed.bandCount = kBands;
    fixed.speakerAzimuth = lsAz.data();
    fixed.speakerElevation = lsEl.data();
    fixed.speakerCount = L;
    fixed.delayCos = cosP.data();
    fixed.delaySin = sinP.data();
    fixed.delayCandidateCount = kSpacDelayCandidates;
    fixed.binCount = kBins;
    std::vector<float> mAz, mEl;
    for (const Dir& d : mics) mAz.push_back(d.az), mEl.push_back(d.el);
    micSelectorInit(&fixed, mAz.data(), mEl.data(), M);

    SpatialMetaData* m = nullptr;
    initSpatialMetaData(&m, kBands);
    meta.reset(m);
    SynthesisData* s = nullptr;
    initSpatialSynthData(&s, L, K, M, kBands, 15, kBins, table);
    synth.reset(s);
    if (!s) return;
    std::fill_n(s->directEq, kBands, 1.0f);
    std::fill_n(s->ambientEq, kBands, 1.0f);
    for (int j = 0; j < K; ++j) target[j] = j % L;
    setRatio(1.0f);
  }
  ~Rig() { unInitMicSelectorForSpac(&fixed); }

  void setDirection(Dir d) {
    for (int b = 0; b < kBands; ++b) {
      meta->azimuth[b] = meta->rotatedAzimuth[b] = d.az * kDegToRad;
      meta->elevation[b] = meta->rotatedElevation[b] = d.el * kDegToRad;
    }
  }
  void setRatio(float r) { std::fill_n(meta->energyRatio, kBands, r); }
  int run(SpatialFilteringData* focus = nullptr) {
    return spatialSynth(synth.get(), meta.get(), &fixed, focus, in.view.data(), coefIn.data(), coefFb.data(),
                        ls.view.data(), dec.view.data(), target.data());
  }
  // First bin of band b.
  int firstBin(int b) const { return b == 0 ? 0 : bandBins[b - 1] + 1; }
};

const std::vector<Dir> kStereoMics = {{90, 0}, {-90, 0}};
// Eight microphones at the corners of a cube: the selector's VBAP table mode, so all three
// microphones of a triplet carry gain.
const std::vector<Dir> kCubeMics = {{45, 35.26f},  {135, 35.26f},  {-135, 35.26f},  {-45, 35.26f},
                                    {45, -35.26f}, {135, -35.26f}, {-135, -35.26f}, {-45, -35.26f}};

TEST(SpatialSynthInit, SizeLimitsAndInitialState) {
  struct Case {
    int L, K, M, B, NB, N;
    bool ok;
  };
  const Case cases[] = {
      {5, 5, 2, 32, 15, 513, true}, {1, 1, 1, 1, 0, 1, true},     {36, 8, 8, 32, 15, 513, true},
      {5, 5, 2, 33, 15, 513, false}, {5, 5, 2, 0, 15, 513, false}, {5, 5, 2, 32, 16, 513, false},
      {5, 5, 2, 32, -1, 513, false}, {0, 5, 2, 32, 15, 513, false}, {5, 0, 2, 32, 15, 513, false},
      {5, 5, 0, 32, 15, 513, false}, {5, 5, 2, 32, 15, 0, false},
  };
  for (const Case& c : cases) {
    for (bool table : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.L << " " << c.K << " " << c.M << " " << c.B << " " << c.NB << " "
                                      << c.N << " table " << table);
      SynthesisData* raw = reinterpret_cast<SynthesisData*>(&raw);  // must be overwritten
      Synth s(initSpatialSynthData(&raw, c.L, c.K, c.M, c.B, c.NB, c.N, table));
      EXPECT_EQ(raw, s.get());
      ASSERT_EQ(s != nullptr, c.ok);
      if (!s) continue;
      EXPECT_FLOAT_EQ(s->ambientNorm, static_cast<float>(std::sqrt(1.0 / c.K)));
      EXPECT_EQ(s->onsetScale, table ? 16.0f : 4.0f);
      EXPECT_EQ(s->onsetCap, table ? 1.0f : 0.8f);
      EXPECT_EQ(s->gainTableSize, table ? 6660 : 0);
      EXPECT_EQ(s->gainTable != nullptr, table);
      EXPECT_EQ(s->vbap, nullptr);
      for (int j = 0; j < c.K; ++j) EXPECT_EQ(s->decorrelatorSource[j], j);
      for (int b = 0; b < c.NB; ++b) {
        EXPECT_EQ(s->normExponent[b], SYNTH_NORM_EXPONENTS[b]);
        EXPECT_EQ(s->normInverseExponent[b], SYNTH_NORM_INVERSE_EXPONENTS[b]);
      }
      for (int b = 0; b < c.B; ++b) {
        EXPECT_EQ(s->bandGain[b], 1.0f);
        for (int l = 0; l < c.L; ++l) EXPECT_EQ(s->panGains[l][b], 1.0f);
        for (int l = 0; l < c.L; ++l) EXPECT_EQ(s->smoothedGains[b][l], 0.0f);
      }
    }
  }
  EXPECT_EQ(initSpatialSynthData(nullptr, 5, 5, 2, 32, 15, 513, false), nullptr);
  EXPECT_EQ(freeSpatialSynthData(nullptr), nullptr);
  unInitVbapForSynth(nullptr);
}

TEST(SpatialSynthInit, VbapSetUp) {
  {
    Rig rig(defaultLayout(5), kStereoMics, 5);
    ASSERT_TRUE(rig.synth);
    EXPECT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
    EXPECT_TRUE(rig.synth->horizontalLayout);
    EXPECT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);  // rebuilt, the old state freed
    // A layout of another loudspeaker count than the record's would overrun vbapGains.
    rig.fixed.speakerCount = 4;
    EXPECT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 1);
    EXPECT_EQ(rig.synth->vbap, nullptr);
    EXPECT_EQ(initVbapForSynth(rig.synth.get(), nullptr), 1);
    EXPECT_EQ(initVbapForSynth(nullptr, &rig.fixed), 1);
  }
  {
    Rig rig(defaultLayout(13), kStereoMics, 8);
    ASSERT_TRUE(rig.synth);
    EXPECT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
    EXPECT_FALSE(rig.synth->horizontalLayout);
  }
}

// Without a VBAP state (VBAP mode) or with metadata, band tables or buffers missing, nothing is
// written.
TEST(SpatialSynth, RefusesIncompleteArguments) {
  Rig rig(defaultLayout(5), kStereoMics, 5);
  ASSERT_TRUE(rig.synth);
  rig.ls.fill(7.0f);
  rig.dec.fill(7.0f);
  EXPECT_EQ(rig.run(), -1);  // no VBAP state yet
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  rig.fixed.bandCount = 31;
  EXPECT_EQ(rig.run(), -1);
  rig.fixed.bandCount = kBands;
  rig.meta->count = 31;
  EXPECT_EQ(rig.run(), -1);
  rig.meta->count = kBands;
  EXPECT_EQ(spatialSynth(rig.synth.get(), rig.meta.get(), &rig.fixed, nullptr, rig.in.view.data(), nullptr,
                         rig.coefFb.data(), rig.ls.view.data(), rig.dec.view.data(), rig.target.data()),
            -1);
  for (int c = 0; c < 5; ++c) {
    for (int k = 0; k < kBins; ++k) {
      ASSERT_EQ(rig.ls.re[c][k], 7.0f);
      ASSERT_EQ(rig.dec.im[c][k], 7.0f);
    }
  }
  EXPECT_EQ(rig.run(), 0);
}

// Ratio 1 and a direction exactly at a loudspeaker: every other loudspeaker stays at the VBAP floor
// in the panning gains and in the output spectra. On the horizontal 5.0 layout the elevation is
// ignored, so (30, 40) still lands in the 30-degree loudspeaker.
TEST(SpatialSynth, DirectionAtALoudspeakerLandsThere) {
  struct Case {
    const char* name;
    int layout;
    std::vector<Dir> directions;  // empty: every loudspeaker of the layout
    int expected;                 // -1: the loudspeaker of the direction
  };
  const Case cases[] = {{"5.0", 5, {}, -1},
                       {"13 channels", 13, {}, -1},
                       {"5.0 elevated", 5, {{30, 40}}, 0}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Dir> layout = defaultLayout(c.layout);
    Rig rig(layout, kStereoMics, std::min(c.layout, 8));
    ASSERT_TRUE(rig.synth);
    ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
    const std::vector<Dir> dirs = c.directions.empty() ? layout : c.directions;
    for (size_t i = 0; i < dirs.size(); ++i) {
      const int want = c.expected < 0 ? static_cast<int>(i) : c.expected;
      SCOPED_TRACE(testing::Message() << "direction " << dirs[i].az << " " << dirs[i].el);
      rig.in.noise(rng);
      rig.setDirection(dirs[i]);
      ASSERT_EQ(rig.run(), 0);
      for (int b = 0; b < kBands; ++b) {
        const float own = rig.synth->panGains[want][b];
        ASSERT_GT(own, 0.5f) << "band " << b;
        for (int l = 0; l < rig.L; ++l) {
          if (l == want) continue;
          ASSERT_LE(rig.synth->panGains[l][b], 1.01e-4f * own) << "band " << b << " ls " << l;
        }
      }
      for (int k = 0; k < kBins; ++k) {
        const float own = rig.ls.energy(want, k);
        for (int l = 0; l < rig.L; ++l) {
          if (l == want) continue;
          ASSERT_LE(rig.ls.energy(l, k), 1.03e-8f * own + 1e-30f) << "bin " << k << " ls " << l;
        }
      }
      for (int j = 0; j < rig.K; ++j) EXPECT_EQ(rig.dec.energy(j, 100), 0.0f);  // ratio 1: no ambience
    }
  }
}

// Loudspeakers within 1 degree of the horizon count as a horizontal layout, although VBAP builds
// this one in three dimensions: the metadata elevation is then ignored.
TEST(SpatialSynth, HorizontalLayoutIgnoresElevation) {
  std::vector<Dir> layout = defaultLayout(5);
  for (size_t i = 0; i < layout.size(); ++i) layout[i].el = (i % 2) ? -0.9f : 0.9f;
  Rig rig(layout, kStereoMics, 5);
  ASSERT_TRUE(rig.synth);
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  EXPECT_TRUE(rig.synth->horizontalLayout);
  std::vector<float> level;
  for (float el : {0.0f, 40.0f, -70.0f}) {
    SCOPED_TRACE(el);
    rig.setDirection({75, el});
    ASSERT_EQ(rig.run(), 0);
    std::vector<float> gains;
    for (int l = 0; l < rig.L; ++l) gains.push_back(rig.synth->panGains[l][20]);
    if (level.empty()) level = gains;
    EXPECT_EQ(gains, level);
  }
  layout[2].el = 1.5f;  // one loudspeaker beyond the tolerance
  Rig tilted(layout, kStereoMics, 5);
  ASSERT_TRUE(tilted.synth);
  ASSERT_EQ(initVbapForSynth(tilted.synth.get(), &tilted.fixed), 0);
  EXPECT_FALSE(tilted.synth->horizontalLayout);
}

// Between loudspeakers the normalised gains keep their band's norm: energy from band 15 on, the
// low-band p-norm below it. The smoothing runs from zero gains at creation:
// smoothed = gain x coefIn + coefFb x smoothed.
TEST(SpatialSynth, PanningNormsAndSmoothing) {
  Rig rig(defaultLayout(13), kStereoMics, 8);
  ASSERT_TRUE(rig.synth);
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.05f, 0.95f);
  for (int b = 0; b < kBands; ++b) {
    rig.coefIn[b] = u(rng);
    rig.coefFb[b] = 1.0f - rig.coefIn[b];
  }
  rig.in.noise(rng);
  std::vector<float> raw(rig.L);
  std::vector<std::vector<float>> expected(kBands, std::vector<float>(rig.L, 0.0f));
  for (Dir start : {Dir{50, 10}, Dir{-100, 45}, Dir{170, -20}}) {
    SCOPED_TRACE(testing::Message() << start.az << " " << start.el);
    // Every band its own direction, so a gain applied to the wrong band shows.
    for (int b = 0; b < kBands; ++b) {
      rig.meta->rotatedAzimuth[b] = (start.az + 9.0f * b) * kDegToRad;
      rig.meta->rotatedElevation[b] = start.el * kDegToRad;
    }
    ASSERT_EQ(rig.run(), 0);
    for (int b = 0; b < kBands; ++b) {
      // The same radians-to-degrees factor as the core, so no lookup falls into the next cell.
      VBAPgetAll(rig.synth->vbap, raw.data(), rig.meta->rotatedAzimuth[b] * (180.0f / kPiF),
                 rig.meta->rotatedElevation[b] * (180.0f / kPiF));
      // Ratio 1, EQs and band gains 1: each loudspeaker carries its panning gain times the estimate.
      for (int l = 0; l < rig.L; ++l) {
        for (int k = rig.firstBin(b); k <= rig.bandBins[b]; ++k) {
          ASSERT_NEAR(rig.ls.re[l][k], rig.synth->panGains[l][b] * rig.synth->directReal[k], 1e-5f) << b;
        }
      }
      double sum2 = 0.0, sumP = 0.0;
      for (int l = 0; l < rig.L; ++l) {
        expected[b][l] = raw[l] * rig.coefIn[b] + rig.coefFb[b] * expected[b][l];
        ASSERT_NEAR(rig.synth->smoothedGains[b][l], expected[b][l], 1e-6f) << b << " " << l;
        const double g = rig.synth->panGains[l][b];
        sum2 += g * g;
        if (b < 15) sumP += std::pow(g, static_cast<double>(SYNTH_NORM_EXPONENTS[b]));
      }
      if (b < 15) {
        EXPECT_NEAR(sumP, 1.0, 1e-3) << "band " << b;
      } else {
        EXPECT_NEAR(sum2, 1.0, 1e-5) << "band " << b;
      }
    }
  }
}

// Table mode: the grid column of a direction, read back through a gain row that holds the column
// number (raw gains appear unchanged in smoothedGains with coefIn 1 and coefFb 0).
TEST(SpatialSynth, TableModeGridIndex) {
  Rig rig({{30, 0}, {-30, 0}}, kStereoMics, 2, /*table=*/true);
  ASSERT_TRUE(rig.synth);
  for (int c = 0; c < kSynthGainTableSize; ++c) {
    rig.synth->gainTable[0][c] = 1.0f;
    rig.synth->gainTable[1][c] = static_cast<float>(c);
  }
  struct Case {
    float az_deg, el_deg;
    int column;
  };
  const Case cases[] = {
      {0, 0, 18 * 180},        {359.5f, 0, 18 * 180},    {-0.5f, 0, 18 * 180},  {10, 0, 18 * 180 + 5},
      {-90, -90, 135},         {0, 90, 36 * 180},        {180, 45, 27 * 180 + 90},
      {0, 115, 0},             // elevation row 41: off the table
      {kNaN, 0, 0},            {1e30f, 0, 0},            {0, -1e30f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.az_deg << " " << c.el_deg);
    rig.setDirection({c.az_deg, c.el_deg});
    ASSERT_EQ(rig.run(), 0);
    for (int b = 0; b < kBands; ++b) ASSERT_EQ(rig.synth->smoothedGains[b][1], static_cast<float>(c.column));
  }
}

// The direct estimate against a slow reference: the selector's triplet, microphones 1 and 2
// multiplied by the phasors of the band's delay templates, except in band 0, the last band and
// one-bin bands; delay indices outside the tables leave their microphone unrotated.
TEST(SpatialSynth, DirectEstimateDelayAligned) {
  Rig rig(defaultLayout(5), kCubeMics, 5);
  ASSERT_TRUE(rig.synth);
  ASSERT_TRUE(rig.fixed.selector);
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  std::mt19937 rng(11);
  rig.in.noise(rng);
  std::uniform_int_distribution<int> t(0, kSpacDelayCandidates - 1);
  for (int b = 0; b < kBands; ++b) {
    rig.meta->azimuth[b] = (-170.0f + 11.0f * b) * kDegToRad;
    rig.meta->elevation[b] = (-60.0f + 4.0f * b) * kDegToRad;
    rig.meta->delayIndex[b] = t(rng);
    rig.meta->delayIndex2[b] = t(rng);
  }
  rig.meta->delayIndex[7] = -3;
  rig.meta->delayIndex2[8] = 20;
  rig.meta->delayIndex[9] = 1 << 30;
  ASSERT_EQ(rig.run(), 0);
  for (int b = 0; b < kBands; ++b) {
    float g[3];
    int m[3];
    micSelectorGetTriplet(rig.fixed.selector, rig.meta->azimuth[b] / kDegToRad, rig.meta->elevation[b] / kDegToRad,
                          g, m);
    const int first = rig.firstBin(b), last = rig.bandBins[b];
    const bool plain = b == 0 || b == kBands - 1 || first == last;
    const int tA = rig.meta->delayIndex[b], tB = rig.meta->delayIndex2[b];
    for (int k = first; k <= last; ++k) {
      double re = g[0] * rig.in.re[m[0]][k], im = g[0] * rig.in.im[m[0]][k];
      for (int p = 1; p < 3; ++p) {
        const int tt = p == 1 ? tA : tB;
        double c = 1.0, s = 0.0;
        if (!plain && tt >= 0 && tt < kSpacDelayCandidates) c = rig.cosT[tt][k], s = rig.sinT[tt][k];
        const double xr = rig.in.re[m[p]][k], xi = rig.in.im[m[p]][k];
        re += g[p] * (c * xr - s * xi);
        im += g[p] * (c * xi + s * xr);
      }
      ASSERT_NEAR(rig.synth->directReal[k], re, 1e-5) << "band " << b << " bin " << k;
      ASSERT_NEAR(rig.synth->directImag[k], im, 1e-5) << "band " << b << " bin " << k;
    }
  }
}

// Ratio 0: no direct sound. Each decorrelator gets sqrt(1/K) x ambientEq x bandGain of its source
// channel; the onset part q moves to its target loudspeaker, so target + decorrelator input equals
// that ambience, and at most 0.8 of it stays in the decorrelator. The first block after silence
// has peak E and mean 0.0199 E, so q = 1 - 4 x 0.0199.
TEST(SpatialSynth, AmbienceSplitAndOnsetBypass) {
  Rig rig(defaultLayout(5), kStereoMics, 5);
  ASSERT_TRUE(rig.synth);
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  SynthesisData* s = rig.synth.get();
  rig.setRatio(0.0f);
  rig.setDirection({30, 0});
  const int32_t source[5] = {1, 0, 1, 0, 1};
  std::copy_n(source, 5, s->decorrelatorSource);
  for (int j = 0; j < 5; ++j) rig.target[j] = (j + 2) % 5;
  for (int b = 0; b < kBands; ++b) {
    s->ambientEq[b] = 0.5f + 0.03f * b;
    s->bandGain[b] = 1.5f - 0.02f * b;
  }
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> level(0.01f, 3.0f);
  const double firstQ = 1.0 - 4.0 * 0.019900024;
  for (int block = 0; block < 8; ++block) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    rig.in.noise(rng, level(rng));
    if (block == 4) rig.in.fill(0.0f);  // silence in between
    ASSERT_EQ(rig.run(), 0);
    for (int b = 0; b < kBands; ++b) {
      const double gain = static_cast<float>(std::sqrt(1.0 / 5) * s->ambientEq[b]) * s->bandGain[b];
      for (int k = rig.firstBin(b); k <= rig.bandBins[b]; ++k) {
        for (int j = 0; j < 5; ++j) {
          const int l = rig.target[j];
          const double ar = gain * rig.in.re[source[j]][k], ai = gain * rig.in.im[source[j]][k];
          ASSERT_NEAR(rig.ls.re[l][k] + rig.dec.re[j][k], ar, 1e-5 * (1 + std::fabs(ar))) << b << " " << k;
          ASSERT_NEAR(rig.ls.im[l][k] + rig.dec.im[j][k], ai, 1e-5 * (1 + std::fabs(ai))) << b << " " << k;
          const double ambient = ar * ar + ai * ai;
          ASSERT_LE(rig.dec.energy(j, k), 0.64 * ambient * (1 + 1e-5) + 1e-30) << b << " " << k;
          if (block == 0) {
            ASSERT_NEAR(rig.ls.re[l][k], firstQ * ar, 1e-5 * (1 + std::fabs(ar)));
            ASSERT_NEAR(rig.ls.im[l][k], firstQ * ai, 1e-5 * (1 + std::fabs(ai)));
          }
        }
      }
    }
  }
}

// One loudspeaker: no ambience at all, and the direct sound does not depend on the ratio.
TEST(SpatialSynth, OneLoudspeakerHasNoAmbience) {
  Rig rig({{0, 0}}, kStereoMics, 1);
  ASSERT_TRUE(rig.synth);
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  std::mt19937 rng(17);
  rig.in.noise(rng);
  rig.setDirection({40, 0});
  std::vector<std::vector<float>> reference;
  for (float r : {1.0f, 0.3f, 0.0f}) {
    SCOPED_TRACE(r);
    rig.setRatio(r);
    ASSERT_EQ(rig.run(), 0);
    for (int k = 0; k < kBins; ++k) ASSERT_EQ(rig.dec.energy(0, k), 0.0f) << k;
    if (reference.empty()) {
      reference = rig.ls.re;
      double e = 0.0;
      for (float x : reference[0]) e += x * x;
      EXPECT_GT(e, 1.0);
    } else {
      EXPECT_EQ(rig.ls.re, reference);
    }
  }
}

// Ratios outside 0..1 (a caller filling the record itself) give finite gains.
TEST(SpatialSynth, RatiosOutsideTheUnitRangeStayFinite) {
  Rig rig(defaultLayout(5), kStereoMics, 5);
  ASSERT_TRUE(rig.synth);
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  std::mt19937 rng(19);
  rig.in.noise(rng);
  for (float r : {1.5f, -0.5f, kNaN}) {
    SCOPED_TRACE(r);
    rig.setRatio(r);
    ASSERT_EQ(rig.run(), 0);
    for (int k = 0; k < kBins; ++k) {
      for (int l = 0; l < 5; ++l) ASSERT_TRUE(std::isfinite(rig.ls.energy(l, k))) << k;
      for (int j = 0; j < 5; ++j) ASSERT_TRUE(std::isfinite(rig.dec.energy(j, k))) << k;
    }
  }
  // Above 1 the ambience is 0, as at 1.
  rig.setRatio(1.5f);
  ASSERT_EQ(rig.run(), 0);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(rig.dec.energy(j, 200), 0.0f);
}

// Hostile tables: band limits past the spectra and decreasing, sources and targets outside their
// channel tables, non-finite directions. ASan watches every spectrum's end; decorrelators without
// a usable source stay silent.
TEST(SpatialSynth, HostileTablesStayInBounds) {
  Rig rig(defaultLayout(5), kStereoMics, 5);
  ASSERT_TRUE(rig.synth);
  ASSERT_EQ(initVbapForSynth(rig.synth.get(), &rig.fixed), 0);
  SynthesisData* s = rig.synth.get();
  rig.bandBins[3] = 100000;
  rig.bandBins[4] = -50;
  rig.bandBins[20] = 3;
  rig.bandBins[kBands - 1] = 9999;
  s->decorrelatorSource[0] = 2;
  s->decorrelatorSource[1] = -1;
  rig.target = {0, 7, -2, 1 << 30, 4};
  std::mt19937 rng(23);
  rig.in.noise(rng);
  rig.setRatio(0.5f);
  rig.meta->azimuth[2] = kNaN;
  rig.meta->rotatedAzimuth[3] = kNaN;
  rig.meta->rotatedElevation[5] = std::numeric_limits<float>::infinity();
  rig.meta->delayIndex[10] = -7;
  ASSERT_EQ(rig.run(), 0);
  for (int k = 0; k < kBins; ++k) {
    ASSERT_EQ(rig.dec.energy(0, k), 0.0f) << k;  // source 2 of 2 inputs: silent
    ASSERT_EQ(rig.dec.energy(1, k), 0.0f) << k;
  }
}

// The stereo low-frequency step: bins 0..trunc(200 / fs x fftLength) get the mono sum of the first
// two decorrelator inputs at the energy the four bins had (gain capped at 4), the decorrelator
// bins there become 0, and bins above are untouched. One decorrelator counts C1 as 0; one
// loudspeaker skips the step.
TEST(SpatialSynthStereo, LowBinsCarryTheCoherentSum) {
  struct Case {
    int L, K, fftLength;
    int lastBin;  // -1: nothing changes
  };
  const Case cases[] = {{2, 5, 1024, 4}, {2, 5, 2048, 8}, {2, 1, 1024, 4}, {1, 1, 1024, -1}, {2, 2, 1 << 20, 512}};
  std::mt19937 rng(29);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "L " << c.L << " K " << c.K << " fft " << c.fftLength);
    SynthesisData* raw = nullptr;
    Synth s(initSpatialSynthData(&raw, c.L, c.K, 2, kBands, 15, kBins, false));
    ASSERT_TRUE(s);
    Spectra ls(c.L), dec(c.K);
    ls.noise(rng);
    dec.noise(rng);
    const Spectra ls0 = ls, dec0 = dec;
    spatialSynthPostProcessStereoLS(s.get(), 48000.0f, c.fftLength, ls.view.data(), dec.view.data());
    for (int k = 0; k < kBins; ++k) {
      if (k > c.lastBin) {
        for (int l = 0; l < c.L; ++l) ASSERT_EQ(ls.re[l][k], ls0.re[l][k]) << k;
        for (int j = 0; j < c.K; ++j) ASSERT_EQ(dec.im[j][k], dec0.im[j][k]) << k;
        continue;
      }
      for (int j = 0; j < c.K; ++j) ASSERT_EQ(dec.energy(j, k), j < 2 ? 0.0f : dec0.energy(j, k)) << k;
      const double c1r = c.K > 1 ? dec0.re[1][k] : 0.0, c1i = c.K > 1 ? dec0.im[1][k] : 0.0;
      const double ein = ls0.energy(0, k) + ls0.energy(1, k) + dec0.energy(0, k) + c1r * c1r + c1i * c1i;
      const double sr = 0.35355338 * (dec0.re[0][k] + c1r), si = 0.35355338 * (dec0.im[0][k] + c1i);
      const double g = std::min(
          std::sqrt(ein / (std::pow(ls0.re[0][k] + sr, 2) + std::pow(ls0.im[0][k] + si, 2) +
                           std::pow(ls0.re[1][k] + sr, 2) + std::pow(ls0.im[1][k] + si, 2) + 1e-12)),
          4.0);
      for (int l = 0; l < 2; ++l) {
        ASSERT_NEAR(ls.re[l][k], g * (ls0.re[l][k] + sr), 1e-4 * (1 + g)) << k;
        ASSERT_NEAR(ls.im[l][k], g * (ls0.im[l][k] + si), 1e-4 * (1 + g)) << k;
      }
      if (g < 4.0) {
        EXPECT_NEAR(ls.energy(0, k) + ls.energy(1, k), ein, 1e-4 * ein) << k;
      }
    }
  }
  // The cap: loudspeakers that nearly cancel the sum are raised by 4, not to the old energy.
  SynthesisData* raw = nullptr;
  Synth s(initSpatialSynthData(&raw, 2, 2, 2, kBands, 15, kBins, false));
  ASSERT_TRUE(s);
  Spectra ls(2), dec(2);
  dec.re[0][0] = dec.re[1][0] = 1.0f;
  ls.re[0][0] = ls.re[1][0] = -0.70710677f + 0.01f;
  spatialSynthPostProcessStereoLS(s.get(), 48000.0f, 1024, ls.view.data(), dec.view.data());
  EXPECT_NEAR(ls.re[0][0], 0.04f, 1e-4f);
  EXPECT_NEAR(ls.re[1][0], 0.04f, 1e-4f);
  // Unusable rates and null arguments change nothing.
  for (float fs : {0.0f, -48000.0f, kNaN}) {
    spatialSynthPostProcessStereoLS(s.get(), fs, 1024, ls.view.data(), dec.view.data());
    EXPECT_NEAR(ls.re[0][0], 0.04f, 1e-4f);
  }
  spatialSynthPostProcessStereoLS(nullptr, 48000.0f, 1024, ls.view.data(), dec.view.data());
}

// The playback focus rescales the direct gain only with a sector set, in bands 6..28, and clears
// the out-of-sector flag of a band without direct sound.
TEST(SpatialSynth, FocusHookOnlyWithASector) {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, kBands);
  Meta meta(m);
  SpatialFilteringData* f = nullptr;
  initSpatialFilterParams(&f, 0);
  std::unique_ptr<SpatialFilteringData, SpatialFilteringData* (*)(SpatialFilteringData*)> focus(
      f, freeSpatialFilterParams);
  ASSERT_TRUE(focus);
  std::fill_n(meta->energyRatio, kBands, 0.9f);
  std::fill_n(meta->azimuth, kBands, 0.0f);
  std::fill_n(meta->elevation, kBands, 0.0f);
  float gain = 1.0f;
  performGainModification(focus.get(), meta.get(), &gain, false, 10);  // zero sector: inactive
  EXPECT_EQ(gain, 1.0f);
  setSpatialFilterParams(focus.get(), 0, 0, 60, 60, 4);
  // Direction 1 straight ahead lies inside the sector: boosted in 6..28, untouched elsewhere.
  for (int band : {5, 6, 28, 29}) {
    gain = 1.0f;
    performGainModification(focus.get(), meta.get(), &gain, false, band);
    if (band >= 6 && band <= 28) {
      EXPECT_GT(gain, 1.0f) << band;
    } else {
      EXPECT_EQ(gain, 1.0f) << band;
    }
  }
  gain = 1.0f;
  performGainModification(focus.get(), meta.get(), &gain, true, 10);  // skip
  EXPECT_EQ(gain, 1.0f);
  focus->outsideFlags[12] = 1;
  meta->energyRatio[12] = 0.0f;
  performGainModification(focus.get(), meta.get(), &gain, false, 12);
  EXPECT_EQ(focus->outsideFlags[12], 0);
  EXPECT_EQ(gain, 1.0f);
  performGainModification(nullptr, meta.get(), &gain, false, 12);

  // Through spatialSynth: a sector straight ahead raises the direct sound of band 10 in VBAP mode
  // and leaves band 2 alone.
  Rig plain(defaultLayout(5), kStereoMics, 5), focused(defaultLayout(5), kStereoMics, 5);
  for (Rig* rig : {&plain, &focused}) {
    ASSERT_TRUE(rig->synth);
    ASSERT_EQ(initVbapForSynth(rig->synth.get(), &rig->fixed), 0);
    rig->in.fill(1.0f);
    rig->setDirection({0, 0});
  }
  ASSERT_EQ(plain.run(), 0);
  ASSERT_EQ(focused.run(focus.get()), 0);
  int centre = 0;
  for (int l = 0; l < plain.L; ++l) {
    if (std::fabs(plain.lsAz[l]) < 1e-3f && std::fabs(plain.lsEl[l]) < 1e-3f) centre = l;
  }
  // The block's overall emphasis scales every band alike; bands 6..28 get their own boost on top.
  const int k10 = plain.bandBins[10], k2 = plain.bandBins[2];
  const float rise10 = focused.ls.energy(centre, k10) / plain.ls.energy(centre, k10);
  const float rise2 = focused.ls.energy(centre, k2) / plain.ls.energy(centre, k2);
  EXPECT_GT(rise10, 1.2f * rise2);
}

}  // namespace
