// The decomposition output (processor type 30) through the registry: its configuration refusals,
// the not-ready rule with untouched host buffers, input pointers that survive rebuilds, where
// frontal, lateral and diffuse sound land, the shared four-channel limiter, mute, split-complex
// input that equals the time-domain path and stays unchanged, and frames that allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "buffers.h"
#include "stft.h"
#include "support/alloc_count.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_factory.h"

namespace {

using vrprocessor::DataType;
using vrprocessor::IProcessor;
using vrprocessor::ISynthesisMetadataControl;
using vrprocessor::metadatacontrol::DynamicMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

// All bits set, the unsigned form of -1; the refusal tests compare Process() with it.
constexpr unsigned int kNotReady = ~0u;
constexpr int kBands = 32;
constexpr int kFrame = 512;
// A real transform of 2 * 512 = 1024 samples has 1024 / 2 + 1 = 513 distinct bins.
constexpr int kBins = kFrame + 1;
// Far above normal sample values and exactly representable as a float, so OutputIs can look for it
// with a plain comparison.
constexpr float kSentinel = 12345.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);

// The defaults form a configuration that Init accepts; the refusal cases start from it and change
// what they need.
vrprocessor::ProcessorConfig Config(int inputs = 2, DataType input = DataType::Planar, int frame = kFrame) {
  vrprocessor::ProcessorConfig c;
  c.inputChannels = inputs;
  c.outputChannels = 4;
  c.inputType = input;
  c.outputType = DataType::Planar;
  c.frameSize = frame;
  c.sampleRate = 48000;
  return c;
}

// 32 uniform bands with upper limits 750 (b + 1) Hz and microphones at +-90 degrees (further
// microphones behind).
StaticMetadata Static(int bands = kBands, int mics = 2, bool binaural = false) {
  // With 32 bands the last limit is 750 * 32 = 24000 Hz, half the 48 kHz sample rate; with 16
  // bands the list ends at 12000 Hz.
  StaticMetadata s(bands, 1, mics);
  std::vector<float> limits(static_cast<size_t>(bands));
  for (int b = 0; b < bands; ++b) limits[b] = 750.0f * static_cast<float>(b + 1);
  s.SetFreqBandHighLimits(limits.data());
  std::vector<float> az(static_cast<size_t>(mics)), el(az.size(), 0.0f), radius(az.size(), 0.05f);
  // Microphone 0 sits at +90 degrees, microphone 1 at -90, and each further one at 180, so extra
  // microphones share one position.
  for (int m = 0; m < mics; ++m) az[m] = m == 0 ? 90.0f * kDeg : m == 1 ? -90.0f * kDeg : 180.0f * kDeg;
  s.SetMicPositionsSpherical(az.data(), el.data(), radius.data());
  s.SetBinauralMode(binaural);
  return s;
}

// Every band of every direction from (azimuthDeg, elevationDeg) with the same ratio.
DynamicMetadata Dynamic(float azimuthDeg, float ratio, int directions = 1, int bands = kBands,
                        float elevationDeg = 0.0f) {
  DynamicMetadata d(bands, directions);
  std::vector<float> az(static_cast<size_t>(bands), azimuthDeg * kDeg), el(az.size(), elevationDeg * kDeg),
      r(az.size(), ratio);
  // The directions all receive the same three lists, so their ratios add up: two directions at 0.3
  // describe 0.6 direct sound in total.
  for (int i = 0; i < directions; ++i) d.GetDirectionMetadata(i)->SetMetadata(az.data(), el.data(), r.data());
  return d;
}

// One type-30 processor with its own planar input and output buffers.
struct Decomposer {
  // Owns the processor. Members are destroyed in reverse order, so the buffers below go before it
  // does.
  std::unique_ptr<IProcessor> p;
  ISynthesisMetadataControl* meta = nullptr;
  BufferArray<float> in, out;
  // Starts nonzero so that a failed creation also reads as a failed Init; asserting 0 here guards
  // the later uses of p and meta.
  unsigned int initStatus = 1;

  // Tests pass setBuffers = false when they need another buffer type or want to set the pointers
  // at a chosen moment. The max() keeps a negative channel count from turning into a huge size.
  // The output has four planar channels whatever the configuration says.
  explicit Decomposer(vrprocessor::ProcessorConfig const& c = Config(), bool setBuffers = true)
      : in(static_cast<size_t>(std::max(c.inputChannels, 0)), static_cast<size_t>(c.frameSize)),
        out(4, static_cast<size_t>(c.frameSize)) {
    vrprocessor::VRProcessorInit();
    vrprocessor::ProcessorFactory factory;
    p.reset(factory.CreateProcessor(vrprocessor::ProcessorType::SynthesisLsProcessorDec));
    if (!p) return;
    initStatus = p->Init(c);
    meta = vrprocessor::ControlFactory::GetControl<ISynthesisMetadataControl>(p.get());
    // Buffers are attached only after a successful Init, and still before any static metadata,
    // since a test can supply that only once the constructor is done.
    if (initStatus == 0 && setBuffers) {
      p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
      p->SetOutputBuffer(out.pointers.data());
    }
  }
  // Needs a created processor, because the control is looked up from p on each call and used at
  // once.
  void SetAgc(vrprocessor::AGC_MODE m) { vrprocessor::ControlFactory::GetControl<vrprocessor::IAgcControl>(p.get())->SetMode(m); }
  vrprocessor::IOutputChannelControl* Output() {
    return vrprocessor::ControlFactory::GetControl<vrprocessor::IOutputChannelControl>(p.get());
  }
  void FillOutput(float v) {
    for (auto& ch : out.data) std::fill(ch.begin(), ch.end(), v);
  }
  // Compares exactly: one differing sample in any channel gives false, and so does a NaN, which
  // equals nothing. Negative zero counts as 0.
  bool OutputIs(float v) const {
    for (auto const& ch : out.data)
      for (float x : ch)
        if (x != v) return false;
    return true;
  }
};

// Independent white noise of RMS `level` per channel.
struct Noise {
  // The fixed seed makes two Noise objects give the same sequence. Tests that compare two
  // processors rely on this and give each its own generator.
  std::mt19937 rng{7};
  std::normal_distribution<float> g{0.0f, 1.0f};
  void Fill(BufferArray<float>& b, float level) {
    // Samples are drawn channel after channel, so two generators stay in step only while they fill
    // buffers of the same shape equally often.
    for (auto& ch : b.data)
      for (float& x : ch) x = level * g(rng);
  }
};

// Takes an energy, hence the factor 10 rather than 20. The floor of 1e-30 turns silence into -300
// dB instead of minus infinity.
double Db(double e) { return 10.0 * std::log10(std::max(e, 1e-30)); }

// Output energies per channel over frames [skip, frames) of noise input with fixed metadata.
std::vector<double> Energies(Decomposer& d, DynamicMetadata const& dyn, int frames, int skip, float level = 0.1f) {
  Noise noise;
  std::vector<double> e(4, 0.0);
  d.meta->SetDynamicMetadata(&dyn);
  for (int f = 0; f < frames; ++f) {
    noise.Fill(d.in, level);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(d.p->Process(), 0u) << "frame " << f;
    // Skipped frames are still processed, so the processor's state settles before energy is
    // counted.
    if (f < skip) continue;
    for (int ch = 0; ch < 4; ++ch)
      for (float x : d.out.data[ch]) e[ch] += static_cast<double>(x) * x;
  }
  return e;
}

TEST(SynthesisLsProcessorDec, InitRefusesOtherFramesLayoutsAndDevices) {
  struct Case {
    char const* what;
    vrprocessor::ProcessorConfig config;
    unsigned int status;
  };
  // Each refusal has its own status: 12 for the frame size, 17 for the layout, 10 for the device
  // and 14 for the output count. Checking the exact number shows that Init refused for the
  // intended reason.
  std::vector<Case> cases;
  cases.push_back({"512", Config(), 0u});
  cases.push_back({"1024 split-complex", Config(8, DataType::SplitComplex, 1024), 0u});
  cases.push_back({"960", Config(2, DataType::Planar, 960), 12u});
  auto five = Config();
  five.lsConfig = vrprocessor::LoudspeakerConfig(5);
  cases.push_back({"5-channel layout", five, 17u});
  // Naming a four-channel layout explicitly is accepted, as is leaving lsConfig at its default in
  // the first case.
  auto four = Config();
  four.lsConfig = vrprocessor::LoudspeakerConfig(4);
  cases.push_back({"4-channel layout", four, 0u});
  auto device = Config();
  device.device = "yr1";
  cases.push_back({"capture device", device, 10u});
  auto stereo = Config();
  stereo.outputChannels = 2;
  cases.push_back({"2 outputs", stereo, 14u});
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // No buffers are attached, since this test stops at Init and never processes a frame.
    Decomposer d(c.config, false);
    ASSERT_NE(d.p, nullptr);
    EXPECT_EQ(d.initStatus, c.status);
    if (c.status == 0) {
      // An accepted processor reports a latency of one frame, so 1024 samples for the 1024 case,
      // and offers no listener control.
      EXPECT_EQ(d.p->GetLatency(), c.config.frameSize);
      EXPECT_EQ(vrprocessor::ControlFactory::GetControl<vrprocessor::IListenerControl>(d.p.get()), nullptr);
    }
  }
}

// Every unusable frame returns -1 and leaves the host output untouched.
TEST(SynthesisLsProcessorDec, RefusalsLeaveTheOutputUntouched) {
  struct Case {
    char const* what;
    int configInputs;
    int staticBands, staticMics;  // staticBands 0: no static metadata
    float limitNaN;               // not 0: band 5's limit becomes NaN
    int dynBands, dynDirections;  // dynDirections 0: no dynamic metadata
    bool nullInput, nullOutput;
  };
  // Each row departs from a usable setup in one respect. The 16-band row uses 16 in both the
  // static and the dynamic metadata, so the lists agree and the band count itself is refused; the
  // "16-band lists" row keeps 32 static bands. Likewise, three microphones match three input
  // channels and are still refused.
  Case const cases[] = {
      {"before static metadata", 2, 0, 2, 0, kBands, 1, false, false},
      {"16 bands", 2, 16, 2, 0, 16, 1, false, false},
      {"4 microphones on 2 channels", 2, kBands, 4, 0, kBands, 1, false, false},
      {"3 microphones", 3, kBands, 3, 0, kBands, 1, false, false},
      {"NaN band limit", 2, kBands, 2, 1, kBands, 1, false, false},
      {"no dynamic metadata", 2, kBands, 2, 0, kBands, 0, false, false},
      {"3 directions", 2, kBands, 2, 0, kBands, 3, false, false},
      {"16-band lists", 2, kBands, 2, 0, 16, 1, false, false},
      {"null input pointer", 2, kBands, 2, 0, kBands, 1, true, false},
      {"no output", 2, kBands, 2, 0, kBands, 1, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Decomposer d(Config(c.configInputs));
    // Init accepts all these setups, three input channels included; the refusal shows up later, in
    // Process().
    ASSERT_EQ(d.initStatus, 0u);
    if (c.staticBands) {
      StaticMetadata s = Static(c.staticBands, c.staticMics);
      // Overwrites one limit after Static() has filled the list, leaving the other 31 valid.
      if (c.limitNaN != 0) s.bandHighLimits[5] = std::numeric_limits<float>::quiet_NaN();
      d.meta->SetStaticMetadata(&s);
    }
    if (c.dynDirections) {
      DynamicMetadata dyn = Dynamic(0.0f, 1.0f, c.dynDirections, c.dynBands);
      d.meta->SetDynamicMetadata(&dyn);
    }
    // A copy of the pointer table, so that clearing one entry leaves d.in intact for the
    // comparison at the end. It is declared outside the if because it must still exist when
    // Process() runs.
    std::vector<float const*> table(d.in.pointers.begin(), d.in.pointers.end());
    if (c.nullInput) {
      table[1] = nullptr;
      d.p->SetInputBuffer(table.data());
    }
    // Here the whole table is null, unlike the input case above, where the table exists and one
    // channel in it is null. The cast gives the null its pointer type.
    if (c.nullOutput) d.p->SetOutputBuffer(static_cast<float* const*>(nullptr));
    Noise().Fill(d.in, 0.1f);
    std::vector<std::vector<float>> const input = d.in.data;
    d.FillOutput(kSentinel);
    // Repeats the call to show that a refusal lasts and that a later frame does not slip through.
    for (int f = 0; f < 3; ++f) EXPECT_EQ(d.p->Process(), kNotReady) << "frame " << f;
    EXPECT_TRUE(d.OutputIs(kSentinel));
    EXPECT_EQ(d.in.data, input);
  }
}

// A 512-bin split-complex array on a 512-sample frame (513 bins needed) is refused by the inner
// renderers; the status comes through and the output stays as it was.
TEST(SynthesisLsProcessorDec, ShortSplitComplexInputIsRefused) {
  // The planar buffers of Decomposer do not fit a split-complex configuration, so both buffers are
  // set by hand below.
  Decomposer d(Config(2, DataType::SplitComplex), false);
  ASSERT_EQ(d.initStatus, 0u);
  StaticMetadata const s = Static();
  d.meta->SetStaticMetadata(&s);
  DynamicMetadata const dyn = Dynamic(0.0f, 1.0f);
  d.meta->SetDynamicMetadata(&dyn);
  // Both metadata records are valid at this point, which leaves the missing 513th bin as the one
  // reason to refuse.
  SplitComplexArray shortArray(2, kBins - 1);
  d.p->SetInputBuffer(shortArray);
  d.p->SetOutputBuffer(d.out.pointers.data());
  d.FillOutput(kSentinel);
  EXPECT_EQ(d.p->Process(), kNotReady);
  EXPECT_TRUE(d.OutputIs(kSentinel));
}

// Input given before any static metadata, then two rebuilds: the processor still reads the
// host's buffers, exactly as one that got them after the metadata.
TEST(SynthesisLsProcessorDec, InputPointersSurviveRebuilds) {
  Decomposer early;  // buffers set right after Init
  Decomposer late(Config(), false);
  ASSERT_EQ(early.initStatus, 0u);
  ASSERT_EQ(late.initStatus, 0u);
  StaticMetadata const s = Static();
  early.meta->SetStaticMetadata(&s);
  // Setting the same metadata again forces the second rebuild, while the input pointers date from
  // before the first.
  early.meta->SetStaticMetadata(&s);
  late.meta->SetStaticMetadata(&s);
  late.p->SetInputBuffer(const_cast<float const* const*>(late.in.pointers.data()));
  late.p->SetOutputBuffer(late.out.pointers.data());
  DynamicMetadata const dyn = Dynamic(60.0f, 0.6f);
  early.meta->SetDynamicMetadata(&dyn);
  late.meta->SetDynamicMetadata(&dyn);
  // Equal seeds and equal buffer shapes give both processors identical input in each frame.
  Noise a, b;
  double energy = 0.0;
  for (int f = 0; f < 6; ++f) {
    a.Fill(early.in, 0.1f);
    b.Fill(late.in, 0.1f);
    ASSERT_EQ(early.p->Process(), 0u);
    ASSERT_EQ(late.p->Process(), 0u);
    // Exact equality is fair here: both run the same operations on the same samples, so any
    // difference means different buffers or state.
    ASSERT_EQ(early.out.data, late.out.data) << "frame " << f;
    for (auto const& ch : early.out.data)
      for (float x : ch) energy += static_cast<double>(x) * x;
  }
  // Two silent outputs would also be equal, so this asks for real signal.
  EXPECT_GT(energy, 1e-3);
}

// Interleaved output holds the four planar channels sample by sample.
TEST(SynthesisLsProcessorDec, InterleavedOutputCarriesTheSameChannels) {
  Decomposer planar;
  auto c = Config();
  c.outputType = DataType::Interleaved;
  Decomposer interleaved(c, false);
  ASSERT_EQ(planar.initStatus, 0u);
  ASSERT_EQ(interleaved.initStatus, 0u);
  // One block of 4 * 512 = 2048 samples. The sentinel start makes any sample left unwritten differ
  // from the planar output.
  std::vector<float> buffer(4 * kFrame, kSentinel);
  // Interleaved output needs a table with a single entry, as the four channels share one buffer.
  float* table[1] = {buffer.data()};
  interleaved.p->SetInputBuffer(const_cast<float const* const*>(interleaved.in.pointers.data()));
  interleaved.p->SetOutputBuffer(table);
  StaticMetadata const s = Static();
  DynamicMetadata const dyn = Dynamic(10.0f, 0.5f);
  for (Decomposer* d : {&planar, &interleaved}) {
    d->meta->SetStaticMetadata(&s);
    d->meta->SetDynamicMetadata(&dyn);
  }
  Noise a, b;
  for (int f = 0; f < 3; ++f) {
    a.Fill(planar.in, 0.1f);
    b.Fill(interleaved.in, 0.1f);
    ASSERT_EQ(planar.p->Process(), 0u);
    ASSERT_EQ(interleaved.p->Process(), 0u);
    // Channel ch of sample n sits at 4 * n + ch, so sample 2 of channel 3 is at index 11.
    for (int n = 0; n < kFrame; ++n)
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(buffer[4 * n + ch], planar.out.data[ch][n]) << n << " " << ch;
  }
}

// Frontal direct sound goes to the front pair (2, 3) equally, lateral or diffuse sound to the
// binaural remainder (0, 1).
TEST(SynthesisLsProcessorDec, FrontalLateralAndDiffuseSoundLandInTheirPairs) {
  struct Case {
    char const* what;
    float azimuthDeg, ratio;
    bool front;
  };
  Case const cases[] = {
      {"0 degrees, ratio 1", 0.0f, 1.0f, true},
      {"90 degrees, ratio 1", 90.0f, 1.0f, false},
      {"ratio 0", 0.0f, 0.0f, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Decomposer d;
    ASSERT_EQ(d.initStatus, 0u);
    // With the limiter off, the measured levels come from the split between the pairs alone.
    d.SetAgc(vrprocessor::AGC_MODE::Off);
    StaticMetadata const s = Static();
    d.meta->SetStaticMetadata(&s);
    // 60 frames less 20 for settling leave 40 * 512 = 20480 samples per channel.
    std::vector<double> const e = Energies(d, Dynamic(c.azimuthDeg, c.ratio), 60, 20);
    double const remainder = e[0] + e[1], front = e[2] + e[3];
    if (c.front) {
      EXPECT_NEAR(Db(e[2]), Db(e[3]), 0.1);
      // 40 dB means that the other pair holds less than a ten-thousandth of the energy.
      EXPECT_GT(Db(front) - Db(remainder), 40.0);
    } else {
      EXPECT_GT(Db(remainder) - Db(front), 40.0);
    }
    // The checks above compare levels with each other; this one asks for an absolute level. Noise
    // of RMS 0.1 over 20480 samples carries about 205 per input channel, so 1.0 is a loose lower
    // bound.
    EXPECT_GT(std::max(remainder, front), 1.0);
  }
}

// A loud front pair drives the limiter; the gain it applies is the same on all four channels.
TEST(SynthesisLsProcessorDec, OneLimiterGainForAllFourChannels) {
  Decomposer limited, open;
  ASSERT_EQ(limited.initStatus, 0u);
  ASSERT_EQ(open.initStatus, 0u);
  limited.SetAgc(vrprocessor::AGC_MODE::Limiter);
  open.SetAgc(vrprocessor::AGC_MODE::Off);
  StaticMetadata const s = Static();
  // A ratio of 0.6 mixes direct and diffuse sound, so both pairs carry signal and the gain can be
  // measured on all four channels.
  DynamicMetadata const dyn = Dynamic(0.0f, 0.6f);
  for (Decomposer* d : {&limited, &open}) {
    d->meta->SetStaticMetadata(&s);
    d->meta->SetDynamicMetadata(&dyn);
  }
  Noise a, b;
  int compared = 0;
  double lowestGain = 1.0;
  for (int f = 0; f < 12; ++f) {
    // An RMS of 1.5 is already above full scale, which gives the limiter work to do.
    a.Fill(limited.in, 1.5f);
    b.Fill(open.in, 1.5f);
    ASSERT_EQ(limited.p->Process(), 0u);
    ASSERT_EQ(open.p->Process(), 0u);
    if (f < 2) continue;
    for (int n = 0; n < kFrame; ++n) {
      bool usable = true;
      // A sample counts only if no limited channel is near full scale, where clipping could hide
      // the gain, and every open channel exceeds 0.05, so that the division below does not magnify
      // rounding errors.
      for (int ch = 0; ch < 4; ++ch)
        usable = usable && std::fabs(limited.out.data[ch][n]) < 0.999f && std::fabs(open.out.data[ch][n]) > 0.05f;
      if (!usable) continue;
      // Both processors see the same input, so limited output over open output is the limiter's
      // gain at this sample.
      double const g0 = limited.out.data[0][n] / open.out.data[0][n];
      lowestGain = std::min(lowestGain, g0);
      for (int ch = 1; ch < 4; ++ch) {
        double const g = limited.out.data[ch][n] / open.out.data[ch][n];
        // The tolerance is 1e-5 up to a gain of 1 and grows in proportion above it.
        ASSERT_NEAR(g, g0, 1e-5 * std::max(1.0, std::fabs(g0))) << "frame " << f << " sample " << n << " ch " << ch;
      }
      ++compared;
    }
  }
  // Ten frames offer 5120 samples. Requiring over 1000 keeps the filter above from emptying the
  // test.
  EXPECT_GT(compared, 1000);
  // A limiter that did nothing would give a gain of 1 on all channels and pass the comparison, so
  // a clear reduction must be seen.
  EXPECT_LT(lowestGain, 0.8);
}

TEST(SynthesisLsProcessorDec, MuteGivesFourSilentChannels) {
  Decomposer d;
  ASSERT_EQ(d.initStatus, 0u);
  StaticMetadata const s = Static();
  d.meta->SetStaticMetadata(&s);
  DynamicMetadata const dyn = Dynamic(20.0f, 0.5f);
  d.meta->SetDynamicMetadata(&dyn);
  Noise noise;
  for (int f = 0; f < 4; ++f) {
    noise.Fill(d.in, 0.1f);
    ASSERT_EQ(d.p->Process(), 0u);
  }
  // The output must carry sound before the mute, or the zeros afterwards would prove nothing.
  EXPECT_FALSE(d.OutputIs(0.0f));
  d.Output()->SetMute(true);
  noise.Fill(d.in, 0.1f);
  ASSERT_EQ(d.p->Process(), 0u);  // the limiter's gain ramps down within this frame
  for (int f = 0; f < 3; ++f) {
    // Fresh noise keeps arriving, so exact zeros come from the mute and not from a silent input.
    noise.Fill(d.in, 0.1f);
    ASSERT_EQ(d.p->Process(), 0u);
    EXPECT_TRUE(d.OutputIs(0.0f)) << "frame " << f;
  }
}

// Split-complex input renders as the time-domain input whose STFT gave those spectra, and the
// caller's spectra are only read (binaural transport, where the renderers correct their copy).
TEST(SynthesisLsProcessorDec, SplitComplexInputMatchesTimeDomainAndStaysUnchanged) {
  Decomposer time;
  Decomposer spectral(Config(2, DataType::SplitComplex), false);
  ASSERT_EQ(time.initStatus, 0u);
  ASSERT_EQ(spectral.initStatus, 0u);
  SplitComplexArray spectra(2, kBins);
  // The array is handed over once and refilled in place for each frame, so it has to outlive the
  // processing loop.
  spectral.p->SetInputBuffer(spectra);
  spectral.p->SetOutputBuffer(spectral.out.pointers.data());
  StaticMetadata const s = Static(kBands, 2, true);
  DynamicMetadata const dyn = Dynamic(30.0f, 0.7f);
  for (Decomposer* d : {&time, &spectral}) {
    d->meta->SetStaticMetadata(&s);
    d->meta->SetDynamicMetadata(&dyn);
  }
  StftData* analysis = nullptr;
  ASSERT_NE(initSTFT(&analysis, 2 * kFrame, kFrame, 2, 0), nullptr);
  // Frees the analysis state also when a failing ASSERT leaves the test early.
  std::unique_ptr<StftData, StftData* (*)(StftData*)> owned(analysis, &freeSTFT);
  Noise noise;
  for (int f = 0; f < 8; ++f) {
    noise.Fill(time.in, 0.1f);
    // The analysis reads the very samples that the time-domain processor gets in this frame.
    for (int ch = 0; ch < 2; ++ch) analysis->input[ch] = time.in.pointers[ch];
    stft(analysis, spectra.data.data(), 2, false, nullptr);
    // Taken after the analysis and before Process(), so that any write to the caller's spectra
    // shows up as a difference.
    SplitComplexArray const given = spectra;
    ASSERT_EQ(time.p->Process(), 0u);
    ASSERT_EQ(spectral.p->Process(), 0u);
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_TRUE(std::equal(given.data[ch].real, given.data[ch].real + kBins, spectra.data[ch].real));
      ASSERT_TRUE(std::equal(given.data[ch].imag, given.data[ch].imag + kBins, spectra.data[ch].imag));
    }
    for (int ch = 0; ch < 4; ++ch)
      for (int n = 0; n < kFrame; ++n)
        ASSERT_NEAR(spectral.out.data[ch][n], time.out.data[ch][n], 1e-5) << "frame " << f << " ch " << ch;
  }
}

TEST(SynthesisLsProcessorDec, FramesAllocateNothing) {
#ifdef VEK_TEST_COUNTS_ALLOCATIONS
  Decomposer d(Config(2, DataType::Planar, 1024));
  ASSERT_EQ(d.initStatus, 0u);
  StaticMetadata const s = Static();
  d.meta->SetStaticMetadata(&s);
  DynamicMetadata const one = Dynamic(40.0f, 0.5f), two = Dynamic(-70.0f, 0.3f, 2);
  Noise noise;
  noise.Fill(d.in, 0.1f);
  // Set before the counter starts, so allocations made while taking in metadata do not count. The
  // first frame after it does count, which rules out memory being fetched on first use.
  d.meta->SetDynamicMetadata(&two);
  testsupport::AllocationCounter counter;
  for (int f = 0; f < 4; ++f) EXPECT_EQ(d.p->Process(), 0u);
  EXPECT_EQ(counter.Stop(), 0);
  // The switch from two directions to one also happens between the counters; the frames after it
  // must again run without allocating.
  d.meta->SetDynamicMetadata(&one);
  testsupport::AllocationCounter again;
  for (int f = 0; f < 4; ++f) EXPECT_EQ(d.p->Process(), 0u);
  EXPECT_EQ(again.Stop(), 0);
#else
  // Without the hooks the test is reported as skipped, not as passed.
  GTEST_SKIP() << "allocation hooks need AddressSanitizer";
#endif
}

}  // namespace
