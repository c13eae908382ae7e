// MicAnalysisProcessorVek: configurations, the three output branches, controls, and the whole
// processor on simulated PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera_test_util.h"
#include "hpfilter.h"
#include "micanalysisprocessorvek.h"
#include "processorregistry.h"
#include "tuning/tuning_test_util.h"
#include "vekaudioencoder/tuning.h"
#include "vrprocessor/processor_factory.h"
#include "support/processor_config.h"

using namespace cameratest;
using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;

namespace {

// Binary mode hands the JSON bytes over unchanged. If the file cannot be opened the result is an
// empty string; LoadFixture then finds no ']' in it, and its insert throws std::out_of_range.
std::string Fixture() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool LoadDocument(std::string const& text) { return vekaudioencoder::loadTuningDocument(text.data(), text.size()); }

// The fixture plus a camera-type device of ten inputs (more than the built-in entry knows).
void LoadFixture() {
  // The extra record starts with a comma and is spliced in before the document's last ']'. This
  // needs that bracket to close the device list, and the list to hold at least one device already.
  std::string doc = Fixture();
  std::string extra =
      "," + tuningtest::Obj(tuningtest::Set(
                tuningtest::Set(tuningtest::DeviceMembers("cam10", "uuid-cam10"), "devicetype", "1"), "ap_tunings",
                tuningtest::Obj(tuningtest::Set(tuningtest::ApMembers(), "spac_max_num_inputs", "10"))));
  doc.insert(doc.rfind(']'), extra);
  // A fatal assertion in a helper leaves just the helper, so the calling test carries on after a
  // failed load and reports further errors of its own.
  ASSERT_TRUE(LoadDocument(doc));
}

// The defaults are the frame size and rate that Init accepts. ConfigurationStatuses overrides one
// at a time to provoke the refusals: frame 1024 gives 12, rate 44100 gives 11.
ProcessorConfig Config(std::string device, int inputs, int outputs, int frame = 512, int rate = 48000) {
  ProcessorConfig c = testsupport::PlanarConfig(std::move(device), inputs, outputs, frame);
  c.sampleRate = rate;
  return c;
}

// A processor with its own planar buffers.
struct Harness {
  std::unique_ptr<MicAnalysisProcessorVek> p{static_cast<MicAnalysisProcessorVek*>(MicAnalysisProcessorVek::Create())};
  BufferArray<float> in, out;
  // Starts at a value that no test here expects from Init.
  unsigned int status = 99;
  // When Init fails the buffers stay unallocated, so a test must assert status before it calls
  // Fill or Process. Buffers hold 512 samples whatever the config says, hence the config must use
  // that frame size. Gain control is switched off by default, since a varying gain would upset the
  // comparisons of levels and samples.
  Harness(ProcessorConfig const& c, bool agcOff = true) {
    status = p->Init(c);
    if (status != 0) return;
    in = BufferArray<float>(c.inputChannels, 512);
    out = BufferArray<float>(c.outputChannels, 512);
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
    if (agcOff) p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  }
  // Writes the next 512 samples into the arrays whose pointers the constructor gave to the
  // processor, so the buffers need not be set again between frames.
  void Fill(micarray::PcmStream& s) { s.Next(512, in.pointers.data()); }
  // Refers to metadata held by the processor. To compare across frames, copy the values before the
  // next Process, as StereoPublishesThePreviousFrameRotated does. Index 0 is the sole direction,
  // matching the static metadata's count of 1.
  vrprocessor::metadatacontrol::DirectionMetadata const& Published() const {
    return *p->GetAnalysisMetadataControl()->GetDynamicMetadata()->GetDirectionMetadata(0);
  }
};

// Widening the first factor makes the sum run in double. Even the smallest float squared stays
// above zero there, so a result of exactly 0.0 proves that all n samples are zero. The sum is not
// divided by n, so compare blocks of equal length.
double Energy(float const* x, int n) {
  double e = 0.0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// Angles are in degrees. The fixed default seed lets two calls with equal arguments serve as the
// same capture, which the stereo metadata test depends on. Extra channels come after the array's
// own: with eight microphones the first one is channel 8.
micarray::PcmStream Capture(micarray::Array array, double az, double el, int frames, int extraChannels = 0,
                            uint32_t seed = 3) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(std::move(array), az, el, seed, 0.05);
  auto pcm = sim.RenderPcm(frames * 512);
  for (int e = 0; e < extraChannels; ++e) {
    std::vector<float> ch(pcm[0].size());
    // Each extra channel gets its own pitch, so swapped channels would show up. At 48000 Hz, e = 0
    // gives 0.05 * 48000 / (2 * pi), about 382 Hz, and e = 1 gives about 764 Hz.
    for (size_t n = 0; n < ch.size(); ++n) ch[n] = 0.1f * std::sin(0.05f * (e + 1) * n);
    pcm.push_back(ch);
  }
  return micarray::PcmStream(std::move(pcm));
}

}  // namespace

TEST(MicAnalysisProcessorVek, RegisteredAsTypeEleven) {
  vrprocessor::ClearProcessorRegistry();
  vrprocessor::RegisterAnalysisProcessors();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(vrprocessor::ProcessorType::MicAnalysisProcessorVek));
  // The factory returns the interface type, so the dynamic cast is what proves which class was
  // registered.
  ASSERT_NE(dynamic_cast<MicAnalysisProcessorVek*>(p.get()), nullptr);
  EXPECT_EQ(p->Init(Config("yr1AnalysisMicEq", 8, 2)), 0u);
  vrprocessor::ClearProcessorRegistry();
}

TEST(MicAnalysisProcessorVek, ConfigurationStatuses) {
  LoadFixture();
  struct Case {
    char const* what;
    ProcessorConfig config;
    unsigned int status;
    // Expected delay in samples: 0 for the branches that pass input channels through, 512 (one
    // frame) for the others. Rows with a nonzero status carry -1, which is not compared.
    int latency;
  };
  std::vector<Case> const cases = {
      {"loudspeaker-input analysis", Config("yr1AnalysisMicEq", 8, 2), 0, 512},
      {"external stereo 10 -> 2", Config("yr1ExtStereoMics", 10, 2), 0, 0},
      {"registry yr1 8 -> 4", Config("yr1", 8, 4), 0, 0},
      {"registry yr1 8 -> 8", Config("yr1", 8, 8), 0, 512},
      {"registry yr1 8 -> 2", Config("yr1", 8, 2), 0, 512},
      {"wexol 4 -> 4", Config("wexol360p1", 4, 4), 0, 512},
      {"wexol 4 -> 2", Config("wexol360p1", 4, 2), 0, 512},
      {"frame 1024", Config("yr1", 8, 2, 1024), 12, -1},
      {"44100 Hz", Config("yr1", 8, 2, 512, 44100), 11, -1},
      {"empty device", Config("", 8, 2), 10, -1},
      {"unknown device", Config("nosuch", 8, 2), 10, -1},
      {"yr1 with 4 inputs", Config("yr1", 4, 4), 13, -1},
      {"4 microphones, 8 outputs", Config("wexol360p1", 4, 8), 14, -1},
      {"external stereo, 4 outputs", Config("yr1ExtStereoMics", 10, 4), 14, -1},
      {"external stereo, 8 outputs", Config("yr1ExtStereoMics", 10, 8), 14, -1},
      {"10 analysed microphones", Config("cam10", 10, 2), 13, -1},
      {"3 outputs", Config("yr1", 8, 3), 14, -1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<MicAnalysisProcessorVek> p(static_cast<MicAnalysisProcessorVek*>(MicAnalysisProcessorVek::Create()));
    EXPECT_EQ(p->Init(c.config), c.status);
    if (c.status == 0) {
      EXPECT_EQ(p->GetLatency(), c.latency);
      auto const* s = p->GetAnalysisMetadataControl()->GetStaticMetadata();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->bands, 32);
      EXPECT_EQ(s->directions, 1);
      // The published microphone count follows the outputs, not the inputs: the 10 -> 2 row must
      // report 2.
      EXPECT_EQ(s->mics, c.config.outputChannels);
      EXPECT_EQ(s->GetFreqBandIndex(), 16);
      p->Uninit();
      EXPECT_EQ(p->Process(), 1u);  // nothing left to run
    }
  }
}

TEST(MicAnalysisProcessorVek, UnusableRegistryTuningFailsInit) {
  // hptune with fewer gains than inputs, and an agc list without records for this processor.
  auto camera = [](std::string const& hptune, std::string const& agc) {
    return tuningtest::Obj(tuningtest::Set(
        tuningtest::Set(tuningtest::Set(tuningtest::Set(tuningtest::DeviceMembers("yr1", "uuid-yr1"), "devicetype", "1"),
                                        "ap_tunings",
                                        tuningtest::Obj(tuningtest::Set(tuningtest::ApMembers(), "spac_max_num_inputs", "8"))),
                        "hptune", hptune),
        "agc", agc));
  };
  ASSERT_TRUE(LoadDocument(tuningtest::Doc({camera("[1,1,1]", "[]")})));
  // Status 1, unlike the codes 10 to 14 for a bad configuration: device, rate, frame and channel
  // counts are all acceptable here, and it is the tuning lists that fail. Three gains cannot serve
  // eight inputs.
  EXPECT_EQ(MicAnalysisProcessorVek().Init(Config("yr1", 8, 2)), 1u);
  ASSERT_TRUE(LoadDocument(tuningtest::Doc({camera("[]", "[" + tuningtest::Obj(tuningtest::AgcMembers(4, 0)) + "]")})));
  EXPECT_EQ(MicAnalysisProcessorVek().Init(Config("yr1", 8, 2)), 1u);
  ASSERT_TRUE(LoadDocument(tuningtest::Doc({camera("[]", "[]")})));
  // The control case: with both lists empty the same camera record initialises, so the two
  // failures above come from the list contents and not from the rest of the record. An empty list
  // is accepted where a short one is not.
  EXPECT_EQ(MicAnalysisProcessorVek().Init(Config("yr1", 8, 2)), 0u);
}

TEST(MicAnalysisProcessorVek, PassThroughBranches) {
  LoadFixture();
  struct Case {
    char const* device;
    // `first` is the input channel that appears on output 0. With 8, outputs 0 and 1 carry inputs
    // 8 and 9, the added tones; with 0, outputs 0 to 3 carry microphones 0 to 3.
    int inputs, outputs, first;
  };
  for (Case c : {Case{"yr1ExtStereoMics", 10, 2, 8}, Case{"yr1", 8, 4, 0}}) {
    SCOPED_TRACE(c.device);
    Harness h(Config(c.device, c.inputs, c.outputs));
    ASSERT_EQ(h.status, 0u);
    EXPECT_EQ(h.p->GetLatency(), 0);
    micarray::PcmStream stream = Capture(micarray::Yr1(0.5), 60.0, 0.0, 6, c.inputs - 8);
    // The reference: the same high-pass filter on the same channels.
    HpFilterData* hp = nullptr;
    // Unity gains leave the high-pass filter as the sole difference between input and reference.
    std::vector<float> gains(c.inputs, 1.0f);
    initHpFilter(&hp, 512, c.inputs, gains.data());
    BufferArray<float> ref(c.inputs, 512);
    for (int frame = 0; frame < 6; ++frame) {
      h.Fill(stream);
      // Copied before Process runs, so the reference starts from the untouched input. The filter
      // carries state from frame to frame, so it has to see the same frames in the same order as
      // the processor.
      for (int ch = 0; ch < c.inputs; ++ch) std::copy_n(h.in.pointers[ch], 512, ref.pointers[ch]);
      ProcessHpFilter(hp, ref.pointers.data(), ref.pointers.data());
      ASSERT_EQ(h.p->Process(), 0u);
      for (int j = 0; j < c.outputs; ++j)
        for (int n = 0; n < 512; ++n) ASSERT_NEAR(h.out.pointers[j][n], ref.pointers[c.first + j][n], 1e-6f) << frame;
      // Current metadata: the source's direction from the first full analysis window on (the
      // stereo branch would still publish the record's initial ratios of 0.83 in frame 0).
      if (frame == 0) {
        EXPECT_NE(h.Published().ratio[5], 0.83f);
      } else {
        EXPECT_NEAR(h.Published().azimuth[5] * 180.0 / kPi, 60.0, 5.0) << frame;
      }
    }
    freeHpFilter(hp);
    // Mute: silence at once.
    h.p->GetOutputChannelControl()->SetMute(true);
    h.Fill(stream);
    ASSERT_EQ(h.p->Process(), 0u);
    // Exactly zero in the first muted frame: this branch has no overlap tail, unlike the stereo
    // branch tested below.
    for (int j = 0; j < c.outputs; ++j) EXPECT_EQ(Energy(h.out.pointers[j], 512), 0.0);
  }
}

// Two processors hear the same capture. The 8 -> 4 one publishes the current frame and acts as the
// reference; the 8 -> 2 one must publish those values one frame later, turned by the yaw. A band
// at 100 degrees in frame 3 of the first should read 70 degrees in frame 4 of the second.
TEST(MicAnalysisProcessorVek, StereoPublishesThePreviousFrameRotated) {
  LoadFixture();
  Harness stereo(Config("yr1", 8, 2));
  Harness pass(Config("yr1", 8, 4));
  ASSERT_EQ(stereo.status, 0u);
  ASSERT_EQ(pass.status, 0u);
  stereo.p->GetSourceOrientationControl()->SetYaw(30.0);
  micarray::PcmStream s1 = Capture(micarray::Yr1(0.5), 100.0, 0.0, 8), s2 = Capture(micarray::Yr1(0.5), 100.0, 0.0, 8);
  // 0.83 is the ratio expected before any analysis has been published. The zero azimuths are
  // placeholders, as frame 0 skips the azimuth check.
  std::vector<float> previousRatio(32, 0.83f), previousAzimuth(32, 0.0f);
  for (int frame = 0; frame < 8; ++frame) {
    stereo.Fill(s1);
    pass.Fill(s2);
    ASSERT_EQ(stereo.p->Process(), 0u);
    ASSERT_EQ(pass.p->Process(), 0u);
    for (int b = 0; b < 32; ++b) {
      // Compared exactly, because the rotation may change the angles but not the ratio.
      ASSERT_EQ(stereo.Published().ratio[b], previousRatio[b]) << frame << " " << b;
      if (frame > 0) {
        float const want = previousAzimuth[b] - 30.0f * 3.1415927f / 180.0f;
        // The remainder folds whole turns away. A previous azimuth of -170 degrees gives a target
        // of -200; a published 160 differs by 360 degrees and counts as equal.
        EXPECT_NEAR(std::remainder(stereo.Published().azimuth[b] - want, 2.0 * kPi), 0.0, 1e-4) << frame << " " << b;
      }
      // Stored after the comparison; moving this up would compare the two processors within the
      // same frame.
      previousRatio[b] = pass.Published().ratio[b];
      previousAzimuth[b] = pass.Published().azimuth[b];
    }
  }
  // Mute: the first muted frame carries only the overlap tail, the second is silent.
  stereo.p->GetOutputChannelControl()->SetMute(true);
  stereo.Fill(s1);
  stereo.p->Process();
  stereo.Fill(s1);
  stereo.p->Process();
  EXPECT_EQ(Energy(stereo.out.pointers[0], 512) + Energy(stereo.out.pointers[1], 512), 0.0);
  EXPECT_EQ(stereo.p->GetAnalysisMetadataControl()->GetStaticMetadata()->mics, 2);
}

TEST(MicAnalysisProcessorVek, SameCountOutputIsOneFrameLate) {
  LoadFixture();
  Harness h(Config("wexol360p1", 4, 4));
  ASSERT_EQ(h.status, 0u);
  micarray::PcmStream stream = Capture(micarray::Wexol360p1(), -30.0, 10.0, 12);
  std::vector<double> in(12), out(12);
  for (int frame = 0; frame < 12; ++frame) {
    // The stream advances in the silenced frames too, so frame 8 receives sound from the middle of
    // the capture.
    h.Fill(stream);
    if (frame != 8)
      for (int ch = 0; ch < 4; ++ch) std::fill_n(h.in.pointers[ch], 512, 0.0f);  // one frame of sound
    ASSERT_EQ(h.p->Process(), 0u);
    out[frame] = Energy(h.out.pointers[0], 512);
  }
  EXPECT_GT(out[9], 0.0);
  // Sound fed in frame 8 must come out in frame 9, matching the latency of 512. The neighbouring
  // frames may hold a little spill, up to 2 percent of the energy, about 17 dB down.
  EXPECT_LT(out[8], 0.02 * out[9]);
  EXPECT_LT(out[10], 0.02 * out[9]);
}

TEST(MicAnalysisProcessorVek, ControlAnswers) {
  Harness h(Config("yr1AnalysisMicEq", 8, 2));
  ASSERT_EQ(h.status, 0u);
  MicAnalysisProcessorVek& p = *h.p;
  // Starts at the opposite of the expected answer, so a getter that wrote nothing would be caught.
  // The cutoff check below does the same.
  vrprocessor::NoiseSuppressionMode ns = vrprocessor::NoiseSuppressionMode::On;
  p.GetNoiseSuppressionMode(ns);
  EXPECT_EQ(ns, vrprocessor::NoiseSuppressionMode::Off);
  EXPECT_EQ(p.SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode::On), 0);
  p.GetNoiseSuppressionMode(ns);
  EXPECT_EQ(ns, vrprocessor::NoiseSuppressionMode::On);
  EXPECT_EQ(p.SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode::Off), 0);
  p.GetNoiseSuppressionMode(ns);
  EXPECT_EQ(ns, vrprocessor::NoiseSuppressionMode::Off);
  // Set through the control interface and read back from the processor itself, which shows that
  // both reach the same state.
  EXPECT_EQ(p.GetHpFilterControl()->SetCutoff(vrprocessor::HpFilterCutoff::High), 0);
  vrprocessor::HpFilterCutoff cutoff = vrprocessor::HpFilterCutoff::Off;
  p.GetCutoff(cutoff);
  EXPECT_EQ(cutoff, vrprocessor::HpFilterCutoff::High);
  // A value outside the enum is accepted with 0 but stored as Off. The cutoff was High just
  // before, so the Off read back is a real change.
  EXPECT_EQ(p.SetCutoff(static_cast<vrprocessor::HpFilterCutoff>(7)), 0);
  p.GetCutoff(cutoff);
  EXPECT_EQ(cutoff, vrprocessor::HpFilterCutoff::Off);
  EXPECT_EQ(p.SetAgcMode(vrprocessor::AGC_MODE::ProcessorSpecific), 1);
  EXPECT_EQ(p.SetAgcMode(vrprocessor::AGC_MODE::Auto), 0);
  EXPECT_EQ(p.SetCustomMode(vrprocessor::CustomControlMode::Mode2), 0);
  EXPECT_EQ(p.GetCustomMode(), vrprocessor::CustomControlMode::Mode2);

  MicAnalysisProcessorVek fresh;  // before Init: refused
  EXPECT_EQ(fresh.SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode::On), 1);
  EXPECT_EQ(fresh.SetCutoff(vrprocessor::HpFilterCutoff::Low), 1);
  EXPECT_EQ(fresh.Process(), 1u);
  // A missing input channel is refused, not read.
  h.p->SetInputBuffer(nullptr);
  EXPECT_EQ(h.p->Process(), 1u);
}

TEST(MicAnalysisProcessorVek, SimulatedCaptureDirectionsAndStereoImage) {
  LoadFixture();
  {
    Harness h(Config("yr1", 8, 4));
    ASSERT_EQ(h.status, 0u);
    micarray::PcmStream stream = Capture(micarray::Yr1(0.5), 60.0, 0.0, 12);
    double worstLow = 0.0, worstHigh = 0.0;
    for (int frame = 0; frame < 12; ++frame) {
      h.Fill(stream);
      ASSERT_EQ(h.p->Process(), 0u);
      // The first four frames are left out while the estimate settles.
      if (frame < 4) continue;
      // The lowest and highest of the 32 bands, 0 and 31, are not held to the limits.
      for (int b = 1; b <= 30; ++b) {
        // The error is the angle between two directions, so a wrong elevation counts as well as a
        // wrong azimuth. Inputs are in radians, the result is in degrees.
        double const e = AngleDeg(h.Published().azimuth[b], h.Published().elevation[b], 60.0 * kPi / 180.0, 0.0);
        (b <= 9 ? worstLow : worstHigh) = std::max(b <= 9 ? worstLow : worstHigh, e);
        EXPECT_LE(e, b <= 9 ? 5.0 : 10.0) << "frame " << frame << " band " << b;
      }
    }
    std::printf("processor at 60 deg: worst error bands 1-9 %.2f, bands 10-30 %.2f deg\n", worstLow, worstHigh);
  }
  Harness h(Config("yr1", 8, 2));
  ASSERT_EQ(h.status, 0u);
  micarray::PcmStream stream = Capture(micarray::Yr1(0.5), 90.0, 0.0, 12);
  double left = 0.0, right = 0.0;
  for (int frame = 0; frame < 12; ++frame) {
    h.Fill(stream);
    ASSERT_EQ(h.p->Process(), 0u);
    // Skips the start-up, including the frame of delay in the stereo branch, and sums the
    // remaining ten frames.
    if (frame < 2) continue;
    left += Energy(h.out.pointers[0], 512);
    right += Energy(h.out.pointers[1], 512);
  }
  double const db = 10.0 * std::log10(left / right);
  std::printf("processor stereo image of a source at +90 deg: left %.1f dB above right\n", db);
  // Positive azimuth lies to the left. 6 dB means the left channel carries about four times the
  // energy of the right.
  EXPECT_GE(db, 6.0);
}
