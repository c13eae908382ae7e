// SynthesisBinProcessor (type 27) as a host drives it: configurations, the frames it refuses
// without touching anything, pass-through of binaural transport, interaural level and phase
// differences against the HRTF interpolator, head rotation, the mono amount, split-complex input,
// scenes from the camera and phone analysis processors, and allocation-free frames.
#include "synthesisbinprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bandtables.h"
#include "hrtfinterpolator.h"
#include "micanalysisprocessormobile.h"
#include "micanalysisprocessorvek.h"
#include "micarray.h"
#include "processorregistry.h"
#include "stft.h"
#include "support/alloc_count.h"
#include "support/noise.h"
#include "support/phone/phone_beams.h"
#include "support/phone/phone_fixture.h"
#include "synthesis/band_meter.h"
#include "vrprocessor/processor_factory.h"

using vrprocessor::DataType;
using vrprocessor::DecompositionMode;
using vrprocessor::ProcessorConfig;
namespace mc = vrprocessor::metadatacontrol;

namespace {

// Together with the 750 Hz step in Limits() this reaches 32 * 750 = 24000 Hz, exactly half of the
// 48 kHz sample rate that Config() sets.
constexpr int kBands = 32;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
// The status is unsigned, so the -1 of a refused frame arrives as the largest unsigned int;
// comparing through this constant avoids a signed/unsigned mismatch.
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);
// Exactly representable as a float, so an untouched output sample can be compared with == and
// needs no tolerance.
constexpr float kSentinel = 123.25f;

// Frame 960 does not follow the doubling rule: it uses 2048 points, not 1920. Frames 512 and 1024
// give 1024 and 2048.
int FftSize(int frame) { return frame == 960 ? 2048 : 2 * frame; }
// Bins from DC up to and including Nyquist: 513 for frame 512, and 1025 for both 960 and 1024.
int Bins(int frame) { return FftSize(frame) / 2 + 1; }

// Upper band edges in Hz: band 0 ends at 750, band 7 at 6000, band 31 at 24000. With 16 bands the
// list stops at 12000.
std::vector<float> Limits(int bands = kBands) {
  std::vector<float> v(bands);
  for (int b = 0; b < bands; ++b) v[b] = 750.0f * (b + 1);
  return v;
}

// 32 uniform 750 Hz bands; microphones at +-90 degrees (two), or evenly round the horizon from
// +90 degrees (more), all at radius 0.05.
mc::StaticMetadata StaticRecord(int mics = 2, bool binaural = false, int bands = kBands) {
  mc::StaticMetadata s(bands, 1, mics);
  std::vector<float> const limits = Limits(bands);
  s.SetFreqBandHighLimits(limits.data());
  std::vector<float> az(mics), el(mics, 0.0f), r(mics, 0.05f);
  // Steps clockwise from +90 degrees: two microphones give +90 and -90, four give +90, 0, -90 and
  // -180. Stored in radians.
  for (int m = 0; m < mics; ++m) az[m] = static_cast<float>(kPi / 2 - 2 * kPi * m / mics);
  s.SetMicPositionsSpherical(az.data(), el.data(), r.data());
  s.SetBinauralMode(binaural);
  return s;
}

// Angles are in degrees here and become radians in DynamicRecord(). A ratio of 1 is fully
// directional sound, 0 fully diffuse.
struct Dir {
  float az_deg, el_deg, ratio;
};

// Gives each direction the same azimuth, elevation and ratio in all bands, so a test can judge any
// band against one known angle. The length of `dirs` sets the number of directions, which lets a
// test ask for a count the processor refuses.
mc::DynamicMetadata DynamicRecord(std::vector<Dir> const& dirs, float focusGain = 0.0f, int bands = kBands) {
  mc::DynamicMetadata d(bands, static_cast<int>(dirs.size()));
  for (size_t i = 0; i < dirs.size(); ++i) {
    mc::DirectionMetadata* dm = d.GetDirectionMetadata(static_cast<int>(i));
    std::fill(dm->azimuth.begin(), dm->azimuth.end(), dirs[i].az_deg * kDeg);
    std::fill(dm->elevation.begin(), dm->elevation.end(), dirs[i].el_deg * kDeg);
    std::fill(dm->ratio.begin(), dm->ratio.end(), dirs[i].ratio);
  }
  // Only the gain varies between tests; it drives the mono amount, and the default 0 leaves the
  // stereo image alone.
  d.SetDynamicFocusMetadata(mc::DynamicFocusMetadata(0, 0, 100, 100, focusGain, vrprocessor::FocusMode::Mode1));
  return d;
}

// The defaults form a configuration that Init accepts for frames 512, 960 and 1024, so a test that
// expects a refusal changes one property and knows which check answered.
ProcessorConfig Config(int frame, int inputs = 2, DataType in = DataType::Planar, std::string device = "",
                       DataType out = DataType::Planar) {
  ProcessorConfig c;
  c.device = std::move(device);
  c.inputChannels = inputs;
  c.outputChannels = 2;
  c.frameSize = frame;
  c.sampleRate = 48000;
  c.inputType = in;
  c.outputType = out;
  return c;
}

// Independent uniform noise per channel.
std::vector<std::vector<float>> Noise(int channels, int samples, unsigned seed, float scale = 0.1f) {
  std::vector<std::vector<float>> x;
  // The seed moves by 17 per channel, so seed 5 uses 5, 22, 39 and so on. Channels that shared a
  // seed would be coherent and spoil the level and phase measurements.
  for (int ch = 0; ch < channels; ++ch) x.push_back(testsupport::UniformNoise(samples, seed + 17 * ch, scale));
  return x;
}

// A type-27 processor with its host buffers, AGC off.
struct Harness {
  std::unique_ptr<SynthesisBinProcessor> p{static_cast<SynthesisBinProcessor*>(SynthesisBinProcessor::Create())};
  ProcessorConfig config;
  BufferArray<float> in, out;
  // Stays at zero channels and bins unless the configuration asks for split-complex input.
  SplitComplexArray spectra{0, 0};  // the host's split-complex input
  StftData* analysis = nullptr;     // makes `spectra` from the planar input for split-complex runs
  // Overwritten by Init in the constructor; 99 matches none of the statuses the tests expect.
  unsigned int status = 99;

  explicit Harness(ProcessorConfig const& c, bool setBuffers = true) : config(c) {
    status = p->Init(c);
    // After a refused Init the buffers stay unallocated, so such a harness is good only for
    // reading `status`.
    if (status != 0) return;
    int const n = c.frameSize;
    in = BufferArray<float>(c.inputChannels, n);
    // Interleaved output is one channel of 2 * n samples, for example 1024 for frame 512, ordered
    // left, right, left, right. Out() hides the difference from the tests.
    out = c.outputType == DataType::Interleaved ? BufferArray<float>(1, 2 * n) : BufferArray<float>(2, n);
    if (c.inputType == DataType::SplitComplex) {
      spectra = SplitComplexArray(c.inputChannels, Bins(n));
      initSTFT(&analysis, FftSize(n), n, c.inputChannels, 0);
      // The STFT reads straight from the planar input buffers, so Frame() only has to copy samples
      // into `in` before it calls stft().
      for (int ch = 0; ch < c.inputChannels; ++ch) analysis->input[ch] = in.pointers[ch];
    }
    // Gain control would change the output level over time and upset the comparisons with the
    // input and between runs. The allocation test switches the limiter on again.
    p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    // With setBuffers false the test attaches buffers itself, either to choose the moment or to
    // supply other memory than the harness's own.
    if (!setBuffers) return;
    SetInput();
    p->SetOutputBuffer(out.pointers.data());
  }
  // The raw `analysis` handle belongs to this struct. Because of the unique_ptr member and this
  // destructor a Harness can be neither copied nor moved, so the handle has one owner; pass
  // harnesses by reference.
  ~Harness() { freeSTFT(analysis); }
  // Also used to put the regular input back after a test has attached another one.
  void SetInput() {
    if (config.inputType == DataType::SplitComplex) {
      p->SetInputBuffer(spectra);
    } else {
      p->SetInputBuffer(in.pointers.data());
    }
  }
  void Static(mc::StaticMetadata const& s) { p->GetSynthesisMetadataControl()->SetStaticMetadata(&s); }
  void Dynamic(mc::DynamicMetadata const& d) { p->GetSynthesisMetadataControl()->SetDynamicMetadata(&d); }
  void Yaw(double yaw) { p->GetListenerControl()->SetYaw(yaw); }
  void Mode(DecompositionMode m) { p->GetDecompositionControl()->SetDecompositionMode(m); }
  // Loads frame f of x into the input (and its spectra), then processes.
  unsigned int Frame(std::vector<std::vector<float>> const& x, int f) {
    // Every channel of x must hold at least (f + 1) * n samples: frame 3 at 512 reads samples 1536
    // to 2047.
    int const n = config.frameSize;
    for (int ch = 0; ch < config.inputChannels; ++ch) std::copy_n(x[ch].data() + f * n, n, in.pointers[ch]);
    // Planar runs leave `analysis` null and skip this. For split-complex input the spectra must be
    // refreshed before Process(), which reads them instead of the samples.
    if (analysis) stft(analysis, spectra.data.data(), config.inputChannels, false, nullptr);
    return p->Process();
  }
  // Reads sample n of channel ch in either layout; interleaved, sample 10 of the right channel is
  // element 21.
  float Out(int ch, int n) const {
    return config.outputType == DataType::Interleaved ? out.pointers[0][2 * n + ch] : out.pointers[ch][n];
  }
};

// Per-band output statistics on the renderer's own bands and STFT.
class BandMeter : public synthtest::BandMeter {
 public:
  // Fixes the meter to the same FFT size and band edges as the metadata from StaticRecord(), so
  // band b of the meter is band b of the renderer.
  explicit BandMeter(int frame) : synthtest::BandMeter(frame, FftSize(frame), Limits()) {}
};

// Runs `frames` frames of x, metering the output from frame `skip` on.
void RunFrames(Harness& h, std::vector<std::vector<float>> const& x, int frames, int skip, BandMeter* meter) {
  for (int f = 0; f < frames; ++f) {
    // A failed ASSERT leaves this helper only, not the calling test, which goes on with a meter
    // that has seen fewer frames.
    ASSERT_EQ(h.Frame(x, f), 0u) << "frame " << f;
    // The first `skip` frames are rendered but not measured, which keeps the start-up out of the
    // statistics. The meter takes a table of two channel pointers, so the harness needs planar
    // output; a null meter just runs the frames.
    if (meter && f >= skip) meter->Add(h.out.pointers.data());
  }
}

// Lets unique_ptr release the interpolator through its own free function instead of delete.
struct HrtfDeleter {
  void operator()(HrtfInterpolator* h) const { hrtfInterpolatorFree(h); }
};

// Left-minus-right level (dB) and cross-term phase (rad) of the HRTF pair at the band centres.
struct HrtfReference {
  std::unique_ptr<HrtfInterpolator, HrtfDeleter> h;
  explicit HrtfReference(float const* centres) {
    HrtfInterpolator* raw = nullptr;
    // The interpolator is evaluated at the centres given here, so they must come from the meter it
    // is compared with; the band index in At() then means the same on both sides.
    hrtfInterpolatorInit(&raw, kBands, centres);
    h.reset(raw);
  }
  // Takes degrees. The factor is 10, not 20, because `ene` holds energies: a left-to-right ratio
  // of 4 is about 6 dB. The phase is the angle of the complex cross term, between -pi and pi.
  void At(int b, float az_deg, float el_deg, double* ild_dB, double* phase) const {
    float ene[2], cr, ci;
    hrtfInterpolatorGetEneAndCross(h.get(), b, ene, &cr, &ci, az_deg * kDeg, el_deg * kDeg);
    *ild_dB = 10.0 * std::log10(ene[0] / ene[1]);
    *phase = std::atan2(ci, cr);
  }
};

// Distance on the circle, so phases on both sides of the wrap count as close: 3.1 and -3.1 differ
// by 6.2, which becomes 2 * pi - 6.2, about 0.08.
double WrappedDistance(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 2 * kPi);
  return std::min(d, 2 * kPi - d);
}

// Covers the first `channels` channels only, which lets the pass-through test leave out the inputs
// that never reach the output. It sums in double and needs at least one non-empty channel, as it
// divides by the sample count.
double Rms(std::vector<std::vector<float>> const& x, int channels) {
  double s = 0.0;
  size_t n = 0;
  for (int ch = 0; ch < channels; ++ch) {
    for (float v : x[ch]) s += static_cast<double>(v) * v;
    n += x[ch].size();
  }
  return std::sqrt(s / static_cast<double>(n));
}

}  // namespace

TEST(SynthesisBinProcessor, ConfigurationsLatencyAndRegistration) {
  struct Case {
    const char* name;
    ProcessorConfig config;
    unsigned int status;
  };
  // The layout is the only change to an otherwise accepted configuration, so status 17 can come
  // only from it.
  ProcessorConfig withLayout = Config(512);
  withLayout.lsConfig = vrprocessor::LoudspeakerConfig(2);
  Case const cases[] = {
      {"512 planar", Config(512), 0},
      {"960 planar", Config(960), 0},
      {"1024 split-complex, 8 inputs", Config(1024, 8, DataType::SplitComplex), 0},
      {"interleaved output, 4 inputs", Config(512, 4, DataType::Planar, "", DataType::Interleaved), 0},
      {"frame 2048", Config(2048), 12},
      {"44.1 kHz", [] { ProcessorConfig c = Config(512); c.sampleRate = 44100; return c; }(), 11},
      {"3 inputs", Config(512, 3), 13},
      {"interleaved input", Config(512, 2, DataType::Interleaved), 15},
      {"split-complex output", Config(512, 2, DataType::Planar, "", DataType::SplitComplex), 16},
      {"unknown device", Config(512, 2, DataType::Planar, "nosuchdevice"), 10},
      {"a layout", withLayout, 17},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.config);
    EXPECT_EQ(h.status, c.status);
    if (c.status == 0) {
      // One frame of latency is also what the pass-through test assumes when it compares frame f
      // with input frame f - 1.
      EXPECT_EQ(h.p->GetLatency(), c.config.frameSize);
    }
  }
  // Must succeed before the factory is asked for a processor, hence ASSERT rather than EXPECT.
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> made(
      factory.CreateProcessor(vrprocessor::ProcessorType::SynthesisBinProcessor));
  // A dynamic_cast of a null pointer gives null, so this one check fails both when nothing was
  // created and when the type is wrong.
  EXPECT_NE(dynamic_cast<SynthesisBinProcessor*>(made.get()), nullptr);
}

// Every frame that cannot be rendered returns -1 and writes nothing: the host's output keeps its
// sentinel, the host's input is unchanged.
TEST(SynthesisBinProcessor, RefusedFramesReturnMinusOneAndTouchNothing) {
  struct Case {
    const char* name;
    int frame;
    DataType input;
    int staticBands, staticMics;  // 0: no static metadata
    float nanLimit;               // 0: none, else the value of band 7's limit
    int dynamicDirections;        // -1: no dynamic metadata
    int dynamicBands;
    int givenBins;  // split-complex input: bins of the host's array
  };
  float const kNaN = std::numeric_limits<float>::quiet_NaN();
  Case const cases[] = {
      {"before static metadata", 512, DataType::Planar, 0, 0, 0, 1, kBands, 0},
      {"16-band static metadata", 512, DataType::Planar, 16, 2, 0, 1, kBands, 0},
      {"4 microphones on 2 channels", 512, DataType::Planar, kBands, 4, 0, 1, kBands, 0},
      {"NaN limit", 512, DataType::Planar, kBands, 2, kNaN, 1, kBands, 0},
      {"decreasing limit", 512, DataType::Planar, kBands, 2, 10.0f, 1, kBands, 0},
      {"no dynamic metadata", 1024, DataType::Planar, kBands, 2, 0, -1, kBands, 0},
      {"3 directions", 512, DataType::Planar, kBands, 2, 0, 3, kBands, 0},
      {"16-band lists", 512, DataType::Planar, kBands, 2, 0, 1, 16, 0},
      {"961-bin spectra at frame 960", 960, DataType::SplitComplex, kBands, 2, 0, 1, kBands, 961},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // The harness attaches no buffers here, because the split-complex case must hand over its own
    // array with the wrong number of bins.
    Harness h(Config(c.frame, 2, c.input), false);
    ASSERT_EQ(h.status, 0u);
    // Has zero bins in the planar cases, where the loops over givenBins do nothing. The 961 bins
    // of the last case would fit an FFT of twice the frame, but frame 960 needs 1025.
    SplitComplexArray given(2, c.givenBins);
    if (c.input == DataType::SplitComplex) {
      for (int ch = 0; ch < 2; ++ch) std::fill_n(given.data[ch].real, c.givenBins, 0.5f);
      h.p->SetInputBuffer(given);
    } else {
      h.p->SetInputBuffer(h.in.pointers.data());
    }
    h.p->SetOutputBuffer(h.out.pointers.data());
    if (c.staticBands > 0) {
      mc::StaticMetadata s = StaticRecord(c.staticMics, false, c.staticBands);
      // NaN != 0 is true, so the NaN case gets here too. The regular limits around band 7 are
      // 5250, 6000 and 6750 Hz, so 10 Hz makes the list fall after band 6.
      if (c.nanLimit != 0.0f) s.bandHighLimits[7] = c.nanLimit;
      h.Static(s);
    }
    // Zero would still send a record with no directions; only -1 sends none at all.
    if (c.dynamicDirections >= 0) {
      std::vector<Dir> dirs(c.dynamicDirections, Dir{30, 0, 0.5f});
      h.Dynamic(DynamicRecord(dirs, 0.0f, c.dynamicBands));
    }
    auto const x = Noise(2, c.frame, 5);
    for (int ch = 0; ch < 2; ++ch) std::fill_n(h.out.pointers[ch], c.frame, kSentinel);
    // Repeated to show that a refusal lasts: a processor that accepted the same bad state on a
    // later frame would fail here.
    for (int f = 0; f < 3; ++f) {
      for (int ch = 0; ch < 2; ++ch) std::copy_n(x[ch].data(), c.frame, h.in.pointers[ch]);
      EXPECT_EQ(h.p->Process(), kNotReady);
    }
    for (int ch = 0; ch < 2; ++ch) {
      // Checks every sample, so even a cleared or partly written output is caught.
      for (int n = 0; n < c.frame; ++n) ASSERT_EQ(h.out.pointers[ch][n], kSentinel) << ch << " " << n;
      EXPECT_EQ(std::memcmp(h.in.pointers[ch], x[ch].data(), c.frame * sizeof(float)), 0);
      for (int k = 0; k < c.givenBins; ++k) ASSERT_EQ(given.data[ch].real[k], 0.5f);
    }
  }
}

// A frame refused for a missing buffer moves no state: the frames after it equal those of a
// processor that never saw it. Input pointers set before the static metadata survive two rebuilds.
TEST(SynthesisBinProcessor, MissingBuffersLeaveNoTraceAndPointersSurviveRebuilds) {
  int const frame = 512;
  auto const x = Noise(2, 8 * frame, 11);
  mc::StaticMetadata const s = StaticRecord();
  mc::DynamicMetadata const d = DynamicRecord({{40, 10, 0.8f}});

  Harness reference(Config(frame), false);  // buffers set after the static metadata
  reference.Static(s);
  reference.Dynamic(d);
  reference.SetInput();
  reference.p->SetOutputBuffer(reference.out.pointers.data());

  // The second Static() call forces another rebuild after the pointers were set; the buffers are
  // not attached again, so the output below is right only if the pointers were kept.
  Harness early(Config(frame));  // buffers set before any static metadata
  early.Static(s);
  early.Static(s);
  early.Dynamic(d);

  Harness gaps(Config(frame));
  gaps.Static(s);
  gaps.Dynamic(d);

  for (int f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    // Done after three good frames, when the processor already holds signal history. The refused
    // calls use the same frame f that is accepted afterwards, so all three processors see one
    // identical sequence; a refused call that advanced any state would shift `gaps` from here on.
    if (f == 3) {  // refused calls: a missing input channel, a missing output table, bad metadata
      for (int ch = 0; ch < 2; ++ch) std::fill_n(gaps.out.pointers[ch], frame, kSentinel);
      // This table lives only inside this block, so SetInput() has to replace it before the next
      // accepted frame.
      float const* missing[2] = {gaps.in.pointers[0], nullptr};
      gaps.p->SetInputBuffer(missing);
      EXPECT_EQ(gaps.Frame(x, f), kNotReady);
      gaps.SetInput();
      gaps.p->SetOutputBuffer(static_cast<float* const*>(nullptr));
      EXPECT_EQ(gaps.Frame(x, f), kNotReady);
      gaps.p->SetOutputBuffer(gaps.out.pointers.data());
      gaps.Dynamic(DynamicRecord({{40, 10, 0.8f}, {0, 0, 0.1f}, {10, 0, 0.1f}}));  // three directions
      EXPECT_EQ(gaps.Frame(x, f), kNotReady);
      // Restores the valid record; otherwise the accepted call below would be refused as well.
      gaps.Dynamic(d);
      for (int n = 0; n < frame; ++n) ASSERT_EQ(gaps.out.pointers[0][n], kSentinel);
    }
    ASSERT_EQ(reference.Frame(x, f), 0u);
    ASSERT_EQ(early.Frame(x, f), 0u);
    ASSERT_EQ(gaps.Frame(x, f), 0u);
    for (int ch = 0; ch < 2; ++ch) {
      // Compares bits rather than using a tolerance, because equal input and equal state must give
      // equal output.
      ASSERT_EQ(std::memcmp(early.out.pointers[ch], reference.out.pointers[ch], frame * sizeof(float)), 0);
      ASSERT_EQ(std::memcmp(gaps.out.pointers[ch], reference.out.pointers[ch], frame * sizeof(float)), 0);
    }
  }
  float peak = 0.0f;
  // Three silent outputs would also compare equal, so this proves that real signal came through.
  for (int n = 0; n < frame; ++n) peak = std::max(peak, std::fabs(early.out.pointers[0][n]));
  EXPECT_GT(peak, 0.01f);
}

// Binaural transport with the head at rest and mode 0 passes through: the output is input
// channels 0 and 1 delayed by one frame, also from split-complex input. A yaw of 1.5 degrees and
// modes 1 and 2 render instead.
TEST(SynthesisBinProcessor, PassThroughOnlyForBinauralTransportAtRestInModeZero) {
  struct Case {
    const char* name;
    int frame;
    DataType input;
    double yaw;
    DecompositionMode mode;
    bool passes;
    // Defaulted so that only the interleaved case has to name its output type.
    DataType output = DataType::Planar;
  };
  double const kNaN = std::numeric_limits<double>::quiet_NaN();
  Case const cases[] = {
      {"512 planar", 512, DataType::Planar, 0.0, DecompositionMode::Mode0, true},
      {"960 planar", 960, DataType::Planar, 0.0, DecompositionMode::Mode0, true},
      {"1024 split-complex", 1024, DataType::SplitComplex, 0.0, DecompositionMode::Mode0, true},
      {"interleaved output", 512, DataType::Planar, 0.0, DecompositionMode::Mode0, true, DataType::Interleaved},
      {"yaw 1 degree", 512, DataType::Planar, 1.0, DecompositionMode::Mode0, true},
      {"NaN yaw counts as 0", 512, DataType::Planar, kNaN, DecompositionMode::Mode0, true},
      {"yaw 1.5 degrees", 512, DataType::Planar, 1.5, DecompositionMode::Mode0, false},
      {"mode 1", 512, DataType::Planar, 0.0, DecompositionMode::Mode1, false},
      {"mode 2", 512, DataType::SplitComplex, 0.0, DecompositionMode::Mode2, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Four inputs of independent noise for two outputs: a pass-through that took the wrong
    // channels or mixed in channels 2 and 3 would miss the limit.
    Harness h(Config(c.frame, 4, c.input, "", c.output));
    ASSERT_EQ(h.status, 0u);
    h.Static(StaticRecord(4, true));
    h.Dynamic(DynamicRecord({{30, 0, 0.9f}}));
    h.Yaw(c.yaw);
    h.Mode(c.mode);
    int const frames = 5;
    auto const x = Noise(4, frames * c.frame, 21);
    double const rms = Rms(x, 2);
    double worst = 0.0;
    for (int f = 0; f < frames; ++f) {
      ASSERT_EQ(h.Frame(x, f), 0u);
      // With one frame of delay the first output has no earlier input frame to be compared with.
      if (f == 0) continue;
      for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < c.frame; ++n)
          worst = std::max(worst, std::fabs(static_cast<double>(h.Out(ch, n)) - x[ch][(f - 1) * c.frame + n]));
    }
    if (c.passes) {
      // The limits are relative to the input level: 1e-5 is 100 dB below it, which leaves room for
      // STFT rounding only, while a rendered output must differ by at least a tenth of it.
      EXPECT_LT(worst, 1e-5 * rms);
    } else {
      EXPECT_GT(worst, 0.1 * rms);
    }
  }
}

// Independent noise transport, one direction of ratio 1: the output's level difference and
// interaural phase follow the HRTF interpolator at the band centres, and the listener's yaw turns
// the scene.
TEST(SynthesisBinProcessor, LevelAndPhaseDifferencesFollowTheHrtfsAndTheHead) {
  for (int frame : {512, 960, 1024}) {
    SCOPED_TRACE(frame);
    // Leaves 30 metered frames after the start-up.
    int const frames = 44, skip = 14;
    auto const x = Noise(2, frames * frame, 31);
    struct Case {
      float az_deg;
      double yaw;
    };
    BandMeter left(frame), turned(frame), frontYawLeft(frame), frontYawRight(frame);
    // Azimuth and yaw in degrees, in the same order as `meters`. The ear hears azimuth minus yaw:
    // {90, 90} puts the source in front, {0, 90} at -90 on the right and {0, -90} at +90 on the
    // left.
    Case const cases[] = {{90, 0}, {90, 90}, {0, 90}, {0, -90}};
    BandMeter* meters[] = {&left, &turned, &frontYawLeft, &frontYawRight};
    for (int i = 0; i < 4; ++i) {
      // A fresh processor for each case and the same noise for all four, so the results differ
      // only through direction and yaw.
      Harness h(Config(frame));
      ASSERT_EQ(h.status, 0u);
      h.Static(StaticRecord());
      h.Dynamic(DynamicRecord({{cases[i].az_deg, 0, 1.0f}}));
      h.Yaw(cases[i].yaw);
      RunFrames(h, x, frames, skip, meters[i]);
    }
    HrtfReference ref(left.Centres());
    double worstIld = 0.0, worstPhase = 0.0;
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE(b);
      double ild, phase;
      ref.At(b, 90, 0, &ild, &phase);
      // 375 is half a band, so this tests the lower edge: 1875 - 375 = 1500 for the band from 1500
      // to 2250 Hz.
      if (left.Centres()[b] - 375.0f >= 1500.0f) {  // bands above 1.5 kHz
        worstIld = std::max(worstIld, std::fabs(left.LeftMinusRight_dB(b) - ild));
        EXPECT_NEAR(left.LeftMinusRight_dB(b), ild, 1.0);
      }
      // Phase is judged only in the two lowest bands, up to 1500 Hz, and through WrappedDistance()
      // so that a jump at pi does not count as an error.
      if (b < 2) {
        worstPhase = std::max(worstPhase, WrappedDistance(left.Phase(b), phase));
        EXPECT_LT(WrappedDistance(left.Phase(b), phase), 0.3);
      }
      // Holds in every band: turning the head to face the source must remove the level difference
      // seen in `left`.
      EXPECT_LE(std::fabs(turned.LeftMinusRight_dB(b)), 1.0);
      if (b >= 2) {
        EXPECT_LT(frontYawLeft.LeftMinusRight_dB(b), -1.0);  // yaw +90: the front source is on the right
        EXPECT_GT(frontYawRight.LeftMinusRight_dB(b), 1.0);
      }
    }
    EXPECT_GT(left.Phase(0), 0.0);  // the left ear leads
    // The worst errors are recorded for the test report only; the limits were already checked band
    // by band.
    RecordProperty("worst_ild_error_dB_" + std::to_string(frame), std::to_string(worstIld));
    RecordProperty("worst_phase_error_rad_" + std::to_string(frame), std::to_string(worstPhase));
  }
}

// The focus gain blends the output towards a coherent equal-level pair: without a device at
// gain / 5, with a tuned device above its switch gain only, and always for coincident microphones.
TEST(SynthesisBinProcessor, MonoAmountFromFocusGainDeviceAndCoincidentMicrophones) {
  int const frame = 512, frames = 40, skip = 12;
  auto const x = Noise(2, frames * frame, 41);
  phonefixture::PhoneFixture fixture;
  ASSERT_TRUE(fixture.ok());
  // The edit has to come before Load(), and Load() before any harness is created with the device
  // name. The switch gain of 3 is what the gains 3 and 5 below are chosen around.
  fixture.Edit([](rapidjson::Value& device, phonefixture::Allocator& a) {
    phonefixture::SetInt(device["bf_tunings"], "supported_output_mode", 2, a);
    phonefixture::SetNumber(device["bf_tunings"], "zoom_mono_switch_gain", 3.0, a);
  });
  ASSERT_TRUE(fixture.Load());

  mc::StaticMetadata coincident = StaticRecord();
  // StaticRecord() already gives both microphones the same elevation and radius, so an equal
  // azimuth puts them at one point.
  coincident.micAzimuth[1] = coincident.micAzimuth[0];

  // Output of one run, and its band meter.
  struct Result {
    std::vector<float> pcm;
    std::unique_ptr<BandMeter> meter;
  };
  auto const render = [&](std::string const& device, float gain, mc::StaticMetadata const& s) {
    Result r;
    r.meter = std::make_unique<BandMeter>(frame);
    Harness h(Config(frame, 2, DataType::Planar, device));
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a lambda that
    // returns a Result.
    EXPECT_EQ(h.status, 0u);
    h.Static(s);
    // A mostly directional source at the left gives a clear level difference whenever the mono
    // amount is low.
    h.Dynamic(DynamicRecord({{90, 0, 0.7f}}, gain));
    for (int f = 0; f < frames; ++f) {
      EXPECT_EQ(h.Frame(x, f), 0u);
      if (f >= skip) r.meter->Add(h.out.pointers.data());
      // Collects every frame, the skipped ones included, as one frame of left followed by one of
      // right, so comparing `pcm` covers the run from its first sample.
      for (int ch = 0; ch < 2; ++ch) r.pcm.insert(r.pcm.end(), h.out.pointers[ch], h.out.pointers[ch] + frame);
    }
    return r;
  };
  auto const expectCoherentPair = [](BandMeter const& m) {
    for (int b = 0; b < kBands; ++b) {
      EXPECT_NEAR(m.LeftMinusRight_dB(b), 0.0, 0.25) << b;
      // Equal level alone does not prove mono, since two independent noises of equal power also
      // measure 0 dB; the coherence shows that both ears carry the same signal.
      EXPECT_GE(m.Coherence(b), 0.99) << b;
    }
  };
  auto const expectStereo = [](BandMeter const& m) {
    double largest = 0.0;
    for (int b = 0; b < kBands; ++b) largest = std::max(largest, m.LeftMinusRight_dB(b));
    // One band with a clear lead of the left ear is enough, as the HRTF level difference varies
    // with frequency.
    EXPECT_GT(largest, 6.0);
  };
  std::string const tuned = phonefixture::kPhone4Mic;
  {
    SCOPED_TRACE("no device");
    expectStereo(*render("", 0.0f, StaticRecord()).meter);
    // Without a device the amount is gain / 5, so 5 gives full mono and 0 above gives none.
    expectCoherentPair(*render("", 5.0f, StaticRecord()).meter);
  }
  {
    SCOPED_TRACE("tuned device");
    Result const off = render(tuned, 0.0f, StaticRecord());
    expectStereo(*off.meter);
    // The gain equals the switch gain and must not exceed it to count, so the output is
    // bit-identical to gain 0.
    EXPECT_EQ(render(tuned, 3.0f, StaticRecord()).pcm, off.pcm);
    expectCoherentPair(*render(tuned, 5.0f, StaticRecord()).meter);
  }
  {
    SCOPED_TRACE("coincident microphones");
    // The focus gain is 0 in both runs, so the blend can only come from the microphone positions.
    expectCoherentPair(*render("", 0.0f, coincident).meter);
    expectCoherentPair(*render(tuned, 0.0f, coincident).meter);
  }
}

// Split-complex input renders as the planar input whose STFT gave those spectra, the caller's
// spectra stay bit-identical although binaural transport is energy-corrected, and limits above
// 24 kHz stay inside the spectrum.
TEST(SynthesisBinProcessor, SplitComplexInputMatchesPlanarAndIsOnlyRead) {
  for (int frame : {512, 960}) {
    SCOPED_TRACE(frame);
    int const frames = 6;
    auto const x = Noise(4, frames * frame, 51);
    mc::StaticMetadata s = StaticRecord(4, true);
    // Raises the last two limits from 23250 and 24000 Hz past the 24 kHz end of the spectrum while
    // keeping the list increasing.
    s.bandHighLimits[30] = 26000.0f;
    s.bandHighLimits[31] = 30000.0f;
    mc::DynamicMetadata const d = DynamicRecord({{60, 0, 0.4f}, {120, 20, 0.3f}});
    Harness planar(Config(frame, 4));
    Harness spectral(Config(frame, 4, DataType::SplitComplex));
    for (Harness* h : {&planar, &spectral}) {
      ASSERT_EQ(h->status, 0u);
      h->Static(s);
      h->Dynamic(d);
      // Turns the head far enough that the binaural transport is rendered and not passed through.
      h->Yaw(30.0);
    }
    double worst = 0.0;
    for (int f = 0; f < frames; ++f) {
      ASSERT_EQ(planar.Frame(x, f), 0u);
      // Repeats the steps of Frame() by hand, because the copy of the spectra has to be taken
      // between stft() and Process().
      for (int ch = 0; ch < 4; ++ch) std::copy_n(x[ch].data() + f * frame, frame, spectral.in.pointers[ch]);
      stft(spectral.analysis, spectral.spectra.data.data(), 4, false, nullptr);
      SplitComplexArray const before = spectral.spectra;
      ASSERT_EQ(spectral.p->Process(), 0u);
      for (int ch = 0; ch < 4; ++ch) {
        ASSERT_EQ(std::memcmp(before.data[ch].real, spectral.spectra.data[ch].real, before.bins * sizeof(float)), 0);
        ASSERT_EQ(std::memcmp(before.data[ch].imag, spectral.spectra.data[ch].imag, before.bins * sizeof(float)), 0);
      }
      for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < frame; ++n) {
          // std::max(worst, NaN) returns `worst`, so a NaN here would slip through the difference
          // below unless it is caught first.
          ASSERT_TRUE(std::isfinite(planar.out.pointers[ch][n]));
          worst = std::max(worst, static_cast<double>(std::fabs(planar.out.pointers[ch][n] - spectral.out.pointers[ch][n])));
        }
    }
    EXPECT_LT(worst, 1e-5);
  }
}

// The camera road: simulated yr1 cardioid capture of a source at +90 degrees, the camera
// analysis (type 11) and type 27.
TEST(SynthesisBinProcessor, CameraSceneThroughTheCameraAnalysis) {
  int const frame = 512, frames = 60, skip = 20;
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 90.0, 0.0, 7, 0.05);
  // Rendered once, so both yaw runs hear exactly the same capture.
  auto const capture = sim.RenderPcm(frames * frame);
  double ratio_dB[2] = {0.0, 0.0};  // worst (smallest) left-over-right 2-8 kHz, yaw 0; largest |.| at yaw 90
  for (double yaw : {0.0, 90.0}) {
    SCOPED_TRACE(yaw);
    std::unique_ptr<MicAnalysisProcessorVek> analysis(
        static_cast<MicAnalysisProcessorVek*>(MicAnalysisProcessorVek::Create()));
    ASSERT_EQ(analysis->Init(Config(frame, 8, DataType::Planar, "yr1AnalysisMicEq")), 0u);
    analysis->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    // `transport` links the two processors: the analysis writes it and the renderer reads the same
    // memory, so the analysis has to run first in each frame.
    BufferArray<float> mics(8, frame), transport(2, frame);
    analysis->SetInputBuffer(mics.pointers.data());
    analysis->SetOutputBuffer(transport.pointers.data());
    Harness h(Config(frame), false);
    ASSERT_EQ(h.status, 0u);
    h.p->SetInputBuffer(transport.pointers.data());
    h.p->SetOutputBuffer(h.out.pointers.data());
    h.p->GetSynthesisMetadataControl()->SetStaticMetadata(analysis->GetAnalysisMetadataControl()->GetStaticMetadata());
    h.Yaw(yaw);
    BandMeter meter(frame);
    for (int f = 0; f < frames; ++f) {
      for (int ch = 0; ch < 8; ++ch) std::copy_n(capture[ch].data() + f * frame, frame, mics.pointers[ch]);
      ASSERT_EQ(analysis->Process(), 0u);
      // Fetched after the analysis has run and before the renderer does, so the directions belong
      // to the transport frame being rendered. The static record is passed only once, before the
      // loop.
      h.p->GetSynthesisMetadataControl()->SetDynamicMetadata(analysis->GetAnalysisMetadataControl()->GetDynamicMetadata());
      ASSERT_EQ(h.p->Process(), 0u) << f;
      if (f >= skip) meter.Add(h.out.pointers.data());
    }
    double smallest = 1e9, largestAbs = 0.0;
    for (int b = 0; b < kBands; ++b) {
      // Keeps the bands with centres from 2625 Hz (band 3) to 7875 Hz (band 10).
      if (meter.Centres()[b] < 2000.0f || meter.Centres()[b] > 8000.0f) continue;
      smallest = std::min(smallest, meter.LeftMinusRight_dB(b));
      largestAbs = std::max(largestAbs, std::fabs(meter.LeftMinusRight_dB(b)));
    }
    // At yaw 0 the weakest band must still lean left, so the minimum counts; at yaw 90 the source
    // is in front and the largest deviation to either side counts.
    ratio_dB[yaw == 0.0 ? 0 : 1] = yaw == 0.0 ? smallest : largestAbs;
  }
  EXPECT_GE(ratio_dB[0], 6.0);
  EXPECT_LE(ratio_dB[1], 2.0);
  RecordProperty("camera_smallest_ild_2_8kHz_dB", std::to_string(ratio_dB[0]));
  RecordProperty("camera_largest_abs_ild_yaw90_dB", std::to_string(ratio_dB[1]));
}

// The phone road at 960 samples: "phone4mic" capture of a source at +90 degrees, the phone
// analysis (type 9) and type 27 with the phone's device name.
TEST(SynthesisBinProcessor, PhoneSceneAt960ThroughThePhoneAnalysis) {
  // Has to come before both Init calls below, which look the device up by name.
  ASSERT_TRUE(phonefixture::LoadPhoneWithBeams());
  int const frame = 960, frames = 40, skip = 15;
  micarray::Simulator sim(micarray::Phone4(), 3);
  micarray::PlaneWave w;
  w.azimuthDeg = 90.0;
  w.level = 0.05;
  sim.AddPlaneWave(w);
  micarray::MicNoise noise;
  // 0.3 percent of the level of the plane wave, so the source dominates the capture.
  noise.level = 0.05 * 0.003;
  sim.AddMicNoise(noise);
  auto const capture = sim.RenderPcm(frames * frame);

  std::unique_ptr<MicAnalysisProcessorMobile> analysis(
      static_cast<MicAnalysisProcessorMobile*>(MicAnalysisProcessorMobile::Create()));
  ASSERT_EQ(analysis->Init(Config(frame, 4, DataType::Planar, phonefixture::kPhone4Mic)), 0u);
  analysis->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  // Noise suppression, the high-pass filter and the focus beam are all switched off before the
  // first frame, so the measured level difference reflects the source direction and not these
  // stages.
  analysis->GetAgcControl()->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::Off);
  analysis->GetHpFilterControl()->SetCutoff(vrprocessor::HpFilterCutoff::Off);
  analysis->GetFocusControl()->GetBeam(0)->SetFocusEnable(vrprocessor::FocusEnable::Off);
  BufferArray<float> mics(4, frame), transport(2, frame);
  analysis->SetInputBuffer(mics.pointers.data());
  analysis->SetOutputBuffer(transport.pointers.data());

  Harness h(Config(frame, 2, DataType::Planar, phonefixture::kPhone4Mic), false);
  ASSERT_EQ(h.status, 0u);
  h.p->SetInputBuffer(transport.pointers.data());
  h.p->SetOutputBuffer(h.out.pointers.data());
  h.p->GetSynthesisMetadataControl()->SetStaticMetadata(analysis->GetAnalysisMetadataControl()->GetStaticMetadata());
  BandMeter meter(frame);
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < 4; ++ch) std::copy_n(capture[ch].data() + f * frame, frame, mics.pointers[ch]);
    ASSERT_EQ(analysis->Process(), 0u);
    h.p->GetSynthesisMetadataControl()->SetDynamicMetadata(analysis->GetAnalysisMetadataControl()->GetDynamicMetadata());
    ASSERT_EQ(h.p->Process(), 0u) << f;
    if (f >= skip) meter.Add(h.out.pointers.data());
  }
  // The phone analysis reports directions up to its band ending at 6.55 kHz and ratio 0 (diffuse)
  // above, so the level difference is judged from 2 kHz to there.
  mc::StaticMetadata const* analysed = analysis->GetAnalysisMetadataControl()->GetStaticMetadata();
  mc::DynamicMetadata const* last = analysis->GetAnalysisMetadataControl()->GetDynamicMetadata();
  float directUpTo_Hz = 0.0f;
  int b = 0;
  while (b < kBands && analysed->bandHighLimits[b] <= 2000.0f) ++b;
  // Starts at the first band that ends above 2 kHz and stops at the first one that is not mainly
  // directional, so the range has no diffuse gap. If that first band is already diffuse,
  // directUpTo_Hz stays 0.
  for (; b < kBands && last->GetDirectionMetadata(0)->ratio[b] > 0.5f; ++b) {
    directUpTo_Hz = analysed->bandHighLimits[b];
  }
  // Also guards the check below: with too short a range no band would be measured, and `smallest`
  // would pass at its starting value of 1e9.
  EXPECT_GE(directUpTo_Hz, 6000.0f);
  double smallest = 1e9;
  for (int k = 0; k < kBands; ++k) {
    // The whole band must lie in the directional range, so its upper edge is tested. With a range
    // up to 6550 Hz the band centred at 5625 Hz ends at 6000 and counts, while the next ends at
    // 6750 and does not.
    if (meter.Centres()[k] < 2000.0f || meter.Centres()[k] + 375.0f > std::min(directUpTo_Hz, 8000.0f)) continue;
    smallest = std::min(smallest, meter.LeftMinusRight_dB(k));
  }
  EXPECT_GE(smallest, 6.0);
  RecordProperty("phone_smallest_ild_2_8kHz_dB", std::to_string(smallest));
}

#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
// Frames allocate nothing: planar and split-complex input, binaural transport, eight channels
// with an ear switch under way, two directions, the limiter on.
TEST(SynthesisBinProcessor, ProcessAllocatesNothing) {
  struct Case {
    int frame, inputs;
    DataType input;
    bool binaural;
  };
  Case const cases[] = {{512, 2, DataType::Planar, false},
                        {960, 8, DataType::Planar, true},
                        {1024, 4, DataType::SplitComplex, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.frame);
    Harness h(Config(c.frame, c.inputs, c.input));
    ASSERT_EQ(h.status, 0u);
    // Undoes the Off set by Harness, so that the limiter runs in the measured frames.
    h.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Limiter);
    h.Static(StaticRecord(c.inputs, c.binaural));
    // Without a device a gain of 2 gives a mono amount of 2 / 5 = 0.4, so the stereo rendering and
    // the mono blend are both at work.
    h.Dynamic(DynamicRecord({{30, 10, 0.5f}, {-100, 0, 0.2f}}, 2.0f));
    h.Yaw(120.0);
    auto const x = Noise(c.inputs, 6 * c.frame, 61);
    // Started after the harness, metadata and noise exist, since building those allocates. For
    // split-complex input the count also includes the stft() call in Frame().
    testsupport::AllocationCounter counter;
    for (int f = 0; f < 6; ++f) ASSERT_EQ(h.Frame(x, f), 0u);
    EXPECT_EQ(counter.Stop(), 0);
  }
}
#else
// Keeps the test name in builds without the hooks, where it shows up as skipped instead of
// vanishing.
TEST(SynthesisBinProcessor, ProcessAllocatesNothing) { GTEST_SKIP() << "allocation hooks need AddressSanitizer"; }
#endif
