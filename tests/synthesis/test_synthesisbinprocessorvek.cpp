// SynthesisBinProcessorVek (type 28) as a host drives it: configurations and the initial
// decorrelator map, the frames it refuses without touching anything, which static records it
// takes, the stored head yaw, camera scenes through the camera analysis (a plane wave with head
// turn and scene flip, a diffuse field with the head turned), silent virtual loudspeakers rendered
// as if every one were transformed, and allocation-free frames.
#include "synthesisbinprocessorvek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ambientchannels.h"
#include "bandtables.h"
#include "binauralmodules.h"
#include "fft.h"
#include "micanalysisprocessorvek.h"
#include "micarray.h"
#include "processortables.h"
#include "spacdata.h"
#include "stft.h"
#include "support/alloc_count.h"
#include "support/noise.h"
#include "synthesis/band_meter.h"
#include "vrprocessor/processor_factory.h"
#include "support/processor_config.h"

using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;
namespace mc = vrprocessor::metadatacontrol;

namespace {

constexpr int kBands = 32;
constexpr int kFrame = 512;
constexpr int kMics = 8;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);
constexpr float kSentinel = 123.25f;

ProcessorConfig Config(int frame = kFrame, int inputs = kMics, std::string device = "", int outputs = 2) {
  return testsupport::PlanarConfig(std::move(device), inputs, outputs, frame);
}

// 32 bands of the camera's band row, the yr1 cube corners (or all microphones at one point),
// direct and ambient EQs `eq`.
mc::StaticMetadata StaticRecord(int bands = kBands, int mics = kMics, float eq = 1.0f, bool onePoint = false) {
  mc::StaticMetadata s(bands, 1, mics);
  std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  limits.resize(static_cast<size_t>(bands), 24000.0f);
  s.SetFreqBandHighLimits(limits.data());
  micarray::Array const yr1 = micarray::Yr1();
  std::vector<float> x(mics), y(mics), z(mics);
  for (int m = 0; m < mics; ++m) {
    micarray::Vec3 const p = onePoint ? micarray::Vec3{0.05, 0.0, 0.0} : yr1.mics[m % yr1.size()].position;
    x[m] = static_cast<float>(p.x);
    y[m] = static_cast<float>(p.y);
    z[m] = static_cast<float>(p.z);
  }
  s.SetMicPositionsCartesian(x.data(), y.data(), z.data());
  std::vector<float> const e(static_cast<size_t>(bands), eq);
  s.SetDirectAndAmbientEq(e.data(), e.data());
  return s;
}

mc::DynamicMetadata DynamicRecord(float az_deg, float el_deg, float ratio, int bands = kBands, int directions = 1) {
  mc::DynamicMetadata d(bands, directions);
  for (int i = 0; i < directions; ++i) {
    mc::DirectionMetadata* dm = d.GetDirectionMetadata(i);
    std::fill(dm->azimuth.begin(), dm->azimuth.end(), az_deg * kDeg);
    std::fill(dm->elevation.begin(), dm->elevation.end(), el_deg * kDeg);
    std::fill(dm->ratio.begin(), dm->ratio.end(), ratio);
  }
  return d;
}

std::vector<std::vector<float>> Noise(int channels, int samples, unsigned seed, float scale = 0.1f) {
  std::vector<std::vector<float>> x;
  for (int ch = 0; ch < channels; ++ch) x.push_back(testsupport::UniformNoise(samples, seed + 17 * ch, scale));
  return x;
}

// Exposes the state the tests read.
class Probe : public SynthesisBinProcessorVek {
 public:
  using SynthesisBinProcessorVek::Common;
  using SynthesisBinProcessorVek::DecorrelatorCount;
  using SynthesisBinProcessorVek::Decorrelation;
  using SynthesisBinProcessorVek::DoInit;
  using SynthesisBinProcessorVek::Fixed;
  using SynthesisBinProcessorVek::StoredYaw;
  using SynthesisBinProcessorVek::Synthesis;
};

// A type-28 processor with its host buffers.
struct Harness {
  std::unique_ptr<Probe> p{new Probe()};
  BufferArray<float> in{kMics, kFrame}, out{2, kFrame};
  unsigned int status = 99;

  explicit Harness(bool agcOff = true) {
    status = p->Init(Config());
    if (status != 0) return;
    if (agcOff) p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
  }
  void Static(mc::StaticMetadata const& s) { p->GetSynthesisMetadataControl()->SetStaticMetadata(&s); }
  void Dynamic(mc::DynamicMetadata const& d) { p->GetSynthesisMetadataControl()->SetDynamicMetadata(&d); }
  unsigned int Frame(std::vector<std::vector<float>> const& x, int f) {
    for (int ch = 0; ch < kMics; ++ch) std::copy_n(x[ch].data() + f * kFrame, kFrame, in.pointers[ch]);
    return p->Process();
  }
  void Fill(float v) {
    for (int ch = 0; ch < 2; ++ch) std::fill_n(out.pointers[ch], kFrame, v);
  }
  double Energy() const {
    double e = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
      for (int n = 0; n < kFrame; ++n) e += static_cast<double>(out.pointers[ch][n]) * out.pointers[ch][n];
    }
    return e;
  }
};

std::vector<int> Targets(Probe const& p) {
  DecorrData const* d = p.Decorrelation();
  return std::vector<int>(d->target, d->target + d->count);
}

// Per-band output statistics on the camera's band row, 1024-point STFT.
class BandMeter : public synthtest::BandMeter {
 public:
  BandMeter() : synthtest::BandMeter(kFrame, 1024, getFreqBandLimitsHz(16, 513)) {}
};

// The camera road: a simulated yr1 cardioid capture, the camera analysis (type 11, 8 -> 8) and
// type 28, the analysis's static record handed over once and its dynamic record every frame.
struct CameraRoad {
  std::unique_ptr<MicAnalysisProcessorVek> analysis{
      static_cast<MicAnalysisProcessorVek*>(MicAnalysisProcessorVek::Create())};
  BufferArray<float> mics{kMics, kFrame}, passed{kMics, kFrame};
  Harness h{false};

  CameraRoad() {
    EXPECT_EQ(analysis->Init(Config(kFrame, kMics, "yr1AnalysisMicEq", kMics)), 0u);
    analysis->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    analysis->SetInputBuffer(mics.pointers.data());
    analysis->SetOutputBuffer(passed.pointers.data());
    EXPECT_EQ(h.status, 0u);
    h.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    h.p->SetInputBuffer(passed.pointers.data());
  }
  // Runs frames [from, to) of the capture, metering from frame `skip` on.
  void Run(std::vector<std::vector<float>> const& capture, int from, int to, int skip, BandMeter* meter) {
    for (int f = from; f < to; ++f) {
      for (int ch = 0; ch < kMics; ++ch) std::copy_n(capture[ch].data() + f * kFrame, kFrame, mics.pointers[ch]);
      ASSERT_EQ(analysis->Process(), 0u);
      if (f == from) {
        h.p->GetSynthesisMetadataControl()->SetStaticMetadata(
            analysis->GetAnalysisMetadataControl()->GetStaticMetadata());
      }
      h.p->GetSynthesisMetadataControl()->SetDynamicMetadata(
          analysis->GetAnalysisMetadataControl()->GetDynamicMetadata());
      ASSERT_EQ(h.p->Process(), 0u) << f;
      if (meter && f >= skip) meter->Add(h.out.pointers.data());
    }
  }
};

}  // namespace

TEST(SynthesisBinProcessorVek, ConfigurationsLatencyAndInitialDecorrelatorMap) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> made(
      factory.CreateProcessor(vrprocessor::ProcessorType::SynthesisBinProcessorVek));
  ASSERT_NE(dynamic_cast<SynthesisBinProcessorVek*>(made.get()), nullptr);

  struct Case {
    ProcessorConfig config;
    unsigned int status;
  };
  ProcessorConfig fourOut = Config();
  fourOut.outputChannels = 4;
  Case const cases[] = {
      {Config(), 0u}, {Config(960), 12u}, {Config(1024), 12u}, {Config(kFrame, 6), 13u}, {fourOut, 14u},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.config.frameSize * 100 + c.config.inputChannels * 10 + c.config.outputChannels);
    Probe p;
    EXPECT_EQ(p.Init(c.config), c.status);
    if (c.status != 0) {
      // Nothing is built: the host's pointers are harmless and every frame is refused.
      BufferArray<float> in(kMics, kFrame);
      p.SetInputBuffer(in.pointers.data());
      EXPECT_EQ(p.Process(), kNotReady);
      continue;
    }
    EXPECT_EQ(p.GetLatency(), 549);
    EXPECT_EQ(p.DecorrelatorCount(), 8);
    // The head-following ambient channels replace the decorrelator's own map at yaw 0.
    EXPECT_EQ(Targets(p), (std::vector<int>{10, 7, 5, 3, 32, 30, 28, 26}));
    EXPECT_TRUE(p.MicSelectorInitialized());
    for (int a : {0, 1, 2, 3}) EXPECT_EQ(p.SetAgcMode(static_cast<vrprocessor::AGC_MODE>(a)), 0);
    EXPECT_EQ(p.SetAgcMode(vrprocessor::AGC_MODE::ProcessorSpecific), 1);
    // Fewer microphones (reached only by a direct build): 6 or 7 give 6 decorrelators, 5 none.
    EXPECT_EQ(p.DoInit(Config(kFrame, 7)), 0u);
    EXPECT_EQ(p.DecorrelatorCount(), 6);
    EXPECT_EQ(p.DoInit(Config(kFrame, 5)), 1u);
    EXPECT_FALSE(p.MicSelectorInitialized());
    p.Uninit();
  }
}

// Refused frames return -1 and leave the output and the host's input as they were.
TEST(SynthesisBinProcessorVek, RefusedFramesReturnMinusOneAndTouchNothing) {
  auto const x = Noise(kMics, 4 * kFrame, 5);
  mc::DynamicMetadata const good = DynamicRecord(90, 0, 0.8f);
  struct Case {
    char const* name;
    void (*arrange)(Harness&);
  };
  static mc::DynamicMetadata const shortLists = DynamicRecord(90, 0, 0.8f, 16);
  static mc::DynamicMetadata const threeDirections = DynamicRecord(90, 0, 0.8f, kBands, 3);
  Case const cases[] = {
      {"no dynamic metadata", [](Harness&) {}},
      {"16-value lists", [](Harness& h) { h.Dynamic(shortLists); }},
      {"three directions", [](Harness& h) { h.Dynamic(threeDirections); }},
      {"no output buffer",
       [](Harness& h) {
         h.Dynamic(DynamicRecord(90, 0, 0.8f));
         h.p->SetOutputBuffer(nullptr);
       }},
      {"no input pointer",
       [](Harness& h) {
         h.Dynamic(DynamicRecord(90, 0, 0.8f));
         float const* none[kMics] = {};
         h.p->SetInputBuffer(none);
       }},
      {"microphones at one point",
       [](Harness& h) {
         h.Static(StaticRecord(kBands, kMics, 1.0f, true));
         h.Dynamic(DynamicRecord(90, 0, 0.8f));
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_EQ(h.status, 0u);
    h.Static(StaticRecord());
    c.arrange(h);
    h.Fill(kSentinel);
    for (int ch = 0; ch < kMics; ++ch) std::copy_n(x[ch].data(), kFrame, h.in.pointers[ch]);
    EXPECT_EQ(h.p->Process(), kNotReady);
    EXPECT_EQ(h.p->Process(), kNotReady);
    for (int ch = 0; ch < 2; ++ch) {
      for (int n = 0; n < kFrame; ++n) ASSERT_EQ(h.out.pointers[ch][n], kSentinel);
    }
    for (int ch = 0; ch < kMics; ++ch) {
      ASSERT_TRUE(std::equal(x[ch].begin(), x[ch].begin() + kFrame, h.in.pointers[ch]));
    }
  }
  // Usable positions arriving with new static metadata bring the selector back.
  Harness h;
  h.Static(StaticRecord(kBands, kMics, 1.0f, true));
  EXPECT_FALSE(h.p->MicSelectorInitialized());
  h.Dynamic(good);
  EXPECT_EQ(h.Frame(x, 0), kNotReady);
  h.Static(StaticRecord());
  EXPECT_TRUE(h.p->MicSelectorInitialized());
  EXPECT_EQ(h.Frame(x, 1), 0u);
  EXPECT_EQ(h.p->ReInitMicSelector(), 0);
}

// Only a 32-band record with the configured microphone count is taken: until then the EQs stay 0
// (silence), and a record of other counts later changes no output bit.
TEST(SynthesisBinProcessorVek, StaticMetadataTakenOnlyWithThirtyTwoBandsAndEveryMicrophone) {
  int const frames = 6;
  auto const x = Noise(kMics, frames * kFrame, 31);
  mc::DynamicMetadata const d = DynamicRecord(40, 10, 0.6f);
  auto run = [&](std::vector<mc::StaticMetadata> const& records, std::vector<float>* pcm) {
    Harness h;
    for (auto const& s : records) h.Static(s);
    h.Dynamic(d);
    double e = 0.0;
    for (int f = 0; f < frames; ++f) {
      EXPECT_EQ(h.Frame(x, f), 0u);
      e += h.Energy();
      for (int ch = 0; pcm && ch < 2; ++ch) pcm->insert(pcm->end(), h.out.pointers[ch], h.out.pointers[ch] + kFrame);
    }
    return e;
  };
  EXPECT_EQ(run({}, nullptr), 0.0);
  EXPECT_EQ(run({StaticRecord(16)}, nullptr), 0.0);
  EXPECT_EQ(run({StaticRecord(kBands, 6)}, nullptr), 0.0);
  std::vector<float> plain, after16, after6;
  EXPECT_GT(run({StaticRecord()}, &plain), 1e-3);
  // Ignored records that would change EQs (to 0.25) and positions if they were taken.
  mc::StaticMetadata sixteen = StaticRecord(16, kMics, 0.25f, true);
  mc::StaticMetadata six = StaticRecord(kBands, 6, 0.25f, true);
  run({StaticRecord(), sixteen}, &after16);
  run({StaticRecord(), six}, &after6);
  EXPECT_TRUE(plain == after16);
  EXPECT_TRUE(plain == after6);
}

// Interleaved output carries exactly the planar pair.
TEST(SynthesisBinProcessorVek, InterleavedOutputIsThePlanarPairInterleaved) {
  int const frames = 3;
  auto const x = Noise(kMics, frames * kFrame, 77);
  mc::StaticMetadata const s = StaticRecord();
  mc::DynamicMetadata const d = DynamicRecord(-60, 20, 0.7f);
  Harness planar;
  planar.Static(s);
  planar.Dynamic(d);
  Probe interleaved;
  ProcessorConfig c = Config();
  c.outputType = DataType::Interleaved;
  ASSERT_EQ(interleaved.Init(c), 0u);
  interleaved.GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  interleaved.GetSynthesisMetadataControl()->SetStaticMetadata(&s);
  interleaved.GetSynthesisMetadataControl()->SetDynamicMetadata(&d);
  std::vector<float> both(2 * kFrame);
  float* const outPointer[1] = {both.data()};
  interleaved.SetInputBuffer(planar.in.pointers.data());
  interleaved.SetOutputBuffer(outPointer);
  double energy = 0.0;
  for (int f = 0; f < frames; ++f) {
    ASSERT_EQ(planar.Frame(x, f), 0u);
    ASSERT_EQ(interleaved.Process(), 0u);
    for (int n = 0; n < kFrame; ++n) {
      ASSERT_EQ(both[2 * n], planar.out.pointers[0][n]);
      ASSERT_EQ(both[2 * n + 1], planar.out.pointers[1][n]);
    }
    energy += planar.Energy();
  }
  EXPECT_GT(energy, 0.0);
}

// The listener yaw is kept in radians and moves the ambient channels: turning by 5 degrees moves
// none, a quarter turn moves them to the choice the ambient-channel module makes at pi / 2.
TEST(SynthesisBinProcessorVek, HeadYawIsStoredInRadiansAndMovesTheAmbientChannels) {
  auto const x = Noise(kMics, 3 * kFrame, 9);
  Harness h;
  h.Static(StaticRecord());
  h.Dynamic(DynamicRecord(0, 0, 0.3f));
  std::vector<int> const atRest = Targets(*h.p);
  h.p->GetListenerControl()->SetYaw(5.0);
  ASSERT_EQ(h.Frame(x, 0), 0u);
  EXPECT_NEAR(h.p->StoredYaw(), 5.0f * kDeg, 1e-6f);
  EXPECT_EQ(Targets(*h.p), atRest);
  h.p->GetListenerControl()->SetYaw(90.0);
  ASSERT_EQ(h.Frame(x, 1), 0u);
  EXPECT_NEAR(h.p->StoredYaw(), static_cast<float>(kPi / 2), 1e-6f);

  // The same tables through the module itself.
  float az[36], el[36];
  DSPSplitComplex left[36], right[36];
  std::vector<std::vector<float>> store(4 * 36, std::vector<float>(513));
  for (int i = 0; i < 36; ++i) {
    left[i] = {store[4 * i].data(), store[4 * i + 1].data()};
    right[i] = {store[4 * i + 2].data(), store[4 * i + 3].data()};
  }
  ASSERT_TRUE(ReadHrtfFilters(left, right, 513, 36, az, el));
  AmbChData* amb = nullptr;
  initAmbChData(&amb, 4, 9);
  computeFixedAmbChData(amb, az);
  int32_t target[8], previous[8];
  uint8_t moved[8];
  selectAmbientCh(amb, target, previous, moved, 0.0f);
  selectAmbientCh(amb, target, previous, moved, static_cast<float>(kPi / 2));
  freeAmbChData(amb);
  EXPECT_EQ(Targets(*h.p), std::vector<int>(target, target + 8));
  EXPECT_NE(Targets(*h.p), atRest);

  // A non-finite yaw counts as 0.
  h.p->GetListenerControl()->SetYaw(std::numeric_limits<double>::quiet_NaN());
  ASSERT_EQ(h.Frame(x, 2), 0u);
  EXPECT_EQ(h.p->StoredYaw(), 0.0f);
}

// Every virtual loudspeaker through the inverse STFT and the HRTF convolution, silent or not: the
// renderer's last two steps as they ran before silent loudspeakers were skipped.
struct EveryLoudspeaker {
  static constexpr int kLs = 36, kBins = 513;
  int channels;  // channels through the inverse STFT; the HRTF step takes kLs
  StftData* stft = nullptr;
  ConvToBinData* conv = nullptr;
  std::vector<std::vector<float>> signals;
  std::vector<float> left = std::vector<float>(kFrame), right = std::vector<float>(kFrame);

  explicit EveryLoudspeaker(int inverseChannels = kLs)
      : channels(inverseChannels), signals(inverseChannels, std::vector<float>(kFrame)) {
    initSTFT(&stft, 2 * kFrame, kFrame, channels, 1);
    initConvToBinData(&conv, kLs, 2 * kFrame, kFrame);
    float az[kLs], el[kLs];
    if (conv) ReadHrtfFilters(conv->hrtfLeft, conv->hrtfRight, kBins, kLs, az, el);
  }
  ~EveryLoudspeaker() {
    freeSTFT(stft);
    freeConvToBinData(conv);
  }
  void Synthesise(DSPSplitComplex const* spectra) {
    for (int ch = 0; ch < channels; ++ch) {
      ifftExecuteReal(stft->fft, spectra[ch].real, spectra[ch].imag, stft->frame);
      for (int i = 0; i < 2 * kFrame; ++i) stft->frame[i] *= stft->window[i];
      for (int i = 0; i < kFrame; ++i) signals[ch][i] = stft->frame[i] + stft->history[ch][i];
      std::copy_n(stft->frame + kFrame, kFrame, stft->history[ch]);
    }
  }
  void ToEars(float const* const* in) {
    ConvToBinData& r = *conv;
    std::vector<std::complex<float>> accL(kBins), accR(kBins);
    for (int k = 0; k < kLs; ++k) {
      std::copy_n(in[k], kFrame, r.timeIn);
      fftExecuteReal(r.fft, r.timeIn, r.spectrum.real, r.spectrum.imag);
      for (int b = 0; b < kBins; ++b) {
        std::complex<float> const x(r.spectrum.real[b], r.spectrum.imag[b]);
        accL[b] += x * std::complex<float>(r.hrtfLeft[k].real[b], r.hrtfLeft[k].imag[b]);
        accR[b] += x * std::complex<float>(r.hrtfRight[k].real[b], r.hrtfRight[k].imag[b]);
      }
    }
    float const s = r.fft->forwardScale * r.fft->inverseScale;
    auto finish = [&](std::vector<std::complex<float>> const& acc, float* tail, std::vector<float>& out) {
      for (int b = 0; b < kBins; ++b) {
        r.accumLeft.real[b] = acc[b].real();
        r.accumLeft.imag[b] = acc[b].imag();
      }
      ifftExecuteReal(r.fft, r.accumLeft.real, r.accumLeft.imag, r.timeOut);
      for (int j = 0; j < kFrame; ++j) {
        out[j] = s * (r.timeOut[j] + tail[j]);
        tail[j] = r.timeOut[kFrame + j];
      }
    };
    finish(accL, r.tailLeft, left);
    finish(accR, r.tailRight, right);
  }
};

// A source sweeping round and up while the head turns: loudspeakers fall silent (some with an
// overlap tail still to play) and come back. The renderer, which skips the silent ones, gives what
// transforming all 36 gives, to 1e-5 of the output's RMS.
TEST(SynthesisBinProcessorVek, SkippingSilentLoudspeakersMatchesRenderingEveryOne) {
  constexpr int kFrames = 8;
  auto const x = Noise(kMics, kFrames * kFrame, 23);
  Harness h;
  ASSERT_EQ(h.status, 0u);
  h.Static(StaticRecord());
  EveryLoudspeaker ref;
  ASSERT_TRUE(ref.stft && ref.conv);
  int silent = 0, tails = 0;
  double energy = 0.0, largest = 0.0;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    h.Dynamic(DynamicRecord(-150.0f + 47.0f * f, -20.0f + 9.0f * f, 0.8f));
    h.p->GetListenerControl()->SetYaw(-25.0 * f);
    ASSERT_EQ(h.Frame(x, f), 0u);
    CommonSpacData const* c = h.p->Common();
    ref.Synthesise(c->speakerSpectra);
    // Loudspeakers no decorrelator feeds carry the inverse STFT alone.
    DecorrData const* d = h.p->Decorrelation();
    std::vector<bool> fed(36, false);
    for (int k = 0; k < h.p->DecorrelatorCount(); ++k) fed[d->target[k]] = fed[d->previousTarget[k]] = true;
    for (int ch = 0; ch < 36; ++ch) {
      bool const zeroSpectrum = allSamplesZero(c->speakerSpectra[ch].real, 513) &&
                                allSamplesZero(c->speakerSpectra[ch].imag, 513);
      silent += allSamplesZero(c->speakerSignals[ch], kFrame) ? 1 : 0;
      tails += zeroSpectrum && !allSamplesZero(ref.signals[ch].data(), kFrame) ? 1 : 0;
      if (fed[ch]) continue;
      for (int i = 0; i < kFrame; ++i) ASSERT_EQ(c->speakerSignals[ch][i], ref.signals[ch][i]) << ch << " " << i;
    }
    ref.ToEars(c->speakerSignals);
    for (int i = 0; i < kFrame; ++i) {
      energy += static_cast<double>(h.out.pointers[0][i]) * h.out.pointers[0][i] +
                static_cast<double>(h.out.pointers[1][i]) * h.out.pointers[1][i];
      largest = std::max({largest, std::fabs(static_cast<double>(h.out.pointers[0][i]) - ref.left[i]),
                          std::fabs(static_cast<double>(h.out.pointers[1][i]) - ref.right[i])});
    }
  }
  double const rms = std::sqrt(energy / (2.0 * kFrames * kFrame));
  EXPECT_GT(rms, 1e-3);
  EXPECT_LT(largest, 1e-5 * rms);
  EXPECT_GT(silent, kFrames * 10);  // most of the 36 are silent in every frame
  EXPECT_GT(tails, 0);              // and some fell silent with a tail to play
}

// The decorrelation as a 4096-point overlap-add FFT convolution of each decorrelator's inverse
// STFT with its filter, added onto its target loudspeaker, a moved one cross-faded from its
// previous target with the sin^2 ramp.
struct OverlapAddDecorrelation {
  static constexpr int kN = 4096, kFilterBins = kN / 2 + 1;
  int count;
  EveryLoudspeaker inverse;
  FftHandle* fft = nullptr;
  std::vector<std::vector<float>> re, im, tails;
  std::vector<float> timeIn = std::vector<float>(kN), timeOut = std::vector<float>(kN);
  std::vector<float> specRe = std::vector<float>(kFilterBins), specIm = std::vector<float>(kFilterBins);
  std::vector<float> fadeIn = std::vector<float>(kFrame);

  explicit OverlapAddDecorrelation(int k)
      : count(k), inverse(k), re(k, std::vector<float>(kFilterBins)), im(k, std::vector<float>(kFilterBins)),
        tails(k, std::vector<float>(kN - kFrame)) {
    fftCreate(&fft, kN, 1, 4);
    std::vector<DSPSplitComplex> filters;
    for (int i = 0; i < count; ++i) filters.push_back({re[i].data(), im[i].data()});
    EXPECT_TRUE(ReadDecorrFilters(filters.data(), kFilterBins, count));
    for (int j = 0; j < kFrame; ++j) {
      float const v = std::sin(static_cast<float>(j) * 3.1415927f / (2.0f * kFrame));
      fadeIn[j] = v * v;
    }
  }
  ~OverlapAddDecorrelation() { fftFree(fft); }

  // Adds one hop of the decorrelators (spectra) onto ls[36][kFrame], with the routing of `d`.
  void AddTo(DSPSplitComplex const* spectra, DecorrData const* d, std::vector<std::vector<float>>& ls) {
    inverse.Synthesise(spectra);
    float const s = fft->forwardScale * fft->inverseScale;
    for (int i = 0; i < count; ++i) {
      std::copy(inverse.signals[i].begin(), inverse.signals[i].end(), timeIn.begin());
      fftExecuteReal(fft, timeIn.data(), specRe.data(), specIm.data());
      for (int k = 0; k < kFilterBins; ++k) {
        std::complex<float> const y = std::complex<float>(specRe[k], specIm[k]) * std::complex<float>(re[i][k], im[i][k]);
        specRe[k] = y.real();
        specIm[k] = y.imag();
      }
      ifftExecuteReal(fft, specRe.data(), specIm.data(), timeOut.data());
      std::vector<float>& tail = tails[i];
      for (int j = 0; j < kFrame; ++j) {
        float const y = s * (timeOut[j] + tail[j]);
        if (d->moveFlags[i] == 1) {
          ls[d->target[i]][j] += y * fadeIn[j];
          ls[d->previousTarget[i]][j] += y * (1.0f - fadeIn[j]);
        } else {
          ls[d->target[i]][j] += y;
        }
      }
      for (int k = 0; k < kN - 2 * kFrame; ++k) tail[k] = timeOut[kFrame + k] + tail[kFrame + k];
      std::copy_n(timeOut.begin() + (kN - kFrame), kFrame, tail.begin() + (kN - 2 * kFrame));
    }
  }
};

// Noise from a source sweeping round while the head turns (the ambient channels move and are
// cross-faded), then muted frames (the decorrelators fall silent and ring out), then noise again:
// the ears are what the inverse STFT of every channel, the 4096-point overlap-add decorrelation and
// the HRTF convolution of every loudspeaker give, to 1e-5 of the output's RMS.
TEST(SynthesisBinProcessorVek, RendersAsOverlapAddDecorrelationOfEveryChannel) {
  constexpr int kFrames = 20, kMuteFrom = 7, kMuteTo = 17;
  auto const x = Noise(kMics, kFrames * kFrame, 41);
  Harness h;
  ASSERT_EQ(h.status, 0u);
  h.Static(StaticRecord());
  EveryLoudspeaker ls;
  OverlapAddDecorrelation decorr(h.p->DecorrelatorCount());
  ASSERT_TRUE(ls.stft && ls.conv && decorr.inverse.stft && decorr.fft);
  std::vector<float const*> lsPointers(36);
  int moves = 0;
  double energy = 0.0, largest = 0.0, mutedEnergy = 0.0;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    h.Dynamic(DynamicRecord(-150.0f + 37.0f * f, -20.0f + 5.0f * (f % 8), 0.5f));
    h.p->GetListenerControl()->SetYaw(-23.0 * f);
    h.p->GetOutputChannelControl()->SetMute(f >= kMuteFrom && f < kMuteTo);
    ASSERT_EQ(h.Frame(x, f), 0u);
    CommonSpacData const* c = h.p->Common();
    DecorrData const* d = h.p->Decorrelation();
    moves += static_cast<int>(std::count(d->moveFlags, d->moveFlags + d->count, 1));
    ls.Synthesise(c->speakerSpectra);
    decorr.AddTo(c->decorrelatorSpectra, d, ls.signals);
    for (int k = 0; k < 36; ++k) lsPointers[k] = ls.signals[k].data();
    ls.ToEars(lsPointers.data());
    for (int i = 0; i < kFrame; ++i) {
      double const e = static_cast<double>(h.out.pointers[0][i]) * h.out.pointers[0][i] +
                       static_cast<double>(h.out.pointers[1][i]) * h.out.pointers[1][i];
      energy += e;
      if (f >= kMuteFrom + 2 && f < kMuteTo) mutedEnergy += e;
      largest = std::max({largest, std::fabs(static_cast<double>(h.out.pointers[0][i]) - ls.left[i]),
                          std::fabs(static_cast<double>(h.out.pointers[1][i]) - ls.right[i])});
    }
  }
  double const rms = std::sqrt(energy / (2.0 * kFrames * kFrame));
  EXPECT_GT(rms, 1e-3);
  EXPECT_LT(largest, 1e-5 * rms);
  EXPECT_GT(moves, 0);             // some hops were cross-fades
  EXPECT_GT(mutedEnergy, 0.0);     // the decorrelator tails rang on into the muted frames
}

// A plane wave at +90 degrees: the left ear louder in every band from 2 to 8 kHz; a head turned to
// +90 degrees faces it (the two ears within 3 dB over 2 to 8 kHz); a flipped scene at source yaw 0
// mirrors it to the right in every band.
TEST(SynthesisBinProcessorVek, PlaneWaveSceneFollowsTheHeadAndTheFlip) {
  int const frames = 40, skip = 15;
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 90.0, 0.0, 7, 0.05);
  auto const capture = sim.RenderPcm(frames * kFrame);
  struct Case {
    char const* name;
    double yaw;
    bool flip;
  };
  Case const cases[] = {{"rest", 0.0, false}, {"yaw90", 90.0, false}, {"flip", 0.0, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRoad road;
    road.h.p->GetListenerControl()->SetYaw(c.yaw);
    road.h.p->GetSourceFlipControl()->SetFlip(c.flip ? vrprocessor::Flip::On : vrprocessor::Flip::Off);
    BandMeter meter;
    road.Run(capture, 0, frames, skip, &meter);
    double lo = 1e9, hi = -1e9, left = 0.0, right = 0.0;
    for (int b = 0; b < kBands; ++b) {
      if (meter.Centre(b) < 2000.0f || meter.Centre(b) > 8000.0f) continue;
      lo = std::min(lo, meter.LeftMinusRight_dB(b));
      hi = std::max(hi, meter.LeftMinusRight_dB(b));
      left += meter.Energy(0, b);
      right += meter.Energy(1, b);
    }
    double const overall_dB = 10.0 * std::log10(left / right);
    if (c.yaw == 90.0) {
      EXPECT_LE(std::fabs(overall_dB), 3.0);
    } else if (c.flip) {
      EXPECT_LE(hi, -6.0);
    } else {
      EXPECT_GE(lo, 6.0);
    }
    RecordProperty(std::string("ild_dB_min_max_overall_") + c.name,
                   std::to_string(lo) + " " + std::to_string(hi) + " " + std::to_string(overall_dB));
  }
}

// A diffuse field stays diffuse at the ears: low interaural coherence above 1 kHz and balanced
// ears, also after the head has turned a quarter and stayed there.
TEST(SynthesisBinProcessorVek, DiffuseFieldGivesIncoherentBalancedEars) {
  int const frames = 90;
  micarray::Simulator sim(micarray::Yr1(0.5), 11);
  sim.AddDiffuse(0.05, 64);
  auto const capture = sim.RenderPcm(frames * kFrame);
  CameraRoad road;
  BandMeter rest, turned;
  road.Run(capture, 0, 40, 10, &rest);
  road.h.p->GetListenerControl()->SetYaw(90.0);
  road.Run(capture, 40, frames, 60, &turned);
  for (BandMeter const* m : {&rest, &turned}) {
    SCOPED_TRACE(m == &rest ? "at rest" : "turned");
    double worst = 0.0;
    for (int b = 0; b < kBands; ++b) {
      if (m->Centre(b) < 1000.0f) continue;
      worst = std::max(worst, m->Coherence(b));
    }
    double const balance_dB = 10.0 * std::log10(m->Total(0, 0.0f) / m->Total(1, 0.0f));
    EXPECT_LE(worst, 0.4);
    EXPECT_LE(std::fabs(balance_dB), 1.5);
    RecordProperty(m == &rest ? "diffuse_rest" : "diffuse_turned",
                   std::to_string(worst) + " " + std::to_string(balance_dB));
  }
}

#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
// Frames allocate nothing, with the limiter on and the head turning far enough to move ambient
// channels.
TEST(SynthesisBinProcessorVek, ProcessAllocatesNothing) {
  Harness h(false);
  ASSERT_EQ(h.status, 0u);
  h.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Limiter);
  h.Static(StaticRecord());
  h.Dynamic(DynamicRecord(30, 10, 0.5f, kBands, 2));
  auto const x = Noise(kMics, 6 * kFrame, 61);
  testsupport::AllocationCounter counter;
  for (int f = 0; f < 6; ++f) {
    h.p->GetListenerControl()->SetYaw(40.0 * f);
    ASSERT_EQ(h.Frame(x, f), 0u);
  }
  EXPECT_EQ(counter.Stop(), 0);
}
#else
TEST(SynthesisBinProcessorVek, ProcessAllocatesNothing) { GTEST_SKIP() << "allocation hooks need AddressSanitizer"; }
#endif
