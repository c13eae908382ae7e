// SynthesisShProcessor (type 31) as a host drives it: configurations and refusals, SN3D ratios of
// a held direction, rotation and flip, latency, mute, the device's microphone mode, and
// allocation-free frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bandtables.h"
#include "micanalysisprocessorvek.h"
#include "micarray.h"
#include "shencoding.h"
#include "shsynthesis.h"
#include "spatialmetadata.h"
#include "support/alloc_count.h"
#include "support/noise.h"
#include "synthesisshprocessor.h"
#include "tftransform.h"
#include "tuningparametermanager.h"
#include "vrdeviceconfig.h"
#include "vrprocessor/processor_factory.h"
#include "support/processor_config.h"

using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;
namespace mc = vrprocessor::metadatacontrol;

namespace {

constexpr int kBands = 32;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
// Tests compare Process results with this value, the unsigned form of -1 (4294967295 with a 32-bit
// int), to recognise a refused frame; 0 means the frame was rendered.
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);
// A float holds 123.25 exactly, so an untouched sample can be compared with EXPECT_EQ, with no
// tolerance.
constexpr float kSentinel = 123.25f;

ProcessorConfig Config(int frame, int inputs, int outputs, std::string device = "") {
  return testsupport::PlanarConfig(std::move(device), inputs, outputs, frame);
}

// 32 bands of the camera's band row, microphones at +-90 degrees (or on a cube), EQ 1.
mc::StaticMetadata StaticRecord(int bands = kBands, int mics = 2, bool binaural = false) {
  mc::StaticMetadata s(bands, 1, mics);
  std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  // Fits the limits to the requested band count: extra entries are padded with 24000 Hz, half the
  // 48 kHz rate, and a smaller count such as 16 cuts the list short.
  limits.resize(static_cast<size_t>(bands), 24000.0f);
  s.SetFreqBandHighLimits(limits.data());
  std::vector<float> x(mics), y(mics), z(mics);
  for (int m = 0; m < mics; ++m) {
    // With more than two microphones the low three bits of m choose a cube corner, one bit per
    // axis. Microphone 5 (binary 101) sits at x = +0.01, y = -0.01, z = +0.01; with four
    // microphones bit 2 is never set, so they form a square at z = -0.01.
    x[m] = mics == 2 ? 0.0f : ((m & 1) ? 0.01f : -0.01f);
    y[m] = mics == 2 ? (m == 0 ? 0.01f : -0.01f) : ((m & 2) ? 0.01f : -0.01f);
    z[m] = mics == 2 ? 0.0f : ((m & 4) ? 0.01f : -0.01f);
  }
  s.SetMicPositionsCartesian(x.data(), y.data(), z.data());
  std::vector<float> const e(static_cast<size_t>(bands), 1.0f);
  s.SetDirectAndAmbientEq(e.data(), e.data());
  s.SetBinauralMode(binaural);
  return s;
}

// Fills every band of every direction with the same angles and ratio. Callers give degrees and the
// record holds radians, so az_deg = 90 is stored as about 1.571.
mc::DynamicMetadata DynamicRecord(float az_deg, float el_deg, float ratio, int bands = kBands,
                                  int directions = 1) {
  mc::DynamicMetadata d(bands, directions);
  for (int i = 0; i < directions; ++i) {
    mc::DirectionMetadata* dm = d.GetDirectionMetadata(i);
    std::fill(dm->azimuth.begin(), dm->azimuth.end(), az_deg * kDeg);
    std::fill(dm->elevation.begin(), dm->elevation.end(), el_deg * kDeg);
    std::fill(dm->ratio.begin(), dm->ratio.end(), ratio);
  }
  return d;
}

// The using declarations make these inherited members callable from the tests, which read core
// state such as hfMode through Synthesis().
class Probe : public SynthesisShProcessor {
 public:
  using SynthesisShProcessor::IsReady;
  using SynthesisShProcessor::Synthesis;
};

// A type-31 processor with its host buffers, fed independent noise.
struct Harness {
  std::unique_ptr<Probe> p{new Probe()};
  int frame, inputs, outputs;
  BufferArray<float> in, out;
  // Starts at 99, a value none of the tests expects from Init, so it can't be mistaken for a
  // result.
  unsigned int status = 99;
  // Goes up by one for each channel of each frame, so channels and frames get different noise
  // while a rerun repeats it exactly. With two inputs, frame 0 uses seeds 1 and 2 and frame 1 uses
  // 3 and 4.
  unsigned seed = 1;

  Harness(int frameSize, int outputCount, int inputCount = 2, std::string device = "")
      : frame(frameSize),
        inputs(inputCount),
        outputs(outputCount),
        in(inputCount, frameSize),
        out(outputCount, frameSize) {
    status = p->Init(Config(frame, inputs, outputs, std::move(device)));
    // After a refused Init no buffers are attached and the AGC mode is left alone, so a test
    // should check status before it runs frames.
    if (status != 0) return;
    p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
  }
  // Tests often pass a temporary here, and it is destroyed when the calling statement ends. The
  // address handed over is good only for the duration of the call.
  void Static(mc::StaticMetadata const& s) { p->GetSynthesisMetadataControl()->SetStaticMetadata(&s); }
  void Dynamic(mc::DynamicMetadata const& d) { p->GetSynthesisMetadataControl()->SetDynamicMetadata(&d); }
  // Overwrites the harness's own input with fresh noise and then processes one frame. A test that
  // needs particular input must fill the buffers itself and call p->Process() directly.
  unsigned int Frame() {
    for (int ch = 0; ch < inputs; ++ch) {
      std::vector<float> const x = testsupport::UniformNoise(frame, seed++, 0.1f);
      std::copy(x.begin(), x.end(), in.pointers[ch]);
    }
    return p->Process();
  }
  void Fill(float v) {
    for (int ch = 0; ch < outputs; ++ch) std::fill_n(out.pointers[ch], frame, v);
  }
  // Largest deviation of channel k from coeff[k] * channel 0, relative to channel 0's RMS.
  double RatioError(std::vector<float> const& coeff) const {
    // Channel 0 must carry energy in the current frame, because its RMS is the divisor below. An
    // error RMS of 0.001 against a channel 0 RMS of 0.05 gives 0.02. With a single output there is
    // nothing to compare and the result is 0.
    double w = 0.0;
    for (int n = 0; n < frame; ++n) w += static_cast<double>(out.pointers[0][n]) * out.pointers[0][n];
    double const rms = std::sqrt(w / frame);
    double worst = 0.0;
    for (int k = 1; k < outputs; ++k) {
      double e = 0.0;
      for (int n = 0; n < frame; ++n) {
        double const d = out.pointers[k][n] - coeff[k] * out.pointers[0][n];
        e += d * d;
      }
      worst = std::max(worst, std::sqrt(e / frame) / rms);
    }
    return worst;
  }
};

std::vector<float> Coeffs(int outputs, float az_deg, float el_deg) {
  std::vector<float> c(static_cast<size_t>(outputs));
  // The order follows from the channel count, (order + 1) squared: 4 channels are order 1 and 25
  // are order 4. The count must be such a square for the coefficients to fill the vector.
  getShEncodingCoeffs(c.data(), getShOrder(outputs), az_deg * kDeg, el_deg * kDeg);
  return c;
}

}  // namespace

TEST(SynthesisShProcessor, ConfigurationsLatencyAndRegistry) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> made(
      factory.CreateProcessor(vrprocessor::ProcessorType::SynthesisShProcessor));
  // Checks the concrete class and not just that something was made; a null result from the factory
  // fails here too, since casting null gives null.
  ASSERT_NE(dynamic_cast<SynthesisShProcessor*>(made.get()), nullptr);
  struct Case {
    ProcessorConfig config;
    unsigned int status;
  };
  // Each refused row breaks one setting and has its own status: frame size 960 gives 12, three
  // inputs give 13, and two outputs, which is not a square number, give 14. One output is accepted
  // as order 0.
  Case const cases[] = {{Config(512, 2, 4), 0u},  {Config(1024, 8, 25), 0u}, {Config(512, 4, 1), 0u},
                        {Config(960, 2, 4), 12u}, {Config(512, 2, 2), 14u},  {Config(512, 3, 4), 13u}};
  for (Case const& c : cases) {
    // Packs the configuration into one number for failure messages: 512 samples with 2 inputs and
    // 4 outputs reads 51224.
    SCOPED_TRACE(c.config.frameSize * 100 + c.config.inputChannels * 10 + c.config.outputChannels);
    Probe p;
    EXPECT_EQ(p.Init(c.config), c.status);
    if (c.status == 0) {
      // The same figure is expected at 512 and 1024 samples, so the latency must not depend on the
      // host's frame size.
      EXPECT_EQ(p.GetLatency(), 1536);
    }
  }
}

// Every failure leaves the host output as it was.
TEST(SynthesisShProcessor, RefusedFramesWriteNothing) {
  struct Case {
    char const* name;
    // A staticBands of 0 means that no static record is set at all, and the remaining static
    // fields of that row are then ignored.
    int staticBands, staticMics;
    float limitNan;
    int dynBands, directions;
    bool dynamic;
  };
  float const nan = std::numeric_limits<float>::quiet_NaN();
  // Each row spoils one thing for a processor with two inputs. In "16 bands" both records agree
  // with each other, so the band count itself must be refused, while "short lists" pairs a 32-band
  // static record with 16-band directions.
  Case const cases[] = {
      {"no static record", 0, 0, 0, kBands, 1, true},
      {"16 bands", 16, 2, 0, 16, 1, true},
      {"4 microphones", kBands, 4, 0, kBands, 1, true},
      {"NaN limit", kBands, 2, nan, kBands, 1, true},
      {"no dynamic record", kBands, 2, 0, kBands, 1, false},
      {"3 directions", kBands, 2, 0, kBands, 3, true},
      {"short lists", kBands, 2, 0, 16, 1, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(512, 4);
    ASSERT_EQ(h.status, 0u);
    if (c.staticBands > 0) {
      mc::StaticMetadata s = StaticRecord(c.staticBands, c.staticMics);
      // NaN compares unequal even to itself, so the row's marker has to be found with isnan and
      // not with ==.
      if (std::isnan(c.limitNan)) {
        std::vector<float> l(kBands);
        s.GetFreqBandHighLimits(l.data());
        l[7] = nan;
        s.SetFreqBandHighLimits(l.data());
      }
      h.Static(s);
    }
    if (c.dynamic) h.Dynamic(DynamicRecord(0, 0, 1, c.dynBands, c.directions));
    h.Fill(kSentinel);
    EXPECT_EQ(h.Frame(), kNotReady);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(h.out.pointers[ch][100], kSentinel);
  }
  // A missing input pointer refuses too.
  Harness h(512, 4);
  h.Static(StaticRecord());
  h.Dynamic(DynamicRecord(0, 0, 1));
  // Both records are valid here, which leaves the null second channel as the only reason to
  // refuse. Frame() is avoided below, since the test needs just the Process call on this pointer
  // array.
  float const* partial[2] = {h.in.pointers[0], nullptr};
  h.p->SetInputBuffer(partial);
  h.Fill(kSentinel);
  EXPECT_EQ(h.p->Process(), kNotReady);
  EXPECT_EQ(h.out.pointers[0][0], kSentinel);
}

TEST(SynthesisShProcessor, InputPointersSurviveRebuildsAndMuteSilences) {
  Harness h(512, 25);  // 25 outputs from 2 inputs
  ASSERT_EQ(h.status, 0u);
  h.Static(StaticRecord());
  // Sets the static record a second time while SetInputBuffer has run just once, in the harness
  // constructor. The frames below have to work with those original pointers.
  h.Static(StaticRecord());
  h.Dynamic(DynamicRecord(30, 20, 0.5f));
  double energy = 0.0;
  // Six frames are 3072 samples, twice the 1536-sample latency, so the summed energy includes
  // delayed signal and not just the silent start.
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(h.Frame(), 0u);
    for (int ch = 0; ch < 25; ++ch) {
      for (int n = 0; n < 512; ++n) {
        ASSERT_TRUE(std::isfinite(h.out.pointers[ch][n]));
        energy += h.out.pointers[ch][n] * h.out.pointers[ch][n];
      }
    }
  }
  EXPECT_GT(energy, 0.0);
  h.p->GetOutputChannelControl()->SetMute(true);
  // The first frame after muting must already be zero in every sample, so a mute that faded out
  // over this frame would fail.
  ASSERT_EQ(h.Frame(), 0u);
  for (int ch = 0; ch < 25; ++ch) {
    EXPECT_TRUE(std::all_of(h.out.pointers[ch], h.out.pointers[ch] + 512, [](float v) { return v == 0.0f; }))
        << ch;
  }
}

TEST(SynthesisShProcessor, ZeroInputGivesZeroOutput) {
  Harness h(1024, 16);
  h.Static(StaticRecord());
  h.Dynamic(DynamicRecord(0, 0, 0.0f));
  // Ratio 0 makes the sound fully ambient, so this also shows that the ambient path adds no signal
  // of its own. Four frames of 1024 samples reach well past the latency.
  for (int f = 0; f < 4; ++f) {
    for (int ch = 0; ch < 2; ++ch) std::fill_n(h.in.pointers[ch], 1024, 0.0f);
    ASSERT_EQ(h.p->Process(), 0u);
    for (int ch = 0; ch < 16; ++ch) {
      EXPECT_TRUE(
          std::all_of(h.out.pointers[ch], h.out.pointers[ch] + 1024, [](float v) { return v == 0.0f; }));
    }
  }
}

// A held direction with ratio 1: every channel is its SN3D coefficient times W.
// Worst deviation over the direction table and output counts at one frame size.
double HeldDirectionErrors(int frame) {
  struct Dir {
    float az, el;
  };
  // The last entry is the pole, straight up, where azimuth has no meaning; the others cover the
  // front, the side and directions with both angles set.
  Dir const dirs[] = {{0, 0}, {90, 0}, {30, 20}, {-120, -35}, {0, 90}};
  double worst = 0.0;
  {
    for (int outputs : {4, 9, 16, 25}) {
      for (Dir const& d : dirs) {
        SCOPED_TRACE(std::to_string(frame) + " " + std::to_string(outputs) + " " + std::to_string(d.az));
        Harness h(frame, outputs);
        h.Static(StaticRecord());
        h.Dynamic(DynamicRecord(d.az, d.el, 1.0f));
        // Ratio 1 held fixes the normalised target from the first frame; the filter bank delay and
        // the one-frame gain ramps have long passed after these frames.
        int const frames = 24 * 512 / frame + 2;
        // The formula gives 26 frames at 512 and 14 at 1024, or 13312 and 14336 samples. This
        // helper returns a value, so it uses EXPECT: gtest's ASSERT macros need a void function.
        for (int f = 0; f < frames; ++f) EXPECT_EQ(h.Frame(), 0u);
        // Looks at the last frame alone, because the output buffer is overwritten by each Process
        // call.
        double const e = h.RatioError(Coeffs(outputs, d.az, d.el));
        worst = std::max(worst, e);
        EXPECT_LT(e, 0.01);
      }
    }
  }
  return worst;
}

TEST(SynthesisShProcessor, HeldDirectionGivesEncodingRatiosAt512) {
  // The pass or fail checks are inside the helper; the returned worst error is only written to the
  // test report.
  RecordProperty("worst_ratio_error_512", std::to_string(HeldDirectionErrors(512)));
}

TEST(SynthesisShProcessor, HeldDirectionGivesEncodingRatiosAt1024) {
  RecordProperty("worst_ratio_error_1024", std::to_string(HeldDirectionErrors(1024)));
}

TEST(SynthesisShProcessor, YawAndFlipTurnTheRenderedDirection) {
  for (int outputs : {4, 16}) {
    for (bool flip : {false, true}) {
      SCOPED_TRACE(outputs * 10 + flip);
      Harness h(512, outputs);
      h.Static(StaticRecord());
      h.Dynamic(DynamicRecord(30, 20, 1.0f));
      for (int f = 0; f < 40; ++f) ASSERT_EQ(h.Frame(), 0u);
      h.p->GetSourceOrientationControl()->SetYaw(90.0);
      if (flip) h.p->GetSourceFlipControl()->SetFlip(vrprocessor::Flip::On);
      ASSERT_EQ(h.Frame(), 0u);  // the rotation fades in over this frame
      ASSERT_EQ(h.Frame(), 0u);
      // Yaw takes azimuth 30 to 30 - 90 = -60, and the flip then negates both angles, giving 60
      // and -20. The order matters: flipping first would give -30 and then -120, so this fixes yaw
      // before flip.
      EXPECT_LT(h.RatioError(flip ? Coeffs(outputs, 60, -20) : Coeffs(outputs, -60, 20)), 0.01);
    }
  }
  // Order 0 does not move.
  Harness a(512, 1), b(512, 1);
  // Both harnesses start from seed 1 and run in step, so they receive identical noise and their
  // outputs can be compared sample by sample.
  for (Harness* h : {&a, &b}) {
    h->Static(StaticRecord());
    h->Dynamic(DynamicRecord(30, 20, 1.0f));
  }
  b.p->GetSourceOrientationControl()->SetYaw(90.0);
  b.p->GetSourceFlipControl()->SetFlip(vrprocessor::Flip::On);
  for (int f = 0; f < 5; ++f) {
    ASSERT_EQ(a.Frame(), 0u);
    ASSERT_EQ(b.Frame(), 0u);
    // The match must be exact, so turning and flipping may not introduce even a rounding
    // difference in the order 0 channel.
    EXPECT_TRUE(std::equal(a.out.pointers[0], a.out.pointers[0] + 512, b.out.pointers[0]));
  }
}

TEST(SynthesisShProcessor, ClickPeaksInW1536SamplesLater) {
  for (int frame : {512, 1024}) {
    SCOPED_TRACE(frame);
    Harness h(frame, 4);
    h.Static(StaticRecord());
    h.Dynamic(DynamicRecord(0, 0, 1.0f));
    std::vector<float> w;
    // Gives 8 frames of 512 or 4 of 1024, which is 4096 samples either way and enough to contain
    // the expected peak at sample 1636.
    for (int f = 0; f < 4096 / frame; ++f) {
      for (int ch = 0; ch < 2; ++ch) {
        std::fill_n(h.in.pointers[ch], frame, 0.0f);
        if (f == 0) h.in.pointers[ch][100] = 1.0f;
      }
      ASSERT_EQ(h.p->Process(), 0u);
      w.insert(w.end(), h.out.pointers[0], h.out.pointers[0] + frame);
    }
    // Compares magnitudes, so a peak of negative sign is found as well.
    auto peak =
        std::max_element(w.begin(), w.end(), [](float x, float y) { return std::fabs(x) < std::fabs(y); });
    // Sample 1636 lies at offset 100 of the fourth 512-sample frame, or at offset 612 of the
    // second 1024-sample frame, so the position can't depend on frame boundaries.
    EXPECT_EQ(peak - w.begin(), 100 + 1536);
  }
}

// The microphone mode needs the device's own microphones and table rows long enough for the
// linear bands; otherwise every band is rendered parametrically. Either way frames render clean.
TEST(ShSynthesisCore, DeviceMicrophoneModeRule) {
  struct Case {
    char const* device;
    int inputs;
    bool on;
  };
  // Each named device appears once with its own channel count and once with the other's, so
  // neither the name nor the count alone may switch the mode on. The empty name must still give a
  // usable configuration.
  Case const cases[] = {
      {"yr1", 8, true}, {"yr1", 4, false}, {"wexol360p1", 4, true}, {"wexol360p1", 8, false}, {"", 8, false}};
  std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  limits.resize(kBands, 24000.0f);
  std::vector<float> const eq(kBands, 1.0f);
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.inputs));
    VrDeviceConfig const* device = FetchVrDeviceConfig(c.device);
    ASSERT_NE(device, nullptr);
    CommonSynthesisData* common = nullptr;
    initCommonSynthesisData(&common, c.inputs, 512, kBands, limits.data(), 48000.0f);
    ShSynthesisData* s = nullptr;
    initShSynthesisData(&s, common, eq.data(), c.inputs, device, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hfMode, c.on);
    if (c.on) {
      EXPECT_GT(s->numLinearBands, 0);
      // The highest bin used by the linear bands must be a valid index into the device's
      // coefficient table, whose bins run from 0 to shCoeffsBinCount - 1.
      EXPECT_LT(common->bandLastBin[s->numLinearBands - 1], device->shCoeffsBinCount);
      // Only bands whose centre lies strictly inside the device's linear range take their first
      // order from the transform; the bands below it (band 0 at 0 Hz among them) stay parametric.
      int highest = -1;
      int below = 0;
      for (int b = 0; b < kBands; ++b) {
        float const centre = b == 0 ? 0.0f : 0.5f * (limits[b - 1] + limits[b]);
        bool const inside = centre > device->shRangeLowHz && centre < device->shRangeHighHz;
        if (inside) highest = b;
        if (centre <= device->shRangeLowHz) ++below;
        EXPECT_EQ(s->bandMode[b], inside ? 4 : 1) << "band " << b << " centre " << centre;
      }
      // This is an upper bound on band indices and not a count of mode 4 bands. If bands 3 to 20
      // were inside the range, it would be 21, with bands 0 to 2 still in mode 1.
      EXPECT_EQ(s->numLinearBands, highest + 1);
      EXPECT_GT(below, 0);
      RecordProperty(std::string(c.device) + "_linear_bands", s->numLinearBands);
    } else {
      EXPECT_EQ(s->numLinearBands, 0);
    }
    TfTransformData* tf = nullptr;
    initTfTransformData(&tf, 512, c.inputs, 4, kBands);
    SpatialMetaData* m = nullptr;
    initSpatialMetaData(&m, kBands);
    // The angle is in radians: 3.0 is about 172 degrees.
    std::fill_n(m->azimuth, kBands, 3.0f);  // behind: the microphone switch runs
    std::fill_n(m->energyRatio, kBands, 0.8f);
    std::vector<std::vector<float>> x;
    std::vector<float*> px;
    for (int ch = 0; ch < c.inputs; ++ch) x.push_back(testsupport::UniformNoise(512, 70 + ch, 0.2f));
    for (auto& v : x) px.push_back(v.data());
    std::vector<float> mx(c.inputs), my(c.inputs), mz(c.inputs);
    for (int i = 0; i < c.inputs; ++i) {
      mx[i] = (i & 1) ? 1.0f : -1.0f;
      my[i] = (i & 2) ? 1.0f : -1.0f;
      mz[i] = (i & 4) ? 1.0f : -1.0f;
    }
    // The bit pattern had put microphone 0 at x = -1. After this change microphone 2 still has x =
    // -1 for both array sizes, so there is a rear microphone to switch to.
    mx[0] = 1.0f;  // microphone 0 faces the front, away from the source
    shSynthesis_SetMicPositions(s, mx.data(), my.data(), mz.data());
    for (int f = 0; f < 40; ++f) {
      // The transform has to run first: synthesis reads the input spectra it leaves in tf and
      // writes the output spectra checked below.
      processTfTransformAndSyncMetadata(tf, px.data(), nullptr);
      processShSynthesis(s, common, tf->inputSpectra, tf->outputSpectra, m, false);
      for (int ch = 0; ch < 4; ++ch) {
        for (int k = 0; k < kTfBins; ++k) ASSERT_TRUE(std::isfinite(tf->outputSpectra[0][ch].real[k]));
      }
    }
    if (c.on) {
      EXPECT_NE(s->hfMic, 0);  // switched to a microphone facing the source
    }
    freeSpatialMetaData(m);
    freeTfTransformData(tf);
    // The synthesis data was initialised from the common data, so it is released before it.
    freeShSynthesisData(s);
    freeCommonSynthesisData(common);
  }
}

// Registers the bundled tuning document's devices ("yr1" among them) with the device registry.
void LoadBundledTuning() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string const doc = text.str();
  // A file that can't be opened leaves the text empty and is caught here. An ASSERT returns from
  // this helper only, and the calling test carries on.
  ASSERT_FALSE(doc.empty());
  ASSERT_TRUE(TuningParameterManager::getInstance().loadTuningDocument(doc.data(), doc.size()));
}

// A simulated camera capture of a plane wave through the camera analysis (8 -> 8) and type 31
// configured for `device`: the output's intensity vector points at the source in every band from
// 150 Hz to 16 kHz. With the camera's own name the low bands come from the microphones directly.
void CaptureIntensityPointsAtTheSource(std::string const& device, bool micMode) {
  int const frame = 512, frames = 60, skip = 20, fft = 1024;
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 60.0, 20.0, 7, 0.05);
  auto const capture = sim.RenderPcm(frames * frame);
  std::unique_ptr<MicAnalysisProcessorVek> analysis(
      static_cast<MicAnalysisProcessorVek*>(MicAnalysisProcessorVek::Create()));
  ASSERT_EQ(analysis->Init(Config(frame, 8, 8, "yr1AnalysisMicEq")), 0u);
  analysis->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  BufferArray<float> mics(8, frame), passed(8, frame);
  analysis->SetInputBuffer(mics.pointers.data());
  analysis->SetOutputBuffer(passed.pointers.data());
  Harness h(frame, 4, 8, device);
  ASSERT_EQ(h.status, 0u);
  // Replaces the harness's own input with the analysis output buffer, so the synthesis reads
  // whatever the analysis last wrote. From here on the test must call Process directly, as Frame()
  // would write noise into a buffer no longer in use.
  h.p->SetInputBuffer(passed.pointers.data());
  std::vector<std::vector<float>> out(4);
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < 8; ++ch) std::copy_n(capture[ch].data() + f * frame, frame, mics.pointers[ch]);
    // The order within a frame matters: analysis first, then its metadata is handed over, then
    // synthesis, so that audio and directions belong to the same frame. The static record is
    // passed on once, after the first analysis frame.
    ASSERT_EQ(analysis->Process(), 0u);
    if (f == 0)
      h.p->GetSynthesisMetadataControl()->SetStaticMetadata(
          analysis->GetAnalysisMetadataControl()->GetStaticMetadata());
    h.p->GetSynthesisMetadataControl()->SetDynamicMetadata(
        analysis->GetAnalysisMetadataControl()->GetDynamicMetadata());
    ASSERT_EQ(h.p->Process(), 0u) << f;
    if (f == 0) {
      ASSERT_NE(h.p->Synthesis(), nullptr);
      EXPECT_EQ(h.p->Synthesis()->hfMode, micMode);
    }
    for (int ch = 0; ch < 4; ++ch)
      out[ch].insert(out[ch].end(), h.out.pointers[ch], h.out.pointers[ch] + frame);
  }
  std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  limits.resize(kBands, 24000.0f);
  std::vector<double> ix(kBands, 0.0), iy(kBands, 0.0), iz(kBands, 0.0);
  std::vector<std::vector<std::complex<double>>> spectra(4, std::vector<std::complex<double>>(fft));
  // Starts at sample 10240 to leave out the settling time and moves by half a window. With 30720
  // samples this gives 39 overlapping windows, whose intensities are summed per band.
  for (size_t start = static_cast<size_t>(skip) * frame; start + fft <= out[0].size(); start += fft / 2) {
    for (int ch = 0; ch < 4; ++ch) {
      for (int n = 0; n < fft; ++n)
        spectra[ch][n] = (0.5 - 0.5 * std::cos(2.0 * kPi * n / fft)) * out[ch][start + n];
      micarray::Fft(spectra[ch], -1);
    }
    // Leaves out bin 0 and the Nyquist bin. Bins are 46.875 Hz apart, and one that falls exactly
    // on a band limit counts towards the band above.
    for (int k = 1; k < fft / 2; ++k) {
      double const hz = 48000.0 * k / fft;
      int b = 0;
      while (b < kBands - 1 && hz >= limits[b]) ++b;
      // The channels are in the order W, Y, Z, X, so x comes from channel 3, y from 1 and z from
      // 2. The real part keeps what is in phase with W, while uncorrelated sound tends to average
      // out over the windows.
      ix[b] += std::real(spectra[0][k] * std::conj(spectra[3][k]));
      iy[b] += std::real(spectra[0][k] * std::conj(spectra[1][k]));
      iz[b] += std::real(spectra[0][k] * std::conj(spectra[2][k]));
    }
  }
  micarray::Vec3 const u = micarray::Direction(60.0, 20.0);
  double worst = 0.0;
  for (int b = 0; b < kBands; ++b) {
    float const low = b == 0 ? 0.0f : limits[b - 1];
    // Judges only bands that lie wholly between 150 Hz and 16 kHz; a band that crosses either edge
    // is skipped.
    if (low < 150.0f || limits[b] > 16000.0f) continue;
    double const norm = std::sqrt(ix[b] * ix[b] + iy[b] * iy[b] + iz[b] * iz[b]);
    ASSERT_GT(norm, 0.0) << b;
    double const c = (ix[b] * u.x + iy[b] * u.y + iz[b] * u.z) / norm;
    // Rounding can push the cosine slightly past 1, where acos returns NaN, so it is clamped
    // first.
    double const angle = std::acos(std::min(1.0, std::max(-1.0, c))) * 180.0 / kPi;
    worst = std::max(worst, angle);
    EXPECT_LT(angle, 10.0) << "band " << b << " at " << limits[b] << " Hz";
  }
  ::testing::Test::RecordProperty("capture_worst_angle_deg" + std::string(micMode ? "_mic_mode" : ""),
                                  std::to_string(worst));
}

TEST(SynthesisShProcessor, CameraCaptureIntensityPointsAtTheSource) {
  CaptureIntensityPointsAtTheSource("", false);
}

TEST(SynthesisShProcessor, CameraCaptureWithTheDeviceMicrophoneModePointsAtTheSource) {
  // The tuning document is loaded before the harness is built, because the device name is passed
  // to Init in the harness constructor.
  LoadBundledTuning();
  CaptureIntensityPointsAtTheSource("yr1", true);
}

// The camera's name on a 4-channel stream: the microphone mode turns off and every band renders
// parametrically, with finite output.
TEST(SynthesisShProcessor, CameraNameOnAFourChannelStreamRendersWithoutTheMicrophoneMode) {
  LoadBundledTuning();
  Harness h(512, 4, 4, "yr1");
  ASSERT_EQ(h.status, 0u);
  h.Static(StaticRecord(kBands, 4));
  for (int f = 0; f < 10; ++f) {
    h.Dynamic(DynamicRecord(60.0f, 20.0f, 0.8f));
    ASSERT_EQ(h.Frame(), 0u) << f;
    ASSERT_NE(h.p->Synthesis(), nullptr);
    EXPECT_FALSE(h.p->Synthesis()->hfMode);
    double e = 0.0;
    for (int ch = 0; ch < 4; ++ch) {
      for (int n = 0; n < 512; ++n) {
        ASSERT_TRUE(std::isfinite(h.out.pointers[ch][n]));
        e += static_cast<double>(h.out.pointers[ch][n]) * h.out.pointers[ch][n];
      }
    }
    // The latency is three frames of 512 samples, so frames 0 to 2 may be silent. Checking from
    // frame 4 leaves one frame to spare.
    if (f >= 4) {
      EXPECT_GT(e, 0.0) << f;
    }
  }
}

#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
TEST(SynthesisShProcessor, ProcessAllocatesNothing) {
  Harness h(512, 9, 8);
  // Overrides the Off mode set by the harness, so the limiter's work is covered by the allocation
  // count as well.
  h.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Limiter);
  h.Static(StaticRecord(kBands, 8, true));
  h.Dynamic(DynamicRecord(-60, 10, 0.6f, kBands, 2));
  // One frame runs before counting starts, so any setup done on the first frame is not counted.
  ASSERT_EQ(h.Frame(), 0u);
  std::vector<std::vector<float>> x;
  // The noise is made ahead of time because UniformNoise returns a new vector. Calling Frame()
  // inside the counted loop would record the test's own allocations.
  for (int ch = 0; ch < 8; ++ch) x.push_back(testsupport::UniformNoise(512, 50 + ch, 0.5f));
  testsupport::AllocationCounter counter;
  for (int f = 0; f < 3; ++f) {
    for (int ch = 0; ch < 8; ++ch) std::copy(x[ch].begin(), x[ch].end(), h.in.pointers[ch]);
    // Yaw takes the values 0, 20 and 40 degrees, so frames with a changing rotation must not
    // allocate either.
    h.p->GetSourceOrientationControl()->SetYaw(20.0 * f);
    ASSERT_EQ(h.p->Process(), 0u);
  }
  EXPECT_EQ(counter.Stop(), 0);
}
#else
// Keeps the test's name in builds without the allocation hooks, where it is reported as skipped
// and not silently absent.
TEST(SynthesisShProcessor, ProcessAllocatesNothing) {
  GTEST_SKIP() << "allocation hooks need AddressSanitizer";
}
#endif
