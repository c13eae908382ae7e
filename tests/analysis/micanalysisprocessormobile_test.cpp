// MicAnalysisProcessorMobile on simulated captures of "phone4mic" (with its generated beams): the
// identity path, latency and metadata timing, directions and ratios, focus, wind and source
// indications, the edge cases of the configuration and the device values Init refuses.
#include "micanalysisprocessormobile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bandtables.h"
#include "fio_trace.h"
#include "logger_registry.h"
#include "micarray.h"
#include "phone_test_util.h"
#include "support/phone/phone_beams.h"
#include "support/phone/phone_fixture.h"
#include "support/alloc_count.h"
#include "support/processor_config.h"

using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;
namespace mc = vrprocessor::metadatacontrol;

// The tests' view of the processor's members.
struct MicAnalysisProcessorMobilePeer {
  static SplitComplexArray const& InputSpectra(MicAnalysisProcessorMobile const& p) { return p.spectra; }
  static SplitComplexArray const& Equalised(MicAnalysisProcessorMobile const& p) {
    return p.equalisedSpectra;
  }
  static int NoiseModuleMode(MicAnalysisProcessorMobile const& p) { return p.noiseMic->mode; }
  static bool NoiseMicrophoneEnabled(MicAnalysisProcessorMobile const& p) {
    return p.noiseMicrophone->IsEnabled();
  }
  static int AnalysisBandRow(MicAnalysisProcessorMobile const& p) {
    return p.analysisData->tunings->subband_q_index;
  }
  static float const* AnalysisWindow(MicAnalysisProcessorMobile const& p) { return p.analysisStft->window; }
};
using Peer = MicAnalysisProcessorMobilePeer;

namespace {

constexpr int kFrame = 1024;
constexpr int kBins = 1025;
constexpr int kBands = 32;
constexpr double kPi = 3.14159265358979323846;

ProcessorConfig Config(int frame = kFrame, DataType out = DataType::Planar,
                       char const* device = phonefixture::kPhone4Mic) {
  ProcessorConfig c = testsupport::PlanarConfig(device, 4, 2, frame);
  c.outputType = out;
  return c;
}

// Sets record[key] (record null: the device itself) to a value given as JSON text.
phonefixture::DeviceEdit Value(char const* record, char const* key, char const* json) {
  std::string const r = record ? record : "", k = key, text = json;
  return [r, k, text](rapidjson::Value& device, phonefixture::Allocator& a) {
    rapidjson::Document parsed;
    parsed.Parse(text.c_str());
    ASSERT_FALSE(parsed.HasParseError()) << text;
    rapidjson::Value& target = r.empty() ? device : device[r.c_str()];
    phonefixture::SetMember(target, k.c_str(), rapidjson::Value(parsed, a), a);
  };
}
phonefixture::DeviceEdit Ap(char const* key, char const* json) { return Value("ap_tunings", key, json); }

// Collects the log lines of the library.
struct LogCapture : vekaudiocodec::Logger {
  LogCapture() {
    vekaudiocodec::register_logger(*this, vekaudiocodec::kLoggerLevelDebug | vekaudiocodec::kLoggerLevelInfo);
  }
  ~LogCapture() override { vekaudiocodec::unregister_logger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// A processor with its host buffers. Everything off: AGC and noise suppression off, high-pass at
// its lowest cutoff, focus beam 0 disabled (wind, custom mode and localisation start off).
struct Harness {
  std::unique_ptr<MicAnalysisProcessorMobile> p{
      static_cast<MicAnalysisProcessorMobile*>(MicAnalysisProcessorMobile::Create())};
  ProcessorConfig config;
  BufferArray<float> in, out;
  SplitComplexArray spectra{2, kBins};
  unsigned int status = 99;

  explicit Harness(ProcessorConfig const& c) : config(c) {
    status = p->Init(c);
    if (status != 0) return;
    in = BufferArray<float>(c.inputChannels, c.frameSize);
    out = c.outputType == DataType::Interleaved ? BufferArray<float>(1, c.outputChannels * c.frameSize)
                                                : BufferArray<float>(c.outputChannels, c.frameSize);
    p->SetInputBuffer(in.pointers.data());
    if (c.outputType == DataType::SplitComplex) {
      p->SetOutputBuffer(spectra);
    } else {
      p->SetOutputBuffer(out.pointers.data());
    }
    p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    p->GetAgcControl()->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::Off);
    p->GetHpFilterControl()->SetCutoff(vrprocessor::HpFilterCutoff::Off);
    p->GetFocusControl()->GetBeam(0)->SetFocusEnable(vrprocessor::FocusEnable::Off);
  }
  // Frame f of planar PCM x.
  void Frame(std::vector<std::vector<float>> const& x, int f) {
    int const n = config.frameSize;
    for (int ch = 0; ch < config.inputChannels; ++ch) std::copy_n(x[ch].data() + f * n, n, in.pointers[ch]);
    ASSERT_EQ(p->Process(), 0u);
  }
  mc::DirectionMetadata const& Direction(int d = 0) const {
    return *p->GetAnalysisMetadataControl()->GetDynamicMetadata()->GetDirectionMetadata(d);
  }
};

// A capture of "phone4mic": a white plane wave from (az, el) over a little microphone noise.
std::vector<std::vector<float>> PlaneWaveCapture(double az, double el, int samples, unsigned seed = 3,
                                                 double level = 0.05) {
  micarray::Simulator sim(micarray::Phone4(), seed);
  micarray::PlaneWave w;
  w.azimuthDeg = az;
  w.elevationDeg = el;
  w.level = level;
  sim.AddPlaneWave(w);
  micarray::MicNoise n;
  n.level = level * 0.003;
  sim.AddMicNoise(n);
  return sim.RenderPcm(samples);
}

// The bands of the device's band row that hold at least one bin.
std::vector<int> NonEmptyBands(int first, int last) {
  std::vector<int> const limits = getFreqBandLimitsBins(0);
  std::vector<int> bands;
  for (int b = first; b <= last; ++b)
    if (b == 0 || limits[b] > limits[b - 1]) bands.push_back(b);
  return bands;
}

class PhoneAnalysis : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(phonefixture::LoadPhoneWithBeams()); }
};

}  // namespace

TEST_F(PhoneAnalysis, ConfigurationsAndLatency) {
  struct Case {
    const char* name;
    ProcessorConfig config;
    unsigned int status;
    int latency;
  };
  ProcessorConfig threeInputs = Config();
  threeInputs.inputChannels = 3;
  ProcessorConfig fourOutputs = Config();
  fourOutputs.outputChannels = 4;
  ProcessorConfig sevenInputs = Config();
  sevenInputs.inputChannels = 7;
  Case const cases[] = {
      {"planar", Config(), 0, 1024},
      {"interleaved", Config(kFrame, DataType::Interleaved), 0, 1024},
      {"spectra", Config(kFrame, DataType::SplitComplex), 0, 0},
      {"960 planar", Config(960), 0, 1024},
      {"960 spectra", Config(960, DataType::SplitComplex), 0, 0},
      {"frame 512", Config(512), 12, 0},
      {"unknown device", Config(kFrame, DataType::Planar, "nosuchphone"), 10, 0},
      {"empty device name", Config(kFrame, DataType::Planar, ""), 10, 0},
      {"camera device", Config(kFrame, DataType::Planar, "yr1"), 10, 0},
      {"inputs differ from the device", threeInputs, 13, 0},
      {"input count not served", sevenInputs, 13, 0},
      {"four outputs", fourOutputs, 14, 0},
  };
  for (Case const& c : cases) {
    Harness h(c.config);
    EXPECT_EQ(h.status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(h.p->GetLatency(), c.latency) << c.name;
    }
  }
}

// Everything off: the output is input microphones 0 and 1, high-passed and delayed by one frame,
// within the overlap ripple of the phone analysis window with the sine synthesis window. The
// host's input buffers stay as they were.
TEST_F(PhoneAnalysis, EverythingOffPassesMicrophonesZeroAndOneDelayedByOneFrame) {
  for (DataType type : {DataType::Planar, DataType::Interleaved}) {
    Harness h(Config(kFrame, type));
    ASSERT_EQ(h.status, 0u);
    int const frames = 6;
    auto const x = PlaneWaveCapture(30.0, 10.0, frames * kFrame);
    auto const ref = phonetest::HighPassed(x);
    double worst = -1.0, ripple = 0.0;
    for (int f = 0; f < frames; ++f) {
      h.Frame(x, f);
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(std::memcmp(h.in.pointers[ch], x[ch].data() + f * kFrame, kFrame * sizeof(float)), 0);
      if (f == 0) continue;
      for (int j = 0; j < 2; ++j) {
        float const* r = ref[j].data() + (f - 1) * kFrame;
        for (int n = 0; n < kFrame; ++n) {
          float const y = type == DataType::Planar ? h.out.pointers[j][n] : h.out.pointers[0][2 * n + j];
          double const e = std::fabs(y - r[n]);
          worst = std::max(worst, e - 0.0013 * std::fabs(r[n]));
          if (std::fabs(r[n]) > 0.02) ripple = std::max(ripple, e / std::fabs(r[n]));
        }
      }
    }
    EXPECT_LT(worst, 1e-5);
    RecordProperty(type == DataType::Planar ? "ripple_planar" : "ripple_interleaved", std::to_string(ripple));
  }
}

// For PCM output the metadata published after a frame is the previous frame's analysis; for
// spectra it is the current frame's.
TEST_F(PhoneAnalysis, MetadataIsThePreviousFramesForPcmAndTheCurrentForSpectra) {
  Harness pcm(Config());
  Harness spectral(Config(kFrame, DataType::SplitComplex));
  ASSERT_EQ(pcm.status, 0u);
  ASSERT_EQ(spectral.status, 0u);
  auto const x = PlaneWaveCapture(45.0, 0.0, 5 * kFrame);
  std::vector<float> previousAzimuth(kBands, 0.0f), previousRatio(kBands, 0.0f);
  for (int f = 0; f < 5; ++f) {
    pcm.Frame(x, f);
    spectral.Frame(x, f);
    // The first frame publishes the initial analysis record.
    if (f > 0) {
      EXPECT_EQ(pcm.Direction().azimuth, previousAzimuth) << f;
      EXPECT_EQ(pcm.Direction().ratio, previousRatio) << f;
    }
    previousAzimuth = spectral.Direction().azimuth;
    previousRatio = spectral.Direction().ratio;
  }
  EXPECT_GT(*std::max_element(previousRatio.begin(), previousRatio.end()), 0.5f);
}

TEST_F(PhoneAnalysis, RefusesDeviceValuesItCannotServe) {
  struct Case {
    const char* name;
    phonefixture::DeviceEdit edit;
    const char* named;  // what the log line names
  };
  Case const cases[] = {
      {"output_mapping [0, 2]", Ap("output_mapping", "[0, 2]"), "output_mapping"},
      {"output_mapping [-1, 1]", Ap("output_mapping", "[-1, 1]"), "output_mapping"},
      {"input_mapping entry 7", Ap("input_mapping", "[0, 7, 2, 3]"), "input_mapping"},
      {"short deviceEqMicsBins", Ap("deviceEqMicsBins", "[1, 1, 1]"), "deviceEqMicsBins"},
      {"subband_q_index 18", Ap("subband_q_index", "18"), "subband_q_index"},
      {"subband_q_index -1", Ap("subband_q_index", "-1"), "subband_q_index"},
      {"widecorr_high 800", Ap("widecorr_high", "800"), "widecorr_high"},
      {"maxshift_fb 500", Ap("maxshift_fb", "500"), "maxshift_fb"},
      {"one high-pass gain", Value(nullptr, "hptune", "[1.0]"), "high-pass"},
      {"beamformingMethod 2", phonefixture::BfValue("beamformingMethod", "2"), "beamformingMethod"},
      {"max_active_beam_count 2000000000", phonefixture::BfValue("max_active_beam_count", "2000000000"),
       "max_active_beam_count"},
      {"source_freq 0", Value("soundsource", "source_freq", "0"), "source_freq"},
      {"short activeInputs", Value("noisewind", "activeInputs", "[1, 1]"), "activeInputs"},
  };
  for (Case const& c : cases) {
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({c.edit})) << c.name;
    LogCapture log;
    Harness h(Config());
    EXPECT_EQ(h.status, 1u) << c.name;
    ASSERT_FALSE(log.lines.empty()) << c.name;
    std::string const& line = log.lines.back();
    EXPECT_NE(line.find("\"phone4mic\""), std::string::npos) << line;
    EXPECT_NE(line.find(c.named), std::string::npos) << line;
    // Nothing of the refused set-up stays behind.
    EXPECT_EQ(h.p->Process(), 1u) << c.name;
  }
  // The document always gives a noisewind record; a registry record without one is refused too.
  ASSERT_TRUE(phonefixture::LoadPhoneWithBeams());
  phonefixture::Phone4MicDevice()->config.noisewind.reset();
  LogCapture log;
  Harness h(Config());
  EXPECT_EQ(h.status, 1u);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().find("noisewind"), std::string::npos) << log.lines.back();
}

namespace {

// A plane wave's published directions once the low bands have settled (the analyses of frames 3
// to 6). Errors are the larger of the azimuth and elevation errors, in degrees.
//
// Bands 3 to 8 of the device's row hold one bin each (94 to 211 Hz). With white noise, window
// leakage gives such a bin a random cross-spectrum phase error (rms 0.025 rad, peaks 0.13 rad),
// while one lag of the 0.5-sample search is only 0.008 rad there, so their per-frame estimate may
// step by a lag: up to 9.5 degrees at azimuth 60 and elevation 45. White noise is therefore
// judged per frame in bands 9 to 29 and by the ratio-weighted mean over the frames in bands 3 to
// 29. A pulse train, whose every bin has a phase the window does not disturb, is judged per frame
// in every band 3 to 29.
struct DirectionResult {
  double worstFrame = 0.0;     // bands 9 to 29, any frame
  double worstLowFrame = 0.0;  // bands 3 to 8, any frame
  double worstMean = 0.0;      // bands 3 to 29, mean over the frames
  double meanRatio = 0.0;      // bands 9 to 29
  bool sideRight = true;       // every band and frame on the source's front/back side
};

double DirectionError(double az, double el, double refAz, double refEl) {
  double const azError = std::fabs(std::remainder(az - refAz, 2.0 * kPi));
  return std::max(azError, std::fabs(el - refEl)) * 180.0 / kPi;
}

enum class Source { White, Pulses };

// A pulse train of period 2048 samples: one pulse in every analysis window, away from its edges.
std::vector<std::vector<float>> PulseTrainCapture(double az, double el, int samples, unsigned seed) {
  micarray::Simulator sim(micarray::Phone4(), seed);
  micarray::PlaneWave w;
  w.azimuthDeg = az;
  w.elevationDeg = el;
  w.signal = micarray::Signal::Samples;
  w.samples.assign(samples, 0.0f);
  for (int n = 512; n < samples; n += 2048) w.samples[n] = 1.0f;
  sim.AddPlaneWave(w);
  micarray::MicNoise noise;
  noise.level = 1e-5;
  sim.AddMicNoise(noise);
  return sim.RenderPcm(samples);
}

DirectionResult AnalysePlaneWave(double az, double el, unsigned seed, Source source = Source::White) {
  DirectionResult r;
  Harness h(Config());
  EXPECT_EQ(h.status, 0u);
  if (h.status != 0) return r;
  int const frames = 8;
  auto const x = source == Source::White ? PlaneWaveCapture(az, el, frames * kFrame, seed)
                                         : PulseTrainCapture(az, el, frames * kFrame, seed);
  std::vector<int> const bands = NonEmptyBands(3, 29);
  double const a = az * kPi / 180.0, e = el * kPi / 180.0;
  std::vector<double> sx(kBands, 0.0), sy(kBands, 0.0), sz(kBands, 0.0);
  int counted = 0;
  for (int f = 0; f < frames; ++f) {
    h.Frame(x, f);
    if (f < 4) continue;
    mc::DirectionMetadata const& d = h.Direction();
    for (int b : bands) {
      double const w = d.ratio[b];
      sx[b] += w * std::cos(d.azimuth[b]) * std::cos(d.elevation[b]);
      sy[b] += w * std::sin(d.azimuth[b]) * std::cos(d.elevation[b]);
      sz[b] += w * std::sin(d.elevation[b]);
      if (std::cos(a) * std::cos(d.azimuth[b]) < 0.0) r.sideRight = false;
      double const error = DirectionError(d.azimuth[b], d.elevation[b], a, e);
      if (b < 9) {
        r.worstLowFrame = std::max(r.worstLowFrame, error);
        continue;
      }
      r.worstFrame = std::max(r.worstFrame, error);
      r.meanRatio += d.ratio[b];
      ++counted;
    }
  }
  for (int b : bands) {
    double const meanAz = std::atan2(sy[b], sx[b]);
    double const meanEl = std::atan2(sz[b], std::hypot(sx[b], sy[b]));
    r.worstMean = std::max(r.worstMean, DirectionError(meanAz, meanEl, a, e));
  }
  r.meanRatio /= std::max(counted, 1);
  return r;
}

double const kElevations[] = {0.0, 30.0, -45.0, 45.0};
double const kAzimuths[] = {0.0, 35.0, -60.0, 60.0, 120.0, 150.0, 180.0, -125.0};

}  // namespace

TEST_F(PhoneAnalysis, PlaneWaveDirectionsAndRatios) {
  double worstFrame = 0.0, worstMean = 0.0, lowestRatio = 1.0;
  for (double el : kElevations) {
    for (double az : kAzimuths) {
      SCOPED_TRACE(testing::Message() << "azimuth " << az << " elevation " << el);
      DirectionResult const r = AnalysePlaneWave(az, el, 5 + static_cast<unsigned>(az + 360.0 + el));
      EXPECT_LE(r.worstFrame, 5.0);
      EXPECT_LE(r.worstMean, 7.5);
      EXPECT_TRUE(r.sideRight);
      EXPECT_GE(r.meanRatio, 0.9);
      worstFrame = std::max(worstFrame, r.worstFrame);
      worstMean = std::max(worstMean, r.worstMean);
      lowestRatio = std::min(lowestRatio, r.meanRatio);
    }
  }
  RecordProperty("worst_direction_error_deg_bands_9_29", std::to_string(worstFrame));
  RecordProperty("worst_mean_direction_error_deg_bands_3_29", std::to_string(worstMean));
  RecordProperty("lowest_plane_wave_ratio", std::to_string(lowestRatio));
}

TEST_F(PhoneAnalysis, PulseTrainDirectionsHoldInEveryBandAndFrame) {
  double worst = 0.0;
  for (double el : kElevations) {
    for (double az : kAzimuths) {
      SCOPED_TRACE(testing::Message() << "azimuth " << az << " elevation " << el);
      DirectionResult const r = AnalysePlaneWave(az, el, 7, Source::Pulses);
      EXPECT_LE(r.worstLowFrame, 5.0);
      EXPECT_LE(r.worstFrame, 5.0);
      EXPECT_TRUE(r.sideRight);
      worst = std::max({worst, r.worstLowFrame, r.worstFrame});
    }
  }
  RecordProperty("worst_pulse_train_direction_error_deg_bands_3_29", std::to_string(worst));
}

TEST_F(PhoneAnalysis, DiffuseNoiseHasLowRatios) {
  Harness h(Config());
  ASSERT_EQ(h.status, 0u);
  micarray::Simulator sim(micarray::Phone4(), 9);
  sim.AddDiffuse(0.05, 256);
  // The ratio's coherence averages settle within 30 frames.
  int const frames = 40;
  auto const x = sim.RenderPcm(frames * kFrame);
  std::vector<int> const bands = NonEmptyBands(9, 29);
  double sum = 0.0;
  int counted = 0;
  for (int f = 0; f < frames; ++f) {
    h.Frame(x, f);
    if (f < 30) continue;
    for (int b : bands) sum += h.Direction().ratio[b];
    counted += static_cast<int>(bands.size());
  }
  double const mean = sum / counted;
  EXPECT_LE(mean, 0.4);
  RecordProperty("diffuse_ratio", std::to_string(mean));
}

namespace {

// Two different microphone signals, so that swaps show.
std::vector<std::vector<float>> DistinctCapture(int frame, int frames) {
  micarray::Simulator sim(micarray::Phone4(), 21);
  micarray::PlaneWave w;
  w.azimuthDeg = 70.0;
  w.level = 0.05;
  sim.AddPlaneWave(w);
  micarray::MicNoise n;
  n.level = 0.02;
  sim.AddMicNoise(n);
  return sim.RenderPcm(frame * frames);
}

// The outputs of a processor over the frames, channel by channel (PCM) or as spectra of the last
// frame.
struct Outputs {
  std::vector<std::vector<float>> pcm{2};
  std::vector<std::vector<float>> re{2}, im{2};
};

Outputs Collect(Harness& h, std::vector<std::vector<float>> const& x, int frames) {
  Outputs o;
  for (int f = 0; f < frames; ++f) {
    h.Frame(x, f);
    for (int j = 0; j < 2; ++j) {
      if (h.config.outputType == DataType::SplitComplex) {
        o.re[j].assign(h.spectra.data[j].real, h.spectra.data[j].real + kBins);
        o.im[j].assign(h.spectra.data[j].imag, h.spectra.data[j].imag + kBins);
      } else {
        o.pcm[j].insert(o.pcm[j].end(), h.out.pointers[j], h.out.pointers[j] + h.config.frameSize);
      }
    }
  }
  return o;
}

}  // namespace

// One loud sample in channel 0 (100, or 1e6, which the input stage repairs to 0) at 0.1 s, while
// the AGC's slow follower starts up, or at 20 ms, in the frames before it starts (the click of a
// record button): the level of the automatic gain's output from 1 s on stays within 0.3 dB of the
// clean capture's. Past its start-up the slow follower's 10 dB hysteresis holds its gain, so this
// half second stands for the rest of a recording (a sample of 100 at 0.1 s turned the whole of a
// 60-s capture down by 3.5 dB).
TEST_F(PhoneAnalysis, OneLoudSampleLeavesTheLevelOfTheRecordingAlone) {
  constexpr int kFrames = 70;  // 1.5 s
  std::vector<std::vector<float>> const clean = DistinctCapture(kFrame, kFrames);
  auto level = [&](std::vector<std::vector<float>> const& x) {
    Harness h(Config());
    EXPECT_EQ(h.status, 0u);
    if (h.status != 0) return 0.0;
    EXPECT_EQ(h.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Auto), 0);
    Outputs const o = Collect(h, x, kFrames);
    double sum = 0.0;
    std::size_t count = 0;
    for (auto const& ch : o.pcm)
      for (std::size_t i = 48000; i < ch.size(); ++i, ++count) sum += double{ch[i]} * ch[i];
    return 10.0 * std::log10(sum / count);
  };
  double const want = level(clean);
  EXPECT_GT(want, -40.0);
  struct Case {
    double at_s;
    float value;
  } const cases[] = {{0.1, 100.0f}, {0.1, 1e6f}, {0.02, 100.0f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " at " << c.at_s << " s");
    std::vector<std::vector<float>> x = clean;
    x[0][static_cast<std::size_t>(c.at_s * 48000)] = c.value;
    EXPECT_NEAR(level(x), want, 0.3);
  }
}

// 960-sample frames: the analysis and the static band index use band set 17, the static high
// limits come from the device's own row, the analysis STFT keeps its own window, latency stays
// 1024, and the motor-noise parts run clean.
TEST_F(PhoneAnalysis, Frames960) {
  ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Value(nullptr, "customprocessing", "[1, 1]")}));
  Harness h(Config(960));
  Harness h1024(Config());
  ASSERT_EQ(h.status, 0u);
  ASSERT_EQ(h1024.status, 0u);
  EXPECT_EQ(Peer::AnalysisBandRow(*h.p), 17);
  EXPECT_EQ(Peer::AnalysisBandRow(*h1024.p), 0);
  mc::StaticMetadata const* s = h.p->GetAnalysisMetadataControl()->GetStaticMetadata();
  EXPECT_EQ(s->GetFreqBandIndex(), 17);
  std::vector<float> const row0 =
      algorithmUtils::BandLimits(48000, kBins, getFreqBandLimitsBins(0)).HighLimitsHz();
  std::vector<float> const row17 =
      algorithmUtils::BandLimits(48000, kBins, getFreqBandLimitsBins(17)).HighLimitsHz();
  EXPECT_EQ(s->bandHighLimits, row0);
  EXPECT_NE(row0, row17);
  EXPECT_EQ(h.p->GetLatency(), 1024);
  EXPECT_GT(Peer::AnalysisWindow(*h.p)[16], 0.0f);      // the STFT's own window
  EXPECT_EQ(Peer::AnalysisWindow(*h1024.p)[16], 0.0f);  // the phone analysis window
  ASSERT_EQ(h.p->GetCustomControl()->SetMode(vrprocessor::CustomControlMode::Mode1), 0);
  EXPECT_EQ(h.p->GetCustomControl()->GetMode(), vrprocessor::CustomControlMode::Mode1);
  auto const x = DistinctCapture(960, 6);
  Outputs const o = Collect(h, x, 6);
  // The motor-noise filter and the high-pass filter work on the processor's own buffer.
  for (int ch = 0; ch < 4; ++ch)
    EXPECT_EQ(std::memcmp(h.in.pointers[ch], x[ch].data() + 5 * 960, 960 * sizeof(float)), 0);
  double energy = 0.0;
  for (auto const& ch : o.pcm)
    for (float v : ch) {
      ASSERT_TRUE(std::isfinite(v));
      energy += v * v;
    }
  EXPECT_GT(energy, 0.0);
  // Motor noise makes every band non-directional.
  for (float r : h.Direction().ratio) EXPECT_EQ(r, 0.0f);
}

// "xulproto": the analysis goes to direction 1, direction 0 stays zero.
TEST_F(PhoneAnalysis, TwoDirectionDevice) {
  auto const rename = [](rapidjson::Value& device, phonefixture::Allocator& a) {
    device["nickname"].SetString("xulproto", a);
  };
  ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({rename}));
  Harness h(Config(kFrame, DataType::Planar, "xulproto"));
  ASSERT_EQ(h.status, 0u);
  EXPECT_EQ(h.p->GetAnalysisMetadataControl()->GetDynamicMetadata()->Directions(), 2);
  auto const x = PlaneWaveCapture(40.0, 0.0, 4 * kFrame);
  for (int f = 0; f < 4; ++f) h.Frame(x, f);
  mc::DirectionMetadata const& d0 = h.Direction(0);
  mc::DirectionMetadata const& d1 = h.Direction(1);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(d0.azimuth[b], 0.0f);
    EXPECT_EQ(d0.elevation[b], 0.0f);
    EXPECT_EQ(d0.ratio[b], 0.0f);
  }
  EXPECT_NEAR(d1.azimuth[20] * 180.0 / kPi, 40.0, 5.0);
  EXPECT_GT(d1.ratio[20], 0.9f);
}

// z_rotate and output_mapping choose the transport channels in both output paths.
TEST_F(PhoneAnalysis, ZRotateAndOutputMappingSwapTheTransportChannels) {
  auto const x = DistinctCapture(kFrame, 4);
  for (DataType type : {DataType::Planar, DataType::SplitComplex}) {
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams());
    Harness plain(Config(kFrame, type));
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Ap("z_rotate", "1")}));
    Harness rotated(Config(kFrame, type));
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Ap("output_mapping", "[1, 0]")}));
    Harness mapped(Config(kFrame, type));
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Ap("z_rotate", "1"), Ap("output_mapping", "[1, 0]")}));
    Harness both(Config(kFrame, type));
    for (Harness* h : {&plain, &rotated, &mapped, &both}) ASSERT_EQ(h->status, 0u);
    Outputs const a = Collect(plain, x, 4), b = Collect(rotated, x, 4), c = Collect(mapped, x, 4),
                  d = Collect(both, x, 4);
    for (int j = 0; j < 2; ++j) {
      if (type == DataType::SplitComplex) {
        EXPECT_EQ(a.re[j], b.re[1 - j]);
        EXPECT_EQ(a.im[j], b.im[1 - j]);
        EXPECT_EQ(a.re[j], c.re[1 - j]);
        EXPECT_EQ(a.re[j], d.re[j]);
      } else {
        EXPECT_EQ(a.pcm[j], b.pcm[1 - j]);
        EXPECT_EQ(a.pcm[j], c.pcm[1 - j]);
        EXPECT_EQ(a.pcm[j], d.pcm[j]);
      }
    }
    EXPECT_NE(type == DataType::SplitComplex ? a.re[0] : a.pcm[0],
              type == DataType::SplitComplex ? a.re[1] : a.pcm[1]);
  }
}

TEST_F(PhoneAnalysis, MutedOutputBypassesTheTransform) {
  auto const x = DistinctCapture(kFrame, 3);
  for (DataType type : {DataType::Planar, DataType::SplitComplex}) {
    Harness h(Config(kFrame, type));
    ASSERT_EQ(h.status, 0u);
    h.p->GetOutputChannelControl()->SetMute(true);
    Outputs const o = Collect(h, x, 3);
    for (int j = 0; j < 2; ++j) {
      for (float v : o.pcm[j]) ASSERT_EQ(v, 0.0f);
      for (float v : o.re[j]) ASSERT_EQ(v, 0.0f);
      for (float v : o.im[j]) ASSERT_EQ(v, 0.0f);
    }
  }
}

TEST_F(PhoneAnalysis, BeamCountShapesTheFocusControl) {
  struct Case {
    const char* count;
    unsigned int beams;
  };
  for (Case const c : {Case{"0", 1}, Case{"1", 1}, Case{"3", 3}}) {
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({phonefixture::BfValue("max_active_beam_count", c.count)}));
    std::unique_ptr<MicAnalysisProcessorMobile> p(
        static_cast<MicAnalysisProcessorMobile*>(MicAnalysisProcessorMobile::Create()));
    ASSERT_EQ(p->Init(Config()), 0u) << c.count;
    vrprocessor::IFocusControl* focus = p->GetFocusControl();
    ASSERT_EQ(focus->GetBeamsAvailable(), c.beams) << c.count;
    EXPECT_EQ(focus->GetMixingMode(), vrprocessor::BeamMixingMode::Sum);
    for (unsigned int b = 0; b < c.beams; ++b) {
      vrprocessor::FocusEnable enable;
      focus->GetBeam(b)->GetFocusEnable(enable);
      EXPECT_EQ(enable, b == 0 ? vrprocessor::FocusEnable::On : vrprocessor::FocusEnable::Off)
          << c.count << " " << b;
    }
  }
}

// The noise-suppression mode reaches the suppression module only with noisemic version 0; with
// version 1 the noise microphone is enabled instead.
TEST_F(PhoneAnalysis, NoiseMicVersionDecidesWhoSuppresses) {
  for (int version : {0, 1}) {
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Value("noisemic", "version", version ? "1" : "0")}));
    Harness h(Config());
    ASSERT_EQ(h.status, 0u);
    EXPECT_EQ(Peer::NoiseMicrophoneEnabled(*h.p), version == 1);
    EXPECT_EQ(Peer::NoiseModuleMode(*h.p), 1);  // off
    ASSERT_EQ(h.p->GetAgcControl()->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::On), 0);
    vrprocessor::NoiseSuppressionMode mode = vrprocessor::NoiseSuppressionMode::Off;
    h.p->GetAgcControl()->GetNoiseSuppression(mode);
    EXPECT_EQ(mode, vrprocessor::NoiseSuppressionMode::On);
    EXPECT_EQ(Peer::NoiseModuleMode(*h.p), version == 0 ? 0 : 1) << version;
  }
}

// The per-microphone equalisation: a copy without deviceEqMicsBins, else 1025 gains per
// microphone for both frame sizes.
TEST_F(PhoneAnalysis, MicrophoneEqualisation) {
  std::string gains = "[";
  for (int m = 0; m < 4; ++m)
    for (int k = 0; k < kBins; ++k) gains += std::string(m || k ? "," : "") + (m == 2 ? "0.5" : "2");
  gains += "]";
  struct Case {
    bool withGains;
    int frame;
  };
  for (Case const c : {Case{false, kFrame}, Case{true, kFrame}, Case{true, 960}}) {
    std::vector<phonefixture::DeviceEdit> edits;
    if (c.withGains) edits.push_back(Ap("deviceEqMicsBins", gains.c_str()));
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams(edits));
    Harness h(Config(c.frame));
    ASSERT_EQ(h.status, 0u);
    auto const x = DistinctCapture(c.frame, 2);
    h.Frame(x, 0);
    h.Frame(x, 1);
    SplitComplexArray const& in = Peer::InputSpectra(*h.p);
    SplitComplexArray const& eqd = Peer::Equalised(*h.p);
    for (int m = 0; m < 4; ++m) {
      float const g = !c.withGains ? 1.0f : m == 2 ? 0.5f : 2.0f;
      for (int k = 0; k < kBins; ++k) {
        ASSERT_EQ(eqd.data[m].real[k], g * in.data[m].real[k]) << m << " " << k;
        ASSERT_EQ(eqd.data[m].imag[k], g * in.data[m].imag[k]) << m << " " << k;
      }
    }
  }
}

// Before a successful Init every callback refuses and the getters report off.
TEST(PhoneAnalysisCallbacks, RefuseBeforeInit) {
  std::unique_ptr<MicAnalysisProcessorMobile> p(
      static_cast<MicAnalysisProcessorMobile*>(MicAnalysisProcessorMobile::Create()));
  EXPECT_EQ(p->SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode::On), 1);
  vrprocessor::NoiseSuppressionMode ns = vrprocessor::NoiseSuppressionMode::On;
  p->GetNoiseSuppressionMode(ns);
  EXPECT_EQ(ns, vrprocessor::NoiseSuppressionMode::Off);
  EXPECT_EQ(p->SetCutoff(vrprocessor::HpFilterCutoff::Mid), 1);
  EXPECT_EQ(p->SetIndicationMode(vrprocessor::WindIndicationMode::On), 1);
  EXPECT_EQ(p->SetProcessingMode(vrprocessor::WindNoiseControlMode::On), 1);
  EXPECT_EQ(p->SetCustomMode(vrprocessor::CustomControlMode::Mode1), 1);
  EXPECT_EQ(p->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On), 1);
  EXPECT_EQ(p->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On), 1);
  EXPECT_EQ(p->GetCustomMode(), vrprocessor::CustomControlMode::Mode0);
  EXPECT_EQ(p->Process(), 1u);
}

namespace {

// Energy of both output spectra over the bins of lowHz .. highHz.
double BandEnergy(SplitComplexArray const& s, double lowHz, double highHz) {
  int const lo = static_cast<int>(std::ceil(lowHz / 48000.0 * 2048.0));
  int const hi = static_cast<int>(std::floor(highHz / 48000.0 * 2048.0));
  double e = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int k = lo; k <= hi; ++k)
      e += double(s.data[j].real[k]) * s.data[j].real[k] + double(s.data[j].imag[k]) * s.data[j].imag[k];
  return e;
}

double Db(double a, double b) { return 10.0 * std::log10(a / b); }

struct WindObserver : vrprocessor::IWindNoiseIndicatorObserver {
  void Update(vrprocessor::WindParams p) override { reports.push_back({frame, p}); }
  struct Report {
    int frame;
    vrprocessor::WindParams params;
  };
  int frame = 0;
  std::vector<Report> reports;
};

struct SourceObserver : vrprocessor::ISourceLocalizationIndicationObserver {
  void Update(vrprocessor::SourceLocalizationParams const& p) override { reports.push_back(p); }
  std::vector<vrprocessor::SourceLocalizationParams> reports;
};

// 1024-sample frames: 2 s are 94 frames.
constexpr int kTwoSeconds = 94;

// A frontal plane wave (RMS 0.03) and, from frame `quiet`, a 2 s burst of wind on microphone 0:
// noise low-passed at 800 Hz, RMS 0.5.
std::vector<std::vector<float>> WindCapture(int quiet, int frames) {
  micarray::Simulator scene(micarray::Phone4(), 7);
  micarray::PlaneWave wave;
  wave.level = 0.03;
  scene.AddPlaneWave(wave);
  auto x = scene.RenderPcm(frames * kFrame);
  micarray::Simulator windSim(micarray::Phone4(), 8);
  micarray::MicNoise wind;
  wind.level = 0.5;
  wind.lowPassHz = 800;
  wind.burstOnFrames = kTwoSeconds * 2;  // blocks of 512 samples
  wind.burstOffFrames = 1000;
  wind.mics = {0};
  windSim.AddMicNoise(wind);
  auto const w = windSim.RenderPcm((frames - quiet) * kFrame);
  for (int ch = 0; ch < 4; ++ch)
    for (size_t n = 0; n < w[ch].size(); ++n) x[ch][quiet * kFrame + n] += w[ch][n];
  return x;
}

}  // namespace

// Indications: windy with a rising level within 10 frames of the burst, the level back at 0
// after it. Processing: the burst's bands below 600 Hz at least 10 dB lower at the output.
TEST_F(PhoneAnalysis, WindIndicationsAndReduction) {
  int const quiet = 20, frames = quiet + kTwoSeconds + 2 * kTwoSeconds;
  auto const x = WindCapture(quiet, frames);

  Harness h(Config());
  ASSERT_EQ(h.status, 0u);
  WindObserver observer;
  vrprocessor::IWindNoiseControl* control = h.p->GetWindNoiseControl();
  ASSERT_NE(control, nullptr);
  control->Attach(&observer);
  ASSERT_EQ(control->SetIndicationMode(vrprocessor::WindIndicationMode::On), 0);
  for (int f = 0; f < frames; ++f) {
    observer.frame = f;
    h.Frame(x, f);
  }
  int firstWindy = -1, peak = 0, backToZero = -1;
  bool rising = false;
  int previous = 0;
  for (auto const& r : observer.reports) {
    if (r.frame < quiet) continue;
    if (r.frame < quiet + kTwoSeconds) {
      if (r.params.windy && firstWindy < 0) firstWindy = r.frame - quiet;
      if (firstWindy >= 0 && r.frame - quiet <= 10 && r.params.level > previous) rising = true;
      peak = std::max(peak, r.params.level);
    } else if (backToZero < 0 && r.params.level == 0) {
      backToZero = r.frame - quiet - kTwoSeconds;
      EXPECT_FALSE(r.params.windy);
    }
    previous = r.params.level;
  }
  EXPECT_GE(firstWindy, 0);
  EXPECT_LE(firstWindy, 10);
  EXPECT_TRUE(rising);
  EXPECT_GE(backToZero, 0);
  EXPECT_EQ(observer.reports.back().params.level, 0);
  RecordProperty("wind_first_windy_frame", firstWindy);
  RecordProperty("wind_peak_level", peak);
  RecordProperty("wind_frames_to_zero_after_burst", backToZero);

  // The same burst with processing off and on, spectra out.
  double low[2] = {0.0, 0.0};
  for (int on = 0; on < 2; ++on) {
    Harness s(Config(kFrame, DataType::SplitComplex));
    ASSERT_EQ(s.status, 0u);
    ASSERT_EQ(s.p->GetWindNoiseControl()->SetProcessingMode(on ? vrprocessor::WindNoiseControlMode::On
                                                               : vrprocessor::WindNoiseControlMode::Off),
              0);
    for (int f = 0; f < quiet + kTwoSeconds; ++f) {
      s.Frame(x, f);
      if (f >= quiet + 20) low[on] += BandEnergy(s.spectra, 20.0, 600.0);
    }
  }
  double const drop = Db(low[0], low[1]);
  EXPECT_GE(drop, 10.0);
  RecordProperty("wind_reduction_below_600hz_db", std::to_string(drop));
}

// A stationary source at azimuth 40: a tracked source near 40 degrees keeps its identifier over
// consecutive reports, and the fixture's sector leads every report.
TEST_F(PhoneAnalysis, SourceLocalisationTracksAStationarySource) {
  Harness h(Config());
  ASSERT_EQ(h.status, 0u);
  SourceObserver observer;
  vrprocessor::ISourceLocalizationControl* control = h.p->GetSourceLocalizationControl();
  ASSERT_NE(control, nullptr);
  control->Attach(&observer);
  ASSERT_EQ(control->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On), 0);
  ASSERT_EQ(control->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On), 0);
  EXPECT_EQ(control->GetIndicationMode(), vrprocessor::SourceLocalizationIndicationMode::On);
  int const frames = 60;
  auto const x = PlaneWaveCapture(40.0, 0.0, frames * kFrame, 13);
  for (int f = 0; f < frames; ++f) h.Frame(x, f);
  ASSERT_GE(observer.reports.size(), 8u);
  int run = 0, longest = 0, id = -1, worstError = 0;
  for (auto const& report : observer.reports) {
    ASSERT_GE(report.size(), 1u);
    EXPECT_EQ(report[0].id, 1);  // the sector
    EXPECT_EQ(report[0].azimuth, 0);
    int nearId = -1;
    for (size_t i = 1; i < report.size(); ++i) {
      if (std::abs(report[i].azimuth - 40) <= 10) {
        nearId = report[i].id;
        worstError = std::max(worstError, std::abs(report[i].azimuth - 40));
        break;
      }
    }
    run = nearId >= 0 && nearId == id ? run + 1 : (nearId >= 0 ? 1 : 0);
    id = nearId;
    longest = std::max(longest, run);
  }
  EXPECT_GE(longest, 5);
  RecordProperty("source_longest_run", longest);
  RecordProperty("source_worst_azimuth_error_deg", worstError);
  // Without a soundsource record the localisation stays silent.
  phonefixture::Phone4MicDevice()->config.soundsource.reset();
  Harness silent(Config());
  ASSERT_EQ(silent.status, 0u);
  SourceObserver none;
  silent.p->GetSourceLocalizationControl()->Attach(&none);
  silent.p->GetSourceLocalizationControl()->SetIndicationMode(
      vrprocessor::SourceLocalizationIndicationMode::On);
  silent.p->GetSourceLocalizationControl()->SetProcessingMode(
      vrprocessor::SourceLocalizationProcessingMode::On);
  for (int f = 0; f < 20; ++f) silent.Frame(x, f);
  EXPECT_TRUE(none.reports.empty());
}

// Beam 0 at azimuth 0 (gain 5, sector 60 x 60, the adaptive mono beam): the interferer at azimuth 90
// loses at least 10 dB, the target at most 2 dB. The sector is given its height with its width: the
// beam control starts with a sector of height 0, in which every band lies on or beyond the edge
// (elevation always counts) and so is remembered as out of focus.
TEST_F(PhoneAnalysis, FocusAttenuatesTheInterferer) {
  micarray::Simulator sim(micarray::Phone4(), 17);
  micarray::PlaneWave target;
  target.signal = micarray::Signal::BandLimited;
  target.lowHz = 1000.0;
  target.highHz = 1400.0;
  target.level = 0.05;
  micarray::PlaneWave interferer = target;
  interferer.azimuthDeg = 90.0;
  interferer.lowHz = 2400.0;
  interferer.highHz = 3000.0;
  sim.AddPlaneWave(target);
  sim.AddPlaneWave(interferer);
  micarray::MicNoise n;
  n.level = 0.0005;
  sim.AddMicNoise(n);
  int const frames = 40, settle = 15;
  auto const x = sim.RenderPcm(frames * kFrame);
  double targetEnergy[2] = {0.0, 0.0}, interfererEnergy[2] = {0.0, 0.0};
  for (int on = 0; on < 2; ++on) {
    Harness h(Config(kFrame, DataType::SplitComplex));
    ASSERT_EQ(h.status, 0u);
    vrprocessor::IBeamControl* beam = h.p->GetFocusControl()->GetBeam(0);
    if (on) {
      ASSERT_EQ(beam->SetFocusAzi(0.0f), 0);
      ASSERT_EQ(beam->SetFocusSectorWidth(60.0f), 0);
      ASSERT_EQ(beam->SetFocusSectorHeight(60.0f), 0);
      ASSERT_EQ(beam->SetFocusGain(5.0f), 0);
      ASSERT_EQ(beam->SetFocusEnable(vrprocessor::FocusEnable::On), 0);
    }
    for (int f = 0; f < frames; ++f) {
      h.Frame(x, f);
      if (f < settle) continue;
      targetEnergy[on] += BandEnergy(h.spectra, 1000.0, 1400.0);
      interfererEnergy[on] += BandEnergy(h.spectra, 2400.0, 3000.0);
    }
    // The dynamic focus record follows beam 0.
    mc::DynamicFocusMetadata const& focus =
        h.p->GetAnalysisMetadataControl()->GetDynamicMetadata()->GetDynamicFocusMetadata();
    EXPECT_EQ(focus.GetFocusStatus(), on == 1);
  }
  double const interfererDrop = Db(interfererEnergy[0], interfererEnergy[1]);
  double const targetChange = Db(targetEnergy[1], targetEnergy[0]);
  EXPECT_GE(interfererDrop, 10.0);
  EXPECT_LE(std::fabs(targetChange), 2.0);
  RecordProperty("focus_interferer_drop_db", std::to_string(interfererDrop));
  RecordProperty("focus_target_change_db", std::to_string(targetChange));
}

// Both output_mapping entries may take 0 and 1 in any combination; a two-input device that keeps
// the analysis tunings of four microphones is refused.
TEST_F(PhoneAnalysis, AcceptedMappingsAndFewerInputsStayInBounds) {
  auto const x = DistinctCapture(kFrame, 4);
  for (char const* mapping : {"[0, 0]", "[1, 1]", "[1, 0]"}) {
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Ap("output_mapping", mapping), Ap("z_rotate", "1")}));
    for (DataType type : {DataType::Planar, DataType::SplitComplex}) {
      Harness h(Config(kFrame, type));
      ASSERT_EQ(h.status, 0u) << mapping;
      Outputs const o = Collect(h, x, 4);
      if (std::string(mapping) != "[1, 0]") {
        EXPECT_EQ(type == DataType::Planar ? o.pcm[0] : o.re[0],
                  type == DataType::Planar ? o.pcm[1] : o.re[1]);
      }
    }
  }
  // Two inputs with the rest of the tunings naming four microphones.
  ASSERT_TRUE(
      phonefixture::LoadPhoneWithBeams({Ap("spac_max_num_inputs", "2"), Ap("input_mapping", "[1, 0]")}));
  LogCapture log;
  ProcessorConfig two = Config();
  two.inputChannels = 2;
  Harness h(two);
  EXPECT_EQ(h.status, 1u);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().find("num_analysis_inputs"), std::string::npos) << log.lines.back();
}

TEST_F(PhoneAnalysis, AddTracesRegistersTheModuleGroups) {
  Harness h(Config());
  ASSERT_EQ(h.status, 0u);
  FIO_TRACE trace;
  h.p->AddTraces(&trace);
  std::vector<std::string> names;
  for (FIO_GROUP const* g : trace.groups) names.push_back(g->name);
  for (char const* want : {".agc", ".nsmic", ".noisewind", ".noisemicrophone", ".meta"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  EXPECT_EQ(std::count(names.begin(), names.end(), ".meta"), 2);
}

// With everything on, frames after the set-up allocate nothing.
TEST_F(PhoneAnalysis, ProcessAllocatesNothing) {
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
  ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Value("noisemic", "version", "1")}));
  Harness h(Config());
  ASSERT_EQ(h.status, 0u);
  WindObserver wind;
  SourceObserver sources;
  h.p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Auto);
  h.p->GetAgcControl()->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::On);
  vrprocessor::IBeamControl* beam = h.p->GetFocusControl()->GetBeam(0);
  beam->SetFocusGain(5.0f);
  beam->SetFocusSectorWidth(60.0f);
  beam->SetFocusSectorHeight(60.0f);
  beam->SetFocusEnable(vrprocessor::FocusEnable::On);
  h.p->GetWindNoiseControl()->SetIndicationMode(vrprocessor::WindIndicationMode::On);
  h.p->GetWindNoiseControl()->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  h.p->GetSourceLocalizationControl()->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On);
  h.p->GetSourceLocalizationControl()->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On);
  int const frames = 24;
  auto const x = WindCapture(4, frames);
  wind.reports.reserve(frames);
  sources.reports.reserve(frames);
  h.p->GetWindNoiseControl()->Attach(&wind);
  h.p->GetSourceLocalizationControl()->Attach(&sources);
  for (int f = 0; f < 2; ++f) h.Frame(x, f);
  // The observers' copies of the reports are the test's own allocations.
  for (auto& r : sources.reports) r.reserve(8);
  testsupport::AllocationCounter counter;
  int processed = 0;
  for (int f = 2; f < frames; ++f, ++processed) {
    for (int ch = 0; ch < 4; ++ch) std::copy_n(x[ch].data() + f * kFrame, kFrame, h.in.pointers[ch]);
    if (h.p->Process() != 0) break;
  }
  int const during = counter.Stop();
  EXPECT_EQ(processed, frames - 2);
  // Each source report the observer keeps is one copy of the list.
  EXPECT_EQ(during, static_cast<int>(sources.reports.size()));
  EXPECT_FALSE(sources.reports.empty());
  EXPECT_FALSE(wind.reports.empty());
#else
  GTEST_SKIP() << "allocation hooks need AddressSanitizer";
#endif
}

// The static record: band row, limits, flat equalisation, the transport microphones' positions
// (in radians, in output_mapping order) and the focus part.
TEST_F(PhoneAnalysis, StaticMetadataDescribesTheTransportMicrophones) {
  for (char const* mapping : {"[0, 1]", "[1, 0]"}) {
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams({Ap("output_mapping", mapping)}));
    Harness h(Config());
    ASSERT_EQ(h.status, 0u);
    mc::StaticMetadata const* s = h.p->GetAnalysisMetadataControl()->GetStaticMetadata();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetFreqBandIndex(), 0);
    EXPECT_EQ(s->bandHighLimits,
              algorithmUtils::BandLimits(48000, kBins, getFreqBandLimitsBins(0)).HighLimitsHz());
    EXPECT_EQ(s->directEq, std::vector<float>(kBands, 1.0f));
    EXPECT_EQ(s->ambientEq, std::vector<float>(kBands, 1.0f));
    EXPECT_EQ(s->micPositionIndex, (std::vector<unsigned char>{0, 0}));
    bool const swapped = mapping[1] == '1';
    float const left = static_cast<float>(kPi / 2), right = -left;  // microphones 0 and 1 at +-90 degrees
    ASSERT_EQ(s->micAzimuth.size(), 2u);
    EXPECT_NEAR(s->micAzimuth[0], swapped ? right : left, 1e-5) << mapping;
    EXPECT_NEAR(s->micAzimuth[1], swapped ? left : right, 1e-5) << mapping;
    EXPECT_NEAR(s->micRadius[0], 0.05f, 1e-6);
    EXPECT_TRUE(s->GetFocusStaticMetadata().GetFocusEnable());
    EXPECT_EQ(s->GetFocusStaticMetadata().GetGains(), std::vector<float>(kBands, 1.0f));
    EXPECT_EQ(s->GetFocusStaticMetadata().GetFreqBandHighLimits(), s->bandHighLimits);
    EXPECT_TRUE(
        h.p->GetAnalysisMetadataControl()->GetDynamicMetadata()->GetDynamicFocusMetadata().GetFocusStatus());
  }
}
