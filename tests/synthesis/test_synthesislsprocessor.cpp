// SynthesisLsProcessor (type 29) as a host drives it: the configurations it takes, the frames it
// refuses without touching the output, the AGC modes, the decorrelator count, direct sound landing
// in the loudspeaker of its direction (LFE silent, layout order, one-block latency), ambience
// spread evenly and incoherently, and allocation-free frames.
#include "synthesislsprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "band_meter.h"
#include "bandtables.h"
#include "hrtfinterpolator.h"
#include "micanalysisprocessorvek.h"
#include "micarray.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "support/alloc_count.h"
#include "support/noise.h"
#include "support/processor_config.h"

using vrprocessor::DataType;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorConfig;
namespace mc = vrprocessor::metadatacontrol;

namespace {

constexpr int kBands = 32;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);
constexpr float kSentinel = 123.25f;

// Two transport channels at +-90 degrees (more: evenly round the horizon from +90), the camera's
// band row, EQs 1.
mc::StaticMetadata StaticRecord(int mics = 2, int bands = kBands) {
  mc::StaticMetadata s(bands, 1, mics);
  std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  limits.resize(static_cast<size_t>(std::max(bands, 1)), 24000.0f);
  s.SetFreqBandHighLimits(limits.data());
  std::vector<float> const ones(static_cast<size_t>(std::max(bands, 1)), 1.0f);
  s.SetDirectAndAmbientEq(ones.data(), ones.data());
  std::vector<float> az(mics), el(mics, 0.0f), r(mics, 0.05f);
  for (int m = 0; m < mics; ++m) az[m] = static_cast<float>(kPi / 2 - 2 * kPi * m / mics);
  s.SetMicPositionsSpherical(az.data(), el.data(), r.data());
  return s;
}

struct Dir {
  float az_deg, el_deg, ratio;
};

mc::DynamicMetadata DynamicRecord(std::vector<Dir> const& dirs, int bands = kBands) {
  mc::DynamicMetadata d(bands, static_cast<int>(dirs.size()));
  for (size_t i = 0; i < dirs.size(); ++i) {
    mc::DirectionMetadata* dm = d.GetDirectionMetadata(static_cast<int>(i));
    std::fill(dm->azimuth.begin(), dm->azimuth.end(), dirs[i].az_deg * kDeg);
    std::fill(dm->elevation.begin(), dm->elevation.end(), dirs[i].el_deg * kDeg);
    std::fill(dm->ratio.begin(), dm->ratio.end(), dirs[i].ratio);
  }
  return d;
}

ProcessorConfig Config(int frame, int inputs, int outputs, LoudspeakerConfig layout = LoudspeakerConfig(0),
                       DataType out = DataType::Planar) {
  ProcessorConfig c = testsupport::PlanarConfig("", inputs, outputs, frame);
  c.outputType = out;
  c.lsConfig = std::move(layout);
  return c;
}

// 5.1 with the LFE at index 3: 30, -30, 0, LFE, 110, -110.
LoudspeakerConfig FivePointOne() {
  LoudspeakerConfig l(6);
  double const az[6] = {30, -30, 0, 0, 110, -110};
  for (int i = 0; i < 6; ++i) l.SetLoudspeakerPosition(i, az[i], 0.0);
  l.SetChannelMetadata(3, vrprocessor::ChannelMetadata::Lfe);
  return l;
}

// 22 loudspeakers: a horizontal ring of 12, 8 at 30 degrees, the zenith and one at -30 degrees.
LoudspeakerConfig TwentyTwo() {
  LoudspeakerConfig l(22);
  int i = 0;
  for (int k = 0; k < 12; ++k) l.SetLoudspeakerPosition(i++, k <= 6 ? 30.0 * k : 30.0 * k - 360.0, 0.0);
  for (int k = 0; k < 8; ++k) l.SetLoudspeakerPosition(i++, k <= 4 ? 45.0 * k : 45.0 * k - 360.0, 30.0);
  l.SetLoudspeakerPosition(i++, 0.0, 90.0);
  l.SetLoudspeakerPosition(i++, 0.0, -30.0);
  return l;
}

// Exposes the processor's counts.
class Probe : public SynthesisLsProcessor {
 public:
  using SynthesisLsProcessor::Common;
  using SynthesisLsProcessor::DecorrelatorCount;
  using SynthesisLsProcessor::IsReady;
  using SynthesisLsProcessor::LoudspeakerCount;
};

// A type-29 processor with its host buffers, AGC off.
struct Harness {
  std::unique_ptr<Probe> p{new Probe()};
  ProcessorConfig config;
  BufferArray<float> in, out;
  unsigned int status = 99;

  explicit Harness(ProcessorConfig const& c) : config(c) {
    status = p->Init(c);
    if (status != 0) return;
    int const n = c.frameSize;
    in = BufferArray<float>(c.inputChannels, n);
    out = c.outputType == DataType::Interleaved ? BufferArray<float>(1, c.outputChannels * n)
                                                : BufferArray<float>(c.outputChannels, n);
    p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
  }
  void Static(mc::StaticMetadata const& s) { p->GetSynthesisMetadataControl()->SetStaticMetadata(&s); }
  void Dynamic(mc::DynamicMetadata const& d) { p->GetSynthesisMetadataControl()->SetDynamicMetadata(&d); }
  // Loads frame f of x into the input, then processes.
  unsigned int Frame(std::vector<std::vector<float>> const& x, int f) {
    int const n = config.frameSize;
    for (int ch = 0; ch < config.inputChannels; ++ch) {
      std::copy_n(x[ch].begin() + static_cast<long>(f) * n, n, in.pointers[ch]);
    }
    return p->Process();
  }
  void Fill(float v) {
    for (auto& ch : out.data) std::fill(ch.begin(), ch.end(), v);
  }
  bool Untouched() const {
    for (auto const& ch : out.data)
      for (float v : ch)
        if (v != kSentinel) return false;
    return true;
  }
};

std::vector<std::vector<float>> Noise(int channels, int samples, unsigned seed, bool identical) {
  std::vector<std::vector<float>> x;
  for (int ch = 0; ch < channels; ++ch) {
    x.push_back(testsupport::UniformNoise(samples, identical ? seed : seed + 17 * ch, 0.1f));
  }
  return x;
}

// Runs `frames` frames of x and returns each output channel's energy from frame `skip` on, and
// the output samples.
struct Rendered {
  std::vector<double> energy;
  std::vector<std::vector<float>> y;
};

Rendered Render(Harness& h, std::vector<std::vector<float>> const& x, int frames, int skip) {
  Rendered r;
  int const outs = h.config.outputChannels;
  r.energy.assign(outs, 0.0);
  r.y.assign(outs, {});
  for (int f = 0; f < frames; ++f) {
    EXPECT_EQ(h.Frame(x, f), 0u);
    for (int ch = 0; ch < outs; ++ch) {
      r.y[ch].insert(r.y[ch].end(), h.out.data[ch].begin(), h.out.data[ch].end());
      if (f < skip) continue;
      for (float v : h.out.data[ch]) r.energy[ch] += static_cast<double>(v) * v;
    }
  }
  return r;
}

double Share(std::vector<double> const& e, int ch) {
  double const total = std::accumulate(e.begin(), e.end(), 0.0);
  return total > 0.0 ? e[ch] / total : 0.0;
}

// Coherence of two signals as the largest normalised cross-correlation within +-1 ms (48 lags).
double Coherence(std::vector<float> const& a, std::vector<float> const& b) {
  double ea = 0.0, eb = 0.0;
  for (float v : a) ea += static_cast<double>(v) * v;
  for (float v : b) eb += static_cast<double>(v) * v;
  long const n = static_cast<long>(std::min(a.size(), b.size()));
  double best = 0.0;
  for (long lag = -48; lag <= 48; ++lag) {
    double c = 0.0;
    for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i) c += static_cast<double>(a[i]) * b[i + lag];
    best = std::max(best, std::fabs(c));
  }
  return best / std::sqrt(ea * eb + 1e-30);
}

// ---------------------------------------------------------------------------------------------

// The LFE module against its recursion: from rest the gain is 0.5 + 0.4 (1 - r); then
// g' = ((0.5 + 0.4 (1 - r)) E + 0.8 P g) / (0.8 P + E) with E = 0.2 x the low-bin energy.
TEST(LfeSynth, GainRecursionAndBinSplit) {
  LfeSynthData* lfe = nullptr;
  EXPECT_EQ(initLfeSynthData(&lfe, 2, 512), nullptr);
  EXPECT_EQ(initLfeSynthData(&lfe, 1024, 0), nullptr);
  EXPECT_EQ(freeLfeSynthData(nullptr), nullptr);
  ASSERT_NE(initLfeSynthData(&lfe, 1024, 512), nullptr);
  EXPECT_EQ(lfe->numLfeBins, 513);
  SpatialMetaData* meta = nullptr;
  initSpatialMetaData(&meta, kBands);
  SplitComplexArray ls(2, 513);
  double g = 0.0, p = 0.0;
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    float const scale = 1.0f + call;
    float const r = 0.5f - 0.2f * call;  // band 3's ratio drives the gain
    meta->energyRatio[3] = r;
    float const re[2][3] = {{1.0f * scale, -0.5f, 0.25f}, {0.5f, 0.5f * scale, -1.0f}};
    float const im[2][3] = {{0.0f, 0.25f, 0.5f}, {-0.25f, 0.0f, 0.75f}};
    double energy = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < 3; ++k) {
        ls.data[ch].real[k] = re[ch][k];
        ls.data[ch].imag[k] = im[ch][k];
        energy += re[ch][k] * re[ch][k] + im[ch][k] * im[ch][k];
      }
      ls.data[ch].real[3] = 7.0f;  // above the LFE bins: untouched
    }
    std::fill_n(lfe->lfeSpectrum.real, 513, 9.0f);
    lfeSynth(lfe, meta, ls.data.data(), 2, &lfe->lfeSpectrum);
    double const e = 0.2 * energy;
    g = ((0.5 + 0.4 * (1.0 - r)) * e + 0.8 * p * g) / (0.8 * p + e);
    p = 0.8 * p + e;
    EXPECT_NEAR(lfe->lfeGain, g, 1e-5);
    EXPECT_NEAR(lfe->lfeEnergy, p, 1e-4);
    double const binGain[3] = {g, g, 0.5 * g};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(lfe->lfeSpectrum.real[k], binGain[k] * (re[0][k] + re[1][k]), 1e-5) << k;
      EXPECT_NEAR(lfe->lfeSpectrum.imag[k], binGain[k] * (im[0][k] + im[1][k]), 1e-5) << k;
      EXPECT_NEAR(ls.data[1].real[k], (1.0 - binGain[k]) * re[1][k], 1e-5) << k;
    }
    EXPECT_EQ(lfe->lfeSpectrum.real[3], 0.0f);
    EXPECT_EQ(lfe->lfeSpectrum.real[512], 0.0f);
    EXPECT_EQ(ls.data[0].real[3], 7.0f);
  }
  EXPECT_GT(g, 0.75);  // more ambience in band 3, a larger LFE share
  freeSpatialMetaData(meta);
  freeLfeSynthData(lfe);
}

TEST(SynthesisLsProcessor, ConfigurationsAndLatency) {
  struct Case {
    ProcessorConfig config;
    unsigned int status;
  };
  ProcessorConfig named = Config(512, 2, 5);
  named.device = "yr1";
  ProcessorConfig split = Config(512, 2, 5);
  split.inputType = DataType::SplitComplex;
  Case const cases[] = {
      {Config(512, 2, 5), 0},        {Config(1024, 8, 7), 0},      {Config(960, 2, 5), 12},
      {Config(256, 2, 5), 12},       {Config(512, 2, 6), 17},      {Config(512, 2, 6, FivePointOne()), 0},
      {named, 10},                   {split, 15},                  {Config(512, 2, 0), 14},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.config.frameSize << " " << c.config.outputChannels);
    std::unique_ptr<Probe> p(new Probe());
    EXPECT_EQ(p->Init(c.config), c.status);
    if (c.status == 0) {
      EXPECT_EQ(p->GetLatency(), 512);
    }
  }
}

TEST(SynthesisLsProcessor, RefusedFramesLeaveTheOutputUntouched) {
  mc::DynamicMetadata const oneDirection = DynamicRecord({{30, 0, 1}});
  mc::StaticMetadata nanLimit = StaticRecord();
  nanLimit.bandHighLimits[7] = std::numeric_limits<float>::quiet_NaN();
  mc::DynamicMetadata const shortLists = DynamicRecord({{30, 0, 1}}, 31);
  mc::DynamicMetadata const threeDirections = DynamicRecord({{30, 0, 1}, {0, 0, 0}, {90, 0, 0}});
  struct Case {
    char const* name;
    mc::StaticMetadata const* record;  // null: none set
    mc::DynamicMetadata const* dynamic;
    bool dropInput;
  };
  mc::StaticMetadata const good = StaticRecord();
  mc::StaticMetadata const oneBand = StaticRecord(2, 1);
  mc::StaticMetadata const manyBands = StaticRecord(2, 33);
  mc::StaticMetadata const threeMics = StaticRecord(3);
  Case const cases[] = {
      {"before static metadata", nullptr, &oneDirection, false},
      {"one band", &oneBand, &oneDirection, false},
      {"33 bands", &manyBands, &oneDirection, false},
      {"3 channels on 2", &threeMics, &oneDirection, false},
      {"NaN limit", &nanLimit, &oneDirection, false},
      {"no dynamic metadata", &good, nullptr, false},
      {"lists shorter than the bands", &good, &shortLists, false},
      {"three directions", &good, &threeDirections, false},
      {"missing input pointer", &good, &oneDirection, true},
  };
  auto const x = Noise(2, 512, 5, false);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(Config(512, 2, 5));
    ASSERT_EQ(h.status, 0u);
    if (c.record) h.Static(*c.record);
    if (c.dynamic) h.Dynamic(*c.dynamic);
    if (c.dropInput) {
      float const* partial[2] = {h.in.pointers[0], nullptr};
      h.p->SetInputBuffer(partial);
    }
    h.Fill(kSentinel);
    EXPECT_EQ(h.Frame(x, 0), kNotReady);
    EXPECT_TRUE(h.Untouched());
  }
  // More microphones than the built-in device's tables hold, even when the counts agree.
  Harness nine(Config(512, 9, 5));
  ASSERT_EQ(nine.status, 0u);
  nine.Static(StaticRecord(9));
  EXPECT_FALSE(nine.p->IsReady());
  // A usable record after a refused one makes the processor ready again.
  Harness h(Config(512, 2, 5));
  h.Static(nanLimit);
  EXPECT_FALSE(h.p->IsReady());
  h.Static(StaticRecord());
  h.Dynamic(oneDirection);
  EXPECT_EQ(h.Frame(x, 0), 0u);
}

// Decoded metadata may carry anything: non-finite angles, ratios outside [0, 1], band limits past
// the spectrum. The frame renders, and every sample is finite.
TEST(SynthesisLsProcessor, WildValuesRenderFinite) {
  float const inf = std::numeric_limits<float>::infinity();
  float const nan = std::numeric_limits<float>::quiet_NaN();
  mc::StaticMetadata s = StaticRecord();
  std::fill(s.bandHighLimits.begin() + 20, s.bandHighLimits.end(), 1e9f);
  Harness h(Config(1024, 2, 5));
  h.Static(s);
  ASSERT_TRUE(h.p->IsReady());
  mc::DynamicMetadata d = DynamicRecord({{30, 0, 1}, {0, 0, 0.5f}});
  float const wild[] = {nan, inf, -inf, 1e30f, -7.0f, 5.0f};
  for (int b = 0; b < kBands; ++b) {
    d.GetDirectionMetadata(0)->azimuth[b] = wild[b % 6];
    d.GetDirectionMetadata(1)->elevation[b] = wild[(b + 1) % 6];
    d.GetDirectionMetadata(b % 2)->ratio[b] = wild[(b + 2) % 6];
  }
  h.Dynamic(d);
  auto const x = Noise(2, 4 * 1024, 2, false);
  for (int f = 0; f < 4; ++f) {
    ASSERT_EQ(h.Frame(x, f), 0u);
    for (auto const& ch : h.out.data)
      for (float v : ch) ASSERT_TRUE(std::isfinite(v));
  }
}

// Muted: once the overlap-add and the decorrelator tails (3584 samples) have passed, silence.
TEST(SynthesisLsProcessor, MutedOutputFallsSilent) {
  auto const x = Noise(2, 24 * 512, 12, false);
  Harness h(Config(512, 2, 5));
  h.Static(StaticRecord());
  h.Dynamic(DynamicRecord({{30, 0, 0.5f}}));
  for (int f = 0; f < 8; ++f) ASSERT_EQ(h.Frame(x, f), 0u);
  h.p->GetOutputChannelControl()->SetMute(true);
  double tail = 0.0;
  for (int f = 8; f < 24; ++f) {
    ASSERT_EQ(h.Frame(x, f), 0u);
    if (f == 8) {
      for (float v : h.out.data[0]) tail += std::fabs(v);
    }
    if (f < 17) continue;
    for (auto const& ch : h.out.data)
      for (float v : ch) ASSERT_EQ(v, 0.0f) << f;
  }
  EXPECT_GT(tail, 0.0);  // the first muted frame still carries the last block's overlap
}

TEST(SynthesisLsProcessor, AgcModes) {
  Harness h(Config(512, 2, 5));
  EXPECT_EQ(h.p->SetAgcMode(vrprocessor::AGC_MODE::Limiter), 1);  // nothing built yet
  h.Static(StaticRecord());
  ASSERT_TRUE(h.p->IsReady());
  EXPECT_EQ(h.p->SetAgcMode(vrprocessor::AGC_MODE::Off), 0);
  EXPECT_EQ(h.p->SetAgcMode(vrprocessor::AGC_MODE::Limiter), 0);
  EXPECT_EQ(h.p->SetAgcMode(static_cast<vrprocessor::AGC_MODE>(2)), 1);
  EXPECT_EQ(h.p->SetAgcMode(static_cast<vrprocessor::AGC_MODE>(3)), 1);
}

TEST(SynthesisLsProcessor, DecorrelatorCount) {
  struct Case {
    int inputs, outputs;
    LoudspeakerConfig layout;
    int speakers, decorrelators;
  };
  Case const cases[] = {
      {2, 5, LoudspeakerConfig(0), 5, 5},
      {2, 22, TwentyTwo(), 22, 8},
      {4, 7, LoudspeakerConfig(0), 7, 4},
      {2, 6, FivePointOne(), 5, 5},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputs << " -> " << c.outputs);
    Harness h(Config(512, c.inputs, c.outputs, c.layout));
    ASSERT_EQ(h.status, 0u);
    h.Static(StaticRecord(c.inputs));
    ASSERT_TRUE(h.p->IsReady());
    EXPECT_EQ(h.p->LoudspeakerCount(), c.speakers);
    EXPECT_EQ(h.p->DecorrelatorCount(), c.decorrelators);
  }
}

TEST(SynthesisLsProcessor, DirectSoundLandsInItsLoudspeaker) {
  double const az[5] = {30, -30, 0, 110, -110};
  double worst = 1.0;
  for (int frame : {512, 1024}) {
    int const frames = 8 * 512 / frame + 4;
    auto const x = Noise(2, frames * frame, 11, true);
    for (int j = 0; j < 5; ++j) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << ", loudspeaker " << j);
      Harness h(Config(frame, 2, 5));
      h.Static(StaticRecord());
      h.Dynamic(DynamicRecord({{static_cast<float>(az[j]), 0, 1}}));
      Rendered const r = Render(h, x, frames, 4);
      EXPECT_GE(Share(r.energy, j), 0.99);
      worst = std::min(worst, Share(r.energy, j));
    }
  }
  RecordProperty("smallest_share", std::to_string(worst));
}

// An entry of the layout that is no loudspeaker, an LFE or a positioned source (kind 0), is a
// silent output and takes no loudspeaker's place: 110 degrees is the fifth output, after it.
TEST(SynthesisLsProcessor, LfeSilentAndLayoutOrder) {
  auto const x = Noise(2, 12 * 512, 3, true);
  // The positioned source stands behind (its position is validated with the loudspeakers').
  LoudspeakerConfig kindZero = FivePointOne();
  kindZero.SetLoudspeakerPosition(3, 180.0, 0.0);
  kindZero.SetChannelMetadata(3, vrprocessor::ChannelMetadata::Object);
  struct Row {
    char const* name;
    LoudspeakerConfig layout;
  } const rows[] = {{"LFE at 3", FivePointOne()}, {"kind 0 at 3", kindZero}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h(Config(512, 2, 6, row.layout));
    ASSERT_EQ(h.status, 0u);
    h.Static(StaticRecord());
    ASSERT_TRUE(h.p->IsReady());
    EXPECT_EQ(h.p->LoudspeakerCount(), 5);
    h.Dynamic(DynamicRecord({{110, 0, 1}}));
    Rendered const r = Render(h, x, 12, 4);
    for (float v : r.y[3]) ASSERT_EQ(v, 0.0f);
    EXPECT_GE(Share(r.energy, 4), 0.99);
  }
}

TEST(SynthesisLsProcessor, ClickArrivesOneBlockLater) {
  for (int frame : {512, 1024}) {
    SCOPED_TRACE(frame);
    int const frames = 4096 / frame;
    int const click = 1700;
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(frames * frame), 0.0f));
    x[0][click] = x[1][click] = 1.0f;
    Harness h(Config(frame, 2, 5));
    h.Static(StaticRecord());
    h.Dynamic(DynamicRecord({{-110, 0, 1}}));
    Rendered const r = Render(h, x, frames, 0);
    std::vector<float> const& y = r.y[4];
    size_t const peak = static_cast<size_t>(
        std::max_element(y.begin(), y.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
        y.begin());
    EXPECT_EQ(peak, static_cast<size_t>(click + 512));
  }
}

TEST(SynthesisLsProcessor, StrongerDirectionFirstOnTies) {
  // Equal ratios: the second direction (110 degrees) takes first place and carries the direct sound.
  auto const x = Noise(2, 16 * 512, 9, true);
  Harness h(Config(512, 2, 5));
  h.Static(StaticRecord());
  h.Dynamic(DynamicRecord({{30, 0, 0.5f}, {110, 0, 0.5f}}));
  Rendered const tie = Render(h, x, 16, 4);
  EXPECT_GT(tie.energy[3], 4.0 * tie.energy[0]);
  Harness g(Config(512, 2, 5));
  g.Static(StaticRecord());
  g.Dynamic(DynamicRecord({{30, 0, 0.5f}, {110, 0, 0.4f}}));
  Rendered const weaker = Render(g, x, 16, 4);
  EXPECT_GT(weaker.energy[0], 4.0 * weaker.energy[3]);
}

TEST(SynthesisLsProcessor, AmbienceSpreadsEvenlyAndIncoherently) {
  int const frames = 60;
  auto const x = Noise(2, frames * 512, 21, false);
  Harness h(Config(512, 2, 5));
  h.Static(StaticRecord());
  ASSERT_EQ(h.p->DecorrelatorCount(), 5);
  h.Dynamic(DynamicRecord({{0, 0, 0}}));
  Rendered const r = Render(h, x, frames, 8);
  double const mean = std::accumulate(r.energy.begin(), r.energy.end(), 0.0) / 5.0;
  ASSERT_GT(mean, 0.0);
  double spread_dB = 0.0, coherence = 0.0;
  for (int ch = 0; ch < 5; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_LT(std::fabs(10.0 * std::log10(r.energy[ch] / mean)), 3.0);
    spread_dB = std::max(spread_dB, std::fabs(10.0 * std::log10(r.energy[ch] / mean)));
  }
  for (int a = 0; a < 5; ++a) {
    for (int b = a + 1; b < 5; ++b) {
      SCOPED_TRACE(testing::Message() << a << "-" << b);
      std::vector<float> const ya(r.y[a].begin() + 8 * 512, r.y[a].end());
      std::vector<float> const yb(r.y[b].begin() + 8 * 512, r.y[b].end());
      EXPECT_LT(Coherence(ya, yb), 0.3);
      coherence = std::max(coherence, Coherence(ya, yb));
    }
  }
  RecordProperty("largest_deviation_from_mean_dB", std::to_string(spread_dB));
  RecordProperty("largest_coherence", std::to_string(coherence));
}

// With two outputs the lowest bins of the ambience go coherently to both loudspeakers instead of
// through the decorrelators: up to 200 Hz of a transform twice the frame long, so bins 0..4 at
// 512 and 0..8 at 1024 (the spectra themselves have 513 bins at both).
TEST(SynthesisLsProcessor, StereoLowBinsBypassTheDecorrelators) {
  for (int frame : {512, 1024}) {
    SCOPED_TRACE(frame);
    int const last = frame == 512 ? 4 : 8;
    auto const x = Noise(2, 2 * frame, 6, false);
    Harness h(Config(frame, 2, 2));
    h.Static(StaticRecord());
    h.Dynamic(DynamicRecord({{0, 0, 0}}));
    for (int f = 0; f < 2; ++f) ASSERT_EQ(h.Frame(x, f), 0u);
    DSPSplitComplex const* c = h.p->Common()->decorrelatorSpectra;
    ASSERT_EQ(h.p->DecorrelatorCount(), 2);
    for (int d = 0; d < 2; ++d) {
      for (int k = 0; k <= last; ++k) {
        EXPECT_EQ(c[d].real[k], 0.0f) << d << " " << k;
        EXPECT_EQ(c[d].imag[k], 0.0f) << d << " " << k;
      }
      EXPECT_NE(std::fabs(c[d].real[last + 1]) + std::fabs(c[d].imag[last + 1]), 0.0f) << d;
    }
  }
}

// A binaural transport pair is flattened before it is rendered again: every band comes out scaled,
// against the same stream without the binaural bit, by the gain that undoes the predicted binaural
// energy of the metadata, 1 / sqrt(eq^2 (D + A)) at most 10, with eq the HRTF equalisation gain at
// the band's centre, D the direct part (each direction's ratio times its mean ear energy) and A
// the diffuse rest. Fully diffuse metadata leaves the equalisation alone; one or two directions
// with a direct part weigh in their HRTF energies.
TEST(SynthesisLsProcessor, BinauralModeFlattensTheTransportPair) {
  int const frame = 512, frames = 16, skip = 6;
  auto const x = Noise(2, frames * frame, 31, false);
  std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  limits.resize(kBands, 24000.0f);
  struct Row {
    char const* name;
    std::vector<Dir> dirs;
  } const rows[] = {
      {"fully diffuse", {{0, 0, 0}}},
      {"direct at 90 degrees", {{90, 0, 0.8f}}},
      {"two directions", {{-60, 20, 0.5f}, {120, 0, 0.3f}}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<synthtest::BandMeter>> meters;
    for (bool binaural : {false, true}) {
      Harness h(Config(frame, 2, 2));
      mc::StaticMetadata s = StaticRecord();
      s.SetBinauralMode(binaural);
      h.Static(s);
      ASSERT_TRUE(h.p->IsReady());
      h.Dynamic(DynamicRecord(row.dirs));
      meters.emplace_back(new synthtest::BandMeter(frame, 2 * frame, limits));
      for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(h.Frame(x, f), 0u);
        if (f >= skip) meters.back()->Add(h.out.pointers.data());
      }
    }
    std::vector<float> centres(meters[0]->Centres(), meters[0]->Centres() + kBands);
    centres[0] = 0.0f;
    HrtfInterpolator* hrtf = nullptr;
    hrtfInterpolatorInit(&hrtf, kBands, centres.data());
    ASSERT_NE(hrtf, nullptr);
    std::vector<float> eq(kBands);
    hrtfInterpolatorGetEqualizationGains(hrtf, kBands, centres.data(), eq.data());
    double spread = 0.0;
    for (int b = 1; b < kBands; ++b) {
      double direct = 0.0, ratios = 0.0;
      for (Dir const& d : row.dirs) {
        float ene[2], cre, cim;
        hrtfInterpolatorGetEneAndCross(hrtf, b, ene, &cre, &cim, d.az_deg * kDeg, d.el_deg * kDeg);
        direct += d.ratio * 0.5 * (static_cast<double>(ene[0]) + ene[1]);
        ratios += d.ratio;
      }
      double const predicted = static_cast<double>(eq[b]) * eq[b] * (direct + std::max(1.0 - ratios, 0.0));
      double const expected_dB = 20.0 * std::log10(std::min(1.0 / std::sqrt(predicted), 10.0));
      double const on = meters[1]->Energy(0, b) + meters[1]->Energy(1, b);
      double const off = meters[0]->Energy(0, b) + meters[0]->Energy(1, b);
      ASSERT_GT(off, 0.0) << b;
      EXPECT_NEAR(10.0 * std::log10(on / off), expected_dB, 0.5)
          << "band " << b << " at " << centres[b] << " Hz";
      spread = std::max(spread, std::fabs(expected_dB));
    }
    hrtfInterpolatorFree(hrtf);
    EXPECT_GT(spread, 2.0);  // the equalisation is not flat, so the bit did take effect
  }
}

// One transport channel: the binaural bit cannot apply (no pair to correct) and is ignored, so
// the stream renders exactly as without it, within the input's level.
TEST(SynthesisLsProcessor, OneTransportChannelIgnoresTheBinauralBit) {
  int const frame = 512, frames = 8;
  auto const x = Noise(1, frames * frame, 8, false);
  std::vector<Rendered> r;
  for (bool binaural : {false, true}) {
    Harness h(Config(frame, 1, 2));
    mc::StaticMetadata s = StaticRecord(1);
    s.SetBinauralMode(binaural);
    h.Static(s);
    ASSERT_TRUE(h.p->IsReady());
    h.Dynamic(DynamicRecord({{30, 0, 0.5f}}));
    r.push_back(Render(h, x, frames, 2));
  }
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_GT(r[0].energy[ch], 0.0) << ch;
    for (size_t i = 0; i < r[0].y[ch].size(); ++i) {
      ASSERT_TRUE(std::isfinite(r[1].y[ch][i]));
      ASSERT_LE(std::fabs(r[1].y[ch][i]), 1.0f);
      ASSERT_EQ(r[1].y[ch][i], r[0].y[ch][i]) << ch << " " << i;
    }
  }
}

TEST(SynthesisLsProcessor, OneOutputWithoutDirectSoundIsSilent) {
  auto const x = Noise(2, 12 * 512, 4, false);
  Harness h(Config(512, 2, 1));
  h.Static(StaticRecord());
  ASSERT_TRUE(h.p->IsReady());
  h.Dynamic(DynamicRecord({{0, 0, 0}}));
  Rendered const r = Render(h, x, 12, 0);
  EXPECT_EQ(r.energy[0], 0.0);
}

// The camera road: a simulated yr1 cardioid capture of a plane wave at 110 degrees, the camera
// analysis (type 11) passing all 8 microphones on with its metadata, then type 29 on 5.0.
TEST(SynthesisLsProcessor, CameraSceneThroughTheCameraAnalysis) {
  int const frame = 512, frames = 40, skip = 12;
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 110.0, 0.0, 7, 0.05);
  auto const capture = sim.RenderPcm(frames * frame);
  std::unique_ptr<MicAnalysisProcessorVek> analysis(
      static_cast<MicAnalysisProcessorVek*>(MicAnalysisProcessorVek::Create()));
  ProcessorConfig first = Config(frame, 8, 8);
  first.device = "yr1AnalysisMicEq";
  ASSERT_EQ(analysis->Init(first), 0u);
  analysis->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  BufferArray<float> mics(8, frame), transport(8, frame);
  analysis->SetInputBuffer(mics.pointers.data());
  analysis->SetOutputBuffer(transport.pointers.data());
  Harness h(Config(frame, 8, 5));
  ASSERT_EQ(h.status, 0u);
  h.p->SetInputBuffer(transport.pointers.data());
  h.Static(*analysis->GetAnalysisMetadataControl()->GetStaticMetadata());
  ASSERT_TRUE(h.p->IsReady());
  std::vector<double> energy(5, 0.0);
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < 8; ++ch) std::copy_n(capture[ch].data() + f * frame, frame, mics.pointers[ch]);
    ASSERT_EQ(analysis->Process(), 0u);
    h.Dynamic(*analysis->GetAnalysisMetadataControl()->GetDynamicMetadata());
    ASSERT_EQ(h.p->Process(), 0u) << f;
    if (f < skip) continue;
    for (int ch = 0; ch < 5; ++ch)
      for (float v : h.out.data[ch]) energy[ch] += static_cast<double>(v) * v;
  }
  EXPECT_GE(Share(energy, 3), 0.8);
  RecordProperty("camera_share_110deg", std::to_string(Share(energy, 3)));
}

TEST(SynthesisLsProcessor, FramesAllocateNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  for (int frame : {512, 1024}) {
    SCOPED_TRACE(frame);
    auto const x = Noise(2, 6 * frame, 8, false);
    Harness h(Config(frame, 2, 6, FivePointOne(), DataType::Interleaved));
    h.Static(StaticRecord());
    h.Dynamic(DynamicRecord({{30, 0, 0.7f}, {-110, 0, 0.2f}}));
    h.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Limiter);
    ASSERT_EQ(h.Frame(x, 0), 0u);
    testsupport::AllocationCounter counter;
    for (int f = 1; f < 6; ++f) ASSERT_EQ(h.Frame(x, f), 0u);
    EXPECT_EQ(counter.Stop(), 0);
  }
#endif
}

}  // namespace
