// Low-delay binaural synthesis core. The renderer is judged on what it is for: stationary noise
// of a known covariance comes out with the covariance that the HRTF energies, the ratios and the
// diffuse coherence predict, computed here from an interpolator of our own at the band centres.
// The ear selector is judged on the spectra it copies, bin by bin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rotation.h"
#include "support/alloc_count.h"
#include "support/micarray/micarray.h"
#include "synthesisbinld.h"
#include "support/draw.h"

namespace {

using vrprocessor::DecompositionMode;
using cfloat = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr int kBands = 32;

struct MetaDeleter {
  void operator()(SpatialMetaData* m) const { freeSpatialMetaData(m); }
};
using Meta = std::unique_ptr<SpatialMetaData, MetaDeleter>;
struct InterpDeleter {
  void operator()(HrtfInterpolator* h) const { hrtfInterpolatorFree(h); }
};
using Interp = std::unique_ptr<HrtfInterpolator, InterpDeleter>;
struct SelectorDeleter {
  void operator()(NearestEarSelector* s) const { freeNearestEarSelector(s); }
};
using Selector = std::unique_ptr<NearestEarSelector, SelectorDeleter>;

// Upper band edges step (b + 1) Hz: 750 Hz gives 16 bins a band at 513 bins and 32 at 1025.
std::vector<float> uniformEdges(float step = 750.0f) {
  std::vector<float> e(kBands);
  for (int b = 0; b < kBands; ++b) e[b] = step * static_cast<float>(b + 1);
  return e;
}

// Spectra in exactly sized vectors, so that any read or write past numBins trips the sanitizer.
struct Spectra {
  std::vector<std::vector<float>> re, im;
  std::vector<DSPSplitComplex> ch;
  Spectra(int channels, int bins, float fill = 0.0f)
      : re(channels, std::vector<float>(bins, fill)), im(channels, std::vector<float>(bins, fill)), ch(channels) {
    for (int c = 0; c < channels; ++c) ch[c] = {re[c].data(), im[c].data()};
  }
  cfloat at(int c, int k) const { return {re[c][k], im[c][k]}; }
};

// Two-channel complex Gaussian noise per bin: X0 = s0 n0, X1 = s1 (rho e^{j phi} n0 + sqrt(1 - rho^2) n1),
// so that E|X0|^2 = s0^2, E|X1|^2 = s1^2 and the normalised cross term X1 conj(X0) is rho e^{j phi}.
class NoiseSource {
 public:
  NoiseSource(double s0, double s1, double rho, double phi, unsigned seed)
      : s0_(s0), s1_(s1), rho_(rho), phase_(std::polar(1.0, phi)), gen_(seed), dist_(0.0, std::sqrt(0.5)) {}
  void fill(Spectra& x) {
    int const n = static_cast<int>(x.re[0].size());
    for (int k = 0; k < n; ++k) {
      cfloat const n0 = testsupport::ComplexDraw<float>(dist_, gen_), n1 = testsupport::ComplexDraw<float>(dist_, gen_);
      cfloat const x0 = s0_ * n0;
      cfloat const x1 = s1_ * (rho_ * phase_ * n0 + std::sqrt(1.0 - rho_ * rho_) * n1);
      x.re[0][k] = static_cast<float>(x0.real());
      x.im[0][k] = static_cast<float>(x0.imag());
      x.re[1][k] = static_cast<float>(x1.real());
      x.im[1][k] = static_cast<float>(x1.imag());
    }
  }

 private:
  double s0_, s1_, rho_;
  cfloat phase_;
  std::mt19937 gen_;
  std::normal_distribution<double> dist_;
};

struct Dir {
  float azDeg, elDeg, ratio;
};

// A 32-band record with the same one or two directions in every band, rotated by yaw (degrees).
Meta makeMeta(const std::vector<Dir>& dirs, double yawDeg = 0.0) {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, kBands);
  for (int b = 0; b < kBands; ++b) {
    m->azimuth[b] = dirs[0].azDeg * kDeg;
    m->elevation[b] = dirs[0].elDeg * kDeg;
    m->energyRatio[b] = dirs[0].ratio;
    bool const two = dirs.size() > 1;
    m->azimuth2[b] = two ? dirs[1].azDeg * kDeg : 0.0f;
    m->elevation2[b] = two ? dirs[1].elDeg * kDeg : 0.0f;
    m->energyRatio2[b] = two ? dirs[1].ratio : 0.0f;
  }
  rotateDirections(m, kBands, nullptr, dirs.size() > 1 ? 1 : 0, yawDeg, 0.0, 0.0);
  return Meta(m);
}

// Band sums of the output covariance and the input energy, averaged over the measured frames,
// over the bins of each band that the 7-tap gain kernel takes from that band alone (3 bins in
// from either edge). Across band edges the kernel blends neighbouring band matrices, whose target
// cross terms may differ by more than 2 rad in phase for lateral sources; that blend is checked
// on its own in GainKernelAcrossBins.
struct BandStats {
  std::vector<double> left, right, input;
  std::vector<cfloat> cross;  // left x conj(right)
  std::vector<std::vector<float>> lastOut;  // the last frame's output, both channels interleaved re/im
};

struct RenderRun {
  int numBins;
  std::vector<Dir> dirs;
  DecompositionMode mode;
  float m;
  double yawDeg;
};

// Renders `warmup` frames, then averages the band statistics of `measured` frames. Every run with
// the same seed sees the same noise.
BandStats render(const RenderRun& run, NoiseSource source, int warmup = 40, int measured = 400) {
  std::vector<float> edges = uniformEdges();
  SynthesisBinLD ld(run.numBins, edges.data());
  Meta meta = makeMeta(run.dirs, run.yawDeg);
  Spectra in(2, run.numBins), out(2, run.numBins);
  BandStats st{std::vector<double>(kBands), std::vector<double>(kBands), std::vector<double>(kBands),
               std::vector<cfloat>(kBands), {}};
  for (int f = 0; f < warmup + measured; ++f) {
    source.fill(in);
    ld.Process(in.ch.data(), out.ch.data(), meta.get(), run.m, run.dirs.size() > 1, run.mode);
    if (f < warmup) continue;
    for (int b = 0; b < kBands; ++b) {
      for (int k = ld.binLow[b] + 3; k < ld.binHigh[b] - 3; ++k) {
        cfloat const l = out.at(0, k), r = out.at(1, k);
        st.left[b] += std::norm(l) / measured;
        st.right[b] += std::norm(r) / measured;
        st.cross[b] += l * std::conj(r) / static_cast<double>(measured);
        st.input[b] += (std::norm(in.at(0, k)) + std::norm(in.at(1, k))) / measured;
      }
    }
  }
  st.lastOut = {out.re[0], out.im[0], out.re[1], out.im[1]};
  return st;
}

double dB(double ratio) { return 10.0 * std::log10(ratio); }

// The band centres the renderer is meant to use: half the first edge, then the edge midpoints.
std::vector<float> bandCentres(const std::vector<float>& edges) {
  std::vector<float> c(kBands);
  for (int b = 0; b < kBands; ++b) c[b] = b == 0 ? edges[0] / 2 : (edges[b - 1] + edges[b]) / 2;
  return c;
}

}  // namespace

// Mode 0: the output covariance in every band is
//   energies 0.5 (E0 + E1) eq^2 (sum r ene + A), cross term sum r cross + A coherence,
// with A = max(1 - sum r, 0), all HRTF quantities at the band centres.
TEST(SynthesisBinLD, ReachesTargetCovariance) {
  // Input level of channel 1 relative to channel 0: 3 dB lower for the left-leaning targets; equal
  // for the diffuse target, whose decorrelated part needs the largest residual gain.
  struct Case {
    const char* name;
    std::vector<Dir> dirs;
    double s1;
  };
  const std::vector<Case> cases = {
      {"one direction", {{30.0f, 10.0f, 0.7f}}, std::sqrt(0.5)},
      {"two directions", {{60.0f, 0.0f, 0.4f}, {120.0f, 20.0f, 0.3f}}, std::sqrt(0.5)},
      {"diffuse only", {{0.0f, 0.0f, 0.0f}}, 1.0},
  };
  std::vector<float> const edges = uniformEdges();
  std::vector<float> const centres = bandCentres(edges);
  HrtfInterpolator* hp = nullptr;
  hrtfInterpolatorInit(&hp, kBands, centres.data());
  Interp ref(hp);
  ASSERT_NE(ref, nullptr);
  std::vector<float> eq(kBands), coh(kBands);
  hrtfInterpolatorGetEqualizationGains(ref.get(), kBands, centres.data(), eq.data());
  hrtfInterpolatorGetDiffuseFieldCoherence(kBands, centres.data(), coh.data());

  // Input coherence 0.5 at a phase of 0.7 rad.
  double const s0 = 1.0, rho = 0.5;
  double worstDb = 0.0, worstCross = 0.0;
  for (int numBins : {513, 1025}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(numBins) + " bins");
      double const s1 = c.s1;
      BandStats st = render({numBins, c.dirs, DecompositionMode::Mode0, 0.0f, 0.0}, NoiseSource(s0, s1, rho, 0.7, 7));
      for (int b = 0; b < kBands; ++b) {
        SCOPED_TRACE("band " + std::to_string(b));
        double pl = 0.0, pr = 0.0, sumR = 0.0;
        cfloat pc = 0.0;
        for (const Dir& d : c.dirs) {
          float ene[2], cre, cim;
          hrtfInterpolatorGetEneAndCross(ref.get(), b, ene, &cre, &cim, d.azDeg * kDeg, d.elDeg * kDeg);
          pl += d.ratio * ene[0];
          pr += d.ratio * ene[1];
          pc += static_cast<double>(d.ratio) * cfloat(cre, cim);
          sumR += d.ratio;
        }
        double const amb = std::max(1.0 - sumR, 0.0);
        pl += amb;
        pr += amb;
        pc += amb * coh[b];

        // The case must lie inside the residual-gain limit, judged from the prediction alone.
        double const a = std::min(s1 * s1, 1.0 / (s1 * s1)), cx2 = rho * rho * a;
        double const t = pr / pl, cy2 = std::norm(pc) / (pl * pl);
        ASSERT_LE(std::sqrt(std::max(t - cy2, 0.0) / (a - cx2)), 1.4);

        double const scale = 0.5 * st.input[b] * eq[b] * eq[b];
        double const errL = dB(st.left[b] / (scale * pl)), errR = dB(st.right[b] / (scale * pr));
        EXPECT_LE(std::fabs(errL), 0.5);
        EXPECT_LE(std::fabs(errR), 0.5);
        cfloat const measured = st.cross[b] / std::sqrt(st.left[b] * st.right[b]);
        double const errC = std::abs(measured - pc / std::sqrt(pl * pr));
        EXPECT_LE(errC, 0.05) << measured << " vs " << pc / std::sqrt(pl * pr);
        worstDb = std::max({worstDb, std::fabs(errL), std::fabs(errR)});
        worstCross = std::max(worstCross, errC);
      }
    }
  }
  RecordProperty("worst_band_error_dB", std::to_string(worstDb));
  RecordProperty("worst_cross_error", std::to_string(worstCross));
  std::printf("worst band energy error %.3f dB, worst normalised cross error %.4f\n", worstDb, worstCross);
}

// The decomposition parts and the mono blend, on the same noise. Modes 1 and 2 use the unrotated
// directions, so a listener yaw must not change a single output value.
TEST(SynthesisBinLD, DecompositionModesAndMonoBlend) {
  enum class Expect { EqualCoherent, LeftOnly, Nothing, DiffuseOnly };
  struct Case {
    const char* name;
    DecompositionMode mode;
    Dir dir;
    float m;
    Expect expect;
    double level;  // expected output energy per channel over 0.5 (E0 + E1) eq^2
  };
  const std::vector<Case> cases = {
      // Tangent-law panning at 0 degrees: 0.7071 a side, times 2 c with c = 1.
      {"mode 1 at 0 deg", DecompositionMode::Mode1, {0.0f, 0.0f, 1.0f}, 0.0f, Expect::EqualCoherent, 2.0},
      // 20 degrees: left only, front weight 2/3.
      {"mode 1 at 20 deg left", DecompositionMode::Mode1, {20.0f, 0.0f, 1.0f}, 0.0f, Expect::LeftOnly,
       16.0 / 9.0},
      {"mode 1 at 40 deg", DecompositionMode::Mode1, {40.0f, 0.0f, 1.0f}, 0.0f, Expect::Nothing, 0.0},
      {"mode 1 at 86 deg elevation", DecompositionMode::Mode1, {0.0f, 86.0f, 1.0f}, 0.0f, Expect::Nothing, 0.0},
      // A frontal direction has no remainder: only the diffuse 1 - r is left.
      {"mode 2 at 0 deg", DecompositionMode::Mode2, {0.0f, 0.0f, 0.6f}, 0.0f, Expect::DiffuseOnly, 0.4},
      // m >= 1: two equal energies with a real cross term equal to them.
      {"mode 0 mono", DecompositionMode::Mode0, {30.0f, 10.0f, 0.7f}, 1.0f, Expect::EqualCoherent, -1.0},
  };
  std::vector<float> const edges = uniformEdges();
  std::vector<float> const centres = bandCentres(edges);
  std::vector<float> eq(kBands), coh(kBands);
  hrtfInterpolatorGetEqualizationGains(nullptr, kBands, centres.data(), eq.data());
  hrtfInterpolatorGetDiffuseFieldCoherence(kBands, centres.data(), coh.data());

  for (int numBins : {513, 1025}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(numBins) + " bins");
      // Equal input levels keep the diffuse part inside the residual-gain limit.
      double const s1 = c.expect == Expect::DiffuseOnly ? 1.0 : std::sqrt(0.5);
      NoiseSource const noise(1.0, s1, 0.5, 0.7, 11);
      BandStats st = render({numBins, {c.dir}, c.mode, c.m, 0.0}, noise, 40, 200);
      for (int b = 0; b < kBands; ++b) {
        SCOPED_TRACE("band " + std::to_string(b));
        double const scale = 0.5 * st.input[b] * eq[b] * eq[b];
        double const l = st.left[b], r = st.right[b];
        cfloat const ncross = st.cross[b] / std::sqrt(l * r + 1e-300);
        switch (c.expect) {
          case Expect::EqualCoherent:
            EXPECT_NEAR(dB(l / r), 0.0, 0.2);
            EXPECT_GE(ncross.real(), 0.99);
            if (c.level > 0) {
              EXPECT_NEAR(dB(l / (scale * c.level)), 0.0, 0.5);
            }
            break;
          case Expect::LeftOnly:
            EXPECT_NEAR(dB(l / (scale * c.level)), 0.0, 0.5);
            EXPECT_LE(r, 1e-6 * l);
            break;
          case Expect::Nothing:
            EXPECT_LE(l + r, 1e-9 * st.input[b]);
            break;
          case Expect::DiffuseOnly:
            EXPECT_NEAR(dB(l / (scale * c.level)), 0.0, 0.5);
            EXPECT_NEAR(dB(r / (scale * c.level)), 0.0, 0.5);
            EXPECT_NEAR(ncross.real(), coh[b], 0.05);
            EXPECT_NEAR(ncross.imag(), 0.0, 0.05);
            break;
        }
      }
      if (c.mode != DecompositionMode::Mode0) {
        BandStats still = render({numBins, {c.dir}, c.mode, c.m, 0.0}, noise, 5, 5);
        BandStats turned = render({numBins, {c.dir}, c.mode, c.m, 90.0}, noise, 5, 5);
        EXPECT_EQ(turned.lastOut, still.lastOut) << "a listener yaw changed the output";
      }
    }
  }
}

// Coherent input with an incoherent target: the residual gain saturates at 1.4, and the leftover
// energy moves into the real cross term, so the weaker output keeps its level as a coherent copy.
// Dropping the leftover would leave that output almost silent.
TEST(SynthesisBinLD, SaturatedResidualKeepsLevelThroughCoherentPart) {
  std::vector<float> const edges = uniformEdges();
  std::vector<float> const centres = bandCentres(edges);
  std::vector<float> eq(kBands), coh(kBands);
  hrtfInterpolatorGetEqualizationGains(nullptr, kBands, centres.data(), eq.data());
  hrtfInterpolatorGetDiffuseFieldCoherence(kBands, centres.data(), coh.data());
  // rho = 1: channel 1 is channel 0 times 0.8.
  BandStats st = render({513, {{0.0f, 0.0f, 0.0f}}, DecompositionMode::Mode0, 0.0f, 0.0},
                        NoiseSource(1.0, 0.8, 1.0, 0.0, 3), 20, 20);
  for (int b = 0; b < kBands; ++b) {
    if (centres[b] < 3000.0f) continue;  // bands whose diffuse coherence is 0
    ASSERT_EQ(coh[b], 0.0f);
    SCOPED_TRACE("band " + std::to_string(b));
    double const target = 0.5 * st.input[b] * eq[b] * eq[b];
    EXPECT_NEAR(dB(st.left[b] / target), 0.0, 0.5);
    EXPECT_NEAR(dB(st.right[b] / target), 0.0, 0.5);
    EXPECT_GE((st.cross[b] / std::sqrt(st.left[b] * st.right[b])).real(), 0.99);
  }
}

// The band matrices reach the bins through the 7-tap kernel: inside a band every bin gets the
// band's matrix, near an edge the weighted blend of both bands, bins outside every band count as
// 0, and past DC and Nyquist the coefficients continue as their conjugates. With X0 = 1 and
// X1 = 0 the output is the first column of the per-bin matrix itself.
TEST(SynthesisBinLD, GainKernelAcrossBins) {
  struct Case {
    int bins;
    float edgeStep;
  };
  for (const Case& c : {Case{513, 750.0f}, Case{1025, 600.0f}}) {
    SCOPED_TRACE(c.bins);
    std::vector<float> edges = uniformEdges(c.edgeStep);
    SynthesisBinLD ld(c.bins, edges.data());
    Meta meta = makeMeta({{60.0f, 0.0f, 0.7f}});
    Spectra in(2, c.bins), out(2, c.bins);
    std::fill(in.re[0].begin(), in.re[0].end(), 1.0f);
    ld.Process(in.ch.data(), out.ch.data(), meta.get(), 0.0f, false, DecompositionMode::Mode0);
    int const n = c.bins;
    for (int r = 0; r < 2; ++r) {
      SCOPED_TRACE("output " + std::to_string(r));
      // Per-bin coefficient: the band's matrix read in the band's middle, 0 outside every band.
      std::vector<cfloat> coef(n, 0.0);
      double largest = 0.0;
      for (int b = 0; b < kBands; ++b) {
        cfloat const m = out.at(r, (ld.binLow[b] + ld.binHigh[b]) / 2);
        largest = std::max(largest, std::abs(m));
        for (int k = ld.binLow[b]; k < ld.binHigh[b]; ++k) coef[k] = m;
      }
      ASSERT_GT(largest, 0.0);
      double const w[4] = {0.281, 0.2245, 0.1095, 0.0255};
      for (int k = 0; k < n; ++k) {
        cfloat g = 0.0;
        for (int d = -3; d <= 3; ++d) {
          int const idx = k + d;
          cfloat const v = idx < 0 ? std::conj(coef[-idx]) : idx >= n ? std::conj(coef[2 * (n - 1) - idx]) : coef[idx];
          g += w[std::abs(d)] * v;
        }
        ASSERT_LE(std::abs(out.at(r, k) - g), 1e-5 * largest) << "bin " << k;
      }
    }
  }
}

// The smoothed input energy decays with alpha, except that after a drop it is cut back to four
// times the current frame's energy before the frame is added.
TEST(SynthesisBinLD, FastReleaseBoundsHistory) {
  std::vector<float> edges = uniformEdges();
  SynthesisBinLD ld(513, edges.data());
  Meta meta = makeMeta({{30.0f, 0.0f, 0.5f}});
  Spectra loud(2, 513), quiet(2, 513), out(2, 513);
  NoiseSource(1.0, 1.0, 0.5, 0.0, 9).fill(loud);
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 513; ++k) {
      quiet.re[c][k] = 0.1f * loud.re[c][k];
      quiet.im[c][k] = 0.1f * loud.im[c][k];
    }
  }
  std::vector<double> frameEnergy(kBands);
  for (int b = 0; b < kBands; ++b) {
    for (int k = ld.binLow[b]; k < ld.binHigh[b]; ++k) {
      frameEnergy[b] += std::norm(quiet.at(0, k)) + std::norm(quiet.at(1, k));
    }
  }
  for (int f = 0; f < 30; ++f) ld.Process(loud.ch.data(), out.ch.data(), meta.get(), 0.0f, false, DecompositionMode::Mode0);
  // A 20 dB drop: the history (about 100 frame energies) is cut to 4.
  ld.Process(quiet.ch.data(), out.ch.data(), meta.get(), 0.0f, false, DecompositionMode::Mode0);
  double const a1 = 1.0 - ld.alpha;
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    EXPECT_NEAR(ld.inEnergy[0][b] + ld.inEnergy[1][b], (4.0 + a1) * frameEnergy[b], 1e-3 * frameEnergy[b]);
  }
  // A rise leaves the history alone.
  std::vector<double> before(kBands);
  for (int b = 0; b < kBands; ++b) before[b] = ld.inEnergy[0][b] + ld.inEnergy[1][b];
  ld.Process(loud.ch.data(), out.ch.data(), meta.get(), 0.0f, false, DecompositionMode::Mode0);
  for (int b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    EXPECT_NEAR(ld.inEnergy[0][b] + ld.inEnergy[1][b], ld.alpha * before[b] + a1 * 100.0 * frameEnergy[b],
                1e-3 * before[b]);
  }
}

TEST(SynthesisBinLD, ConstructionBandsAndCentres) {
  std::vector<float> edges = uniformEdges();
  // The fixed work storage holds 1025 bins; the kernel's mirror needs at least 4.
  for (int bins : {0, 3, 1026, 4097}) {
    SCOPED_TRACE(bins);
    EXPECT_THROW(SynthesisBinLD(bins, edges.data()), std::invalid_argument);
  }
  EXPECT_THROW(SynthesisBinLD(513, nullptr), std::invalid_argument);

  struct Case {
    int bins;
    float alpha;
    int binsPerBand;
  };
  for (const Case& c : {Case{513, 0.866025f, 16}, Case{1025, 0.75f, 32}}) {
    SCOPED_TRACE(c.bins);
    SynthesisBinLD ld(c.bins, edges.data());
    EXPECT_EQ(ld.numBands, 32);
    EXPECT_EQ(ld.alpha, c.alpha);
    ASSERT_NE(ld.interpolator, nullptr);
    for (int b = 0; b < kBands; ++b) {
      EXPECT_EQ(ld.binLow[b], b * c.binsPerBand);
      EXPECT_EQ(ld.binHigh[b], (b + 1) * c.binsPerBand);
    }
    // Band 0 is centred at half its edge, not at 0 Hz: the diffuse coherence there is below 1.
    EXPECT_EQ(ld.centreFreqs[0], 375.0f);
    float coh375;
    float const f375 = 375.0f;
    hrtfInterpolatorGetDiffuseFieldCoherence(1, &f375, &coh375);
    EXPECT_EQ(ld.diffuseCoherence[0], coh375);
    EXPECT_LT(ld.diffuseCoherence[0], 0.9f);
    EXPECT_EQ(ld.eqGains[0], hrtfEqualizationGainAt(375.0f));
    EXPECT_FLOAT_EQ(ld.binKernel[0] + 2 * (ld.binKernel[1] + ld.binKernel[2] + ld.binKernel[3]), 1.0f);
  }
}

// Edges past 24 kHz stay inside the spectrum, silence gives silence (no 0/0 anywhere), and a
// frame allocates nothing.
TEST(SynthesisBinLD, EdgesPastNyquistSilenceAndNoAllocation) {
  std::vector<float> edges = uniformEdges(1000.0f);  // edges up to 32 kHz
  for (int bins : {513, 1025}) {
    SCOPED_TRACE(bins);
    SynthesisBinLD ld(bins, edges.data());
    for (int b = 0; b < kBands; ++b) {
      EXPECT_LE(ld.binLow[b], ld.binHigh[b]);
      EXPECT_LE(ld.binHigh[b], bins);
    }
    EXPECT_EQ(ld.binHigh[kBands - 1], bins);
    Meta meta = makeMeta({{45.0f, 0.0f, 0.5f}, {-60.0f, 10.0f, 0.3f}});
    Spectra in(2, bins), out(2, bins, 1.0f);
    NoiseSource noise(1.0, 1.0, 0.3, 0.0, 5);
    noise.fill(in);
    {
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
      testsupport::AllocationCounter counter;
#endif
      for (int f = 0; f < 3; ++f) ld.Process(in.ch.data(), out.ch.data(), meta.get(), 0.3f, true, DecompositionMode::Mode0);
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
      EXPECT_EQ(counter.Stop(), 0);
#endif
    }
    Spectra zero(2, bins);
    for (int f = 0; f < 3; ++f) {
      ld.Process(zero.ch.data(), out.ch.data(), meta.get(), 0.0f, true, DecompositionMode::Mode0);
      for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < bins; ++k) {
          ASSERT_EQ(out.re[c][k], 0.0f) << "frame " << f << " channel " << c << " bin " << k;
          ASSERT_EQ(out.im[c][k], 0.0f);
        }
      }
    }
    // After the silence the history is gone: the next frame renders finite output again.
    ld.Process(in.ch.data(), out.ch.data(), meta.get(), 0.0f, true, DecompositionMode::Mode0);
    double e = 0.0;
    for (int k = 0; k < bins; ++k) {
      ASSERT_TRUE(std::isfinite(out.re[0][k]) && std::isfinite(out.im[1][k]));
      e += out.re[0][k] * out.re[0][k];
    }
    EXPECT_GT(e, 0.0);
  }
}

TEST(SynthesisBinLD, DirectPartModelClosedForms) {
  HrtfInterpolator* hp = nullptr;
  float const freqs[1] = {1000.0f};
  hrtfInterpolatorInit(&hp, 1, freqs);
  Interp h(hp);
  ASSERT_NE(h, nullptr);
  struct Case {
    float az, el, weight;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{-15, 70, 1}, Case{22.5f, 0, 0.5f}, Case{-30, 0, 0}, Case{0, -77.5f, 0.5f},
                        Case{0, 85, 0}, Case{180, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.az) + " " + std::to_string(c.el));
    EXPECT_NEAR(getStereoWidenFrontAmplitude(c.az * kDeg, c.el * kDeg), c.weight, 1e-5);
  }

  float ene[2], cre, cim, hene[2], hre, him;
  // Mode 0 follows the rotated direction, mode 2 the unrotated one scaled by (1 - c)^2.
  float const az = 22.5f * kDeg, rotAz = -50.0f * kDeg;
  getDirectPartEneAndCross(h.get(), 0, az, 0.0f, rotAz, 0.0f, ene, &cre, &cim, DecompositionMode::Mode0);
  hrtfInterpolatorGetEneAndCross(h.get(), 0, hene, &hre, &him, rotAz, 0.0f);
  EXPECT_EQ(ene[0], hene[0]);
  EXPECT_EQ(ene[1], hene[1]);
  EXPECT_EQ(cre, hre);
  EXPECT_EQ(cim, him);
  getDirectPartEneAndCross(h.get(), 0, az, 0.0f, rotAz, 0.0f, ene, &cre, &cim, DecompositionMode::Mode2);
  hrtfInterpolatorGetEneAndCross(h.get(), 0, hene, &hre, &him, az, 0.0f);
  EXPECT_NEAR(ene[0], 0.25f * hene[0], 1e-6f);
  EXPECT_NEAR(ene[1], 0.25f * hene[1], 1e-6f);
  EXPECT_NEAR(cre, 0.25f * hre, 1e-6f);
  EXPECT_NEAR(cim, 0.25f * him, 1e-6f);

  // Mode 1: tangent-law panning between +-15 degrees; energies (2c gL)^2, (2c gR)^2, gL^2 + gR^2 = 1.
  struct PanCase {
    float azDeg;
    double gL;
  };
  for (const PanCase& p : {PanCase{0, std::sqrt(0.5)}, PanCase{15, 1.0}, PanCase{-15, 0.0}, PanCase{7.5f, -1}}) {
    SCOPED_TRACE(p.azDeg);
    getDirectPartEneAndCross(h.get(), 0, p.azDeg * kDeg, 0.0f, 1.0f, 0.0f, ene, &cre, &cim, DecompositionMode::Mode1);
    EXPECT_NEAR(ene[0] + ene[1], 4.0, 1e-4);
    EXPECT_NEAR(cre, std::sqrt(ene[0] * ene[1]), 1e-5);
    EXPECT_EQ(cim, 0.0f);
    if (p.gL >= 0) {
      EXPECT_NEAR(ene[0], 4.0 * p.gL * p.gL, 1e-4);
    } else {
      // Tangent law: (gL - gR) / (gL + gR) = tan(az) / tan(15 deg).
      double const gL = std::sqrt(ene[0]) / 2, gR = std::sqrt(ene[1]) / 2;
      EXPECT_NEAR((gL - gR) / (gL + gR), std::tan(7.5 * kPi / 180) / std::tan(15 * kPi / 180), 1e-4);
    }
  }
}

namespace {

constexpr float kSentinel = -777.0f;

// Channel c, bin k holds (c + 1) * 10000 + k in the real part and its negative in the imaginary.
Spectra labelledInput(int channels, int bins) {
  Spectra in(channels, bins);
  for (int c = 0; c < channels; ++c) {
    for (int k = 0; k < bins; ++k) {
      in.re[c][k] = static_cast<float>((c + 1) * 10000 + k);
      in.im[c][k] = -in.re[c][k];
    }
  }
  return in;
}

// Which input channel a copied bin came from, -1 for the sentinel, -2 for anything else.
int sourceOf(const Spectra& out, int c, int k) {
  float const v = out.re[c][k];
  if (v == kSentinel && out.im[c][k] == kSentinel) return -1;
  int const src = static_cast<int>(v) / 10000 - 1;
  if (src < 0 || v != static_cast<float>((src + 1) * 10000 + k) || out.im[c][k] != -v) return -2;
  return src;
}

Selector makeSelector(const std::vector<float>& azDeg, const std::vector<float>& elDeg) {
  std::vector<float> az(azDeg.size()), el(elDeg.size());
  for (size_t i = 0; i < az.size(); ++i) {
    az[i] = azDeg[i] * kDeg;
    el[i] = elDeg[i] * kDeg;
  }
  NearestEarSelector* s = nullptr;
  initNearestEarSelector(&s, static_cast<int>(az.size()), az.data(), el.data());
  return Selector(s);
}

}  // namespace

TEST(NearestEarSelector, InitRefusalsAndStartState) {
  float const az[2] = {1.0f, -1.0f}, el[2] = {0.0f, 0.0f};
  NearestEarSelector* s = reinterpret_cast<NearestEarSelector*>(&s);
  initNearestEarSelector(&s, 0, az, el);
  EXPECT_EQ(s, nullptr);
  initNearestEarSelector(&s, 2, nullptr, el);
  EXPECT_EQ(s, nullptr);
  initNearestEarSelector(&s, 2, az, nullptr);
  EXPECT_EQ(s, nullptr);
  initNearestEarSelector(nullptr, 2, az, el);
  EXPECT_EQ(freeNearestEarSelector(nullptr), nullptr);

  Selector sel = makeSelector({90, -90}, {0, 0});
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->prevLeft, 0);
  EXPECT_EQ(sel->prevRight, 1);
  EXPECT_EQ(sel->left, -1);
  EXPECT_EQ(sel->right, -1);
  EXPECT_EQ(sel->switchStep, -1);
  EXPECT_NEAR(sel->micVectors[0][1], 1.0f, 1e-6f);
  EXPECT_NEAR(sel->micVectors[1][1], -1.0f, 1e-6f);
}

// Microphones at +-90 degrees. The first choice at yaw 0 is (0, 1), which is copied whole. A head
// turn of 180 degrees swaps the pair band by band in the built-in order, one band a frame at 513
// bins and two at 1025; bins outside every band are left alone while the switch runs.
TEST(NearestEarSelector, HeadTurnSwitchesBandByBand) {
  const std::vector<int> expectedOrder = {18, 15, 2,  10, 9,  28, 23, 3,  6,  16, 11, 12, 0,  4,  13, 1,
                                          24, 21, 29, 14, 27, 26, 22, 5,  7,  30, 31, 8,  20, 17, 19, 25};
  ASSERT_EQ(std::vector<int>(EAR_SWITCH_BAND_ORDER, EAR_SWITCH_BAND_ORDER + kBands), expectedOrder);

  struct Case {
    int bins;
    int bandsPerFrame;
  };
  for (const Case& c : {Case{513, 1}, Case{1025, 2}}) {
    SCOPED_TRACE(c.bins);
    std::vector<float> edges = uniformEdges(600.0f);  // bands end at 19.2 kHz
    SynthesisBinLD ld(c.bins, edges.data());
    int const banded = ld.binHigh[kBands - 1];
    ASSERT_LT(banded, c.bins);
    Spectra in = labelledInput(2, c.bins);
    Selector sel = makeSelector({90, -90}, {0, 0});
    ASSERT_NE(sel, nullptr);

    Spectra out(2, c.bins, kSentinel);
    selectNearestEars(sel.get(), 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(sel->left, 0);
    EXPECT_EQ(sel->right, 1);
    obtainTwoChannelsSTFT(sel.get(), &ld, in.ch.data(), out.ch.data());
    EXPECT_EQ(out.re[0], in.re[0]);
    EXPECT_EQ(out.im[0], in.im[0]);
    EXPECT_EQ(out.re[1], in.re[1]);
    EXPECT_EQ(out.im[1], in.im[1]);

    std::vector<bool> switched(kBands, false);
    int const frames = kBands / c.bandsPerFrame;
    for (int f = 0; f < frames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      Spectra o(2, c.bins, kSentinel);
      selectNearestEars(sel.get(), 180.0f, 0.0f, 0.0f);
      ASSERT_EQ(sel->left, 1);
      ASSERT_EQ(sel->right, 0);
      obtainTwoChannelsSTFT(sel.get(), &ld, in.ch.data(), o.ch.data());
      for (int i = 0; i < c.bandsPerFrame; ++i) switched[expectedOrder[f * c.bandsPerFrame + i]] = true;
      for (int b = 0; b < kBands; ++b) {
        for (int k = ld.binLow[b]; k < ld.binHigh[b]; ++k) {
          ASSERT_EQ(sourceOf(o, 0, k), switched[b] ? 1 : 0) << "band " << b << " bin " << k;
          ASSERT_EQ(sourceOf(o, 1, k), switched[b] ? 0 : 1) << "band " << b << " bin " << k;
        }
      }
      for (int k = banded; k < c.bins; ++k) {
        ASSERT_EQ(sourceOf(o, 0, k), -1) << k;
        ASSERT_EQ(sourceOf(o, 1, k), -1) << k;
      }
      EXPECT_EQ(sel->switchStep, f == frames - 1 ? -1 : (f + 1) * c.bandsPerFrame);
    }
    EXPECT_EQ(sel->prevLeft, 1);
    EXPECT_EQ(sel->prevRight, 0);
    // Done: the swapped pair is copied whole, unbanded bins included.
    Spectra o(2, c.bins, kSentinel);
    selectNearestEars(sel.get(), 180.0f, 0.0f, 0.0f);
    obtainTwoChannelsSTFT(sel.get(), &ld, in.ch.data(), o.ch.data());
    EXPECT_EQ(o.re[0], in.re[1]);
    EXPECT_EQ(o.im[1], in.im[0]);
  }
}

// With microphones at +-90 degrees a yaw of 180 - d lifts the right microphone's rotated y to
// 2 cos(d) above the left one's; only more than 0.25 (yaw above about 97.2 degrees) switches.
// Pitch and roll alone never bring the right microphone above the left one.
TEST(NearestEarSelector, Hysteresis) {
  struct Case {
    float yaw, pitch, roll;
    bool switches;
  };
  for (const Case& c : {Case{30, 0, 0, false}, Case{95, 0, 0, false}, Case{-96, 0, 0, false}, Case{0, 60, 0, false},
                        Case{0, 0, 80, false}, Case{100, 0, 0, true}, Case{-100, 0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.yaw) + " " + std::to_string(c.pitch) + " " + std::to_string(c.roll));
    std::vector<float> edges = uniformEdges();
    SynthesisBinLD ld(513, edges.data());
    Spectra in = labelledInput(2, 513);
    Selector sel = makeSelector({90, -90}, {0, 0});
    Spectra out(2, 513, kSentinel);
    selectNearestEars(sel.get(), 0.0f, 0.0f, 0.0f);
    obtainTwoChannelsSTFT(sel.get(), &ld, in.ch.data(), out.ch.data());
    selectNearestEars(sel.get(), c.yaw, c.pitch, c.roll);
    obtainTwoChannelsSTFT(sel.get(), &ld, in.ch.data(), out.ch.data());
    EXPECT_EQ(sel->left, c.switches ? 1 : 0);
    EXPECT_EQ(sel->switchStep, c.switches ? 1 : -1);
    if (!c.switches) {
      EXPECT_EQ(out.re[0], in.re[0]);
      EXPECT_EQ(out.re[1], in.re[1]);
    }
  }
}

// The eight yr1 cube corners at yaw 0: four microphones share the largest y; the lowest index of
// them (0, front-left-down) is left, and the corner opposite it (6, back-right-up) is right.
TEST(NearestEarSelector, Yr1PicksLeftmostAndOpposite) {
  micarray::Array const yr1 = micarray::Yr1();
  std::vector<float> az, el;
  std::vector<micarray::Vec3> u;
  for (const micarray::Microphone& m : yr1.mics) {
    micarray::Vec3 const p = m.position;
    double const r = std::sqrt(micarray::Dot(p, p));
    u.push_back({p.x / r, p.y / r, p.z / r});
    az.push_back(static_cast<float>(std::atan2(p.y, p.x) * 180 / kPi));
    el.push_back(static_cast<float>(std::asin(p.z / r) * 180 / kPi));
  }
  ASSERT_EQ(az.size(), 8u);
  // Expected from the geometry: largest y with the lowest index on ties, then the smallest dot.
  int left = 0;
  for (int i = 1; i < 8; ++i) {
    if (u[i].y > u[left].y + 1e-9) left = i;
  }
  int right = 0;
  for (int i = 1; i < 8; ++i) {
    if (micarray::Dot(u[i], u[left]) < micarray::Dot(u[right], u[left]) - 1e-9) right = i;
  }
  ASSERT_EQ(left, 0);
  ASSERT_EQ(right, 6);

  Selector sel = makeSelector(az, el);
  ASSERT_NE(sel, nullptr);
  selectNearestEars(sel.get(), 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(sel->left, left);
  EXPECT_EQ(sel->right, right);

  // Exact ties (microphones sharing a direction) go to the lowest index, for both ears.
  Selector twins = makeSelector({-90, 90, 90, -90}, {0, 0, 0, 0});
  selectNearestEars(twins.get(), 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(twins->left, 1);
  EXPECT_EQ(twins->right, 0);

  // The pair (0, 6) differs from the starting pair (0, 1): the right ear moves band by band.
  std::vector<float> edges = uniformEdges();
  SynthesisBinLD ld(1025, edges.data());
  Spectra in = labelledInput(8, 1025);
  Spectra out(2, 1025, kSentinel);
  obtainTwoChannelsSTFT(sel.get(), &ld, in.ch.data(), out.ch.data());
  EXPECT_EQ(sel->switchStep, 2);
  int const b0 = EAR_SWITCH_BAND_ORDER[0], b5 = EAR_SWITCH_BAND_ORDER[5];
  EXPECT_EQ(sourceOf(out, 1, ld.binLow[b0]), 6);
  EXPECT_EQ(sourceOf(out, 1, ld.binLow[b5]), 1);
  EXPECT_EQ(sourceOf(out, 0, ld.binLow[b5]), 0);
}
