// The eleven processor chains as configurations see them: each type's composition record for
// every frame size it takes, its rule set as Init and ValidateConfig apply it (codes in the
// engine's order), the stages' own refusals that reach the host unchanged, and the AGC-mode lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chain_test_util.h"

using chaintest::Access;
using chaintest::Config;
using chaintest::Make;
using vrprocessor::AGC_MODE;
using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorType;

namespace {

constexpr int kAllTypes[] = {10, 12, 13, 14, 15, 16, 18, 19, 20, 21, 24};

class ChainRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(chaintest::LoadDevices()); }
  void SetUp() override { ASSERT_TRUE(vrprocessor::VRProcessorInit()); }
};

CompositeProcessor* AsComposite(std::unique_ptr<vrprocessor::IProcessor> const& p) {
  return dynamic_cast<CompositeProcessor*>(p.get());
}

// A configuration each type accepts (registry devices: yr1 camera, phone4mic phone).
ProcessorConfig Accepted(int type) {
  switch (type) {
    case 10: return Config(1024, 4, 2, "phone4mic");
    case 19: return Config(1024, 4, 5, "phone4mic");
    case 18: return Config(512, 8, 5, "yr1");
    case 20: return Config(512, 8, 5, "yr1");
    case 21: return Config(512, 8, 4, "yr1");
    case 24: return Config(512, 4, 2, "");
    default: return Config(512, 8, 2, "yr1");
  }
}

struct RecordRow {
  int type, frame, inputs;
  int storedInputs;  // > 0: the stored configuration's input count differs from the argument's
  ProcessorType first, second;
  int link;
  DataType linkType;
  int agc, output, focus, orientation, analysis, synthesisLink;
  bool sync, deviceToStage2;
};

}  // namespace

TEST_F(ChainRules, DoGetConfigIsTheTypesRowForEveryFrameSize) {
  using T = ProcessorType;
  DataType const P = DataType::Planar, S = DataType::SplitComplex;
  RecordRow const rows[] = {
      {21, 512, 8, 0, T::MicAnalysisProcessorVek, T::SynthesisShProcessor, 8, P, 0, 0, 0, 1, 0, 1, false, true},
      {21, 512, 4, 0, T::MicAnalysisProcessorVek, T::SynthesisShProcessor, 4, P, 0, 0, 0, 1, 0, 1, false, true},
      {21, 1024, 4, 0, T::MicAnalysisProcessorMobile, T::SynthesisShProcessor, 2, P, 0, 0, 0, 1, 0, 1, false, true},
      {21, 1024, 8, 0, T::MicAnalysisProcessorMobile, T::SynthesisShProcessor, 2, P, 0, 0, 0, 1, 0, 1, false, true},
      {15, 512, 8, 0, T::MicAnalysisProcessorVek, T::SynthesisBinProcessor, 8, P, 0, 0, 0, 1, 0, 1, false, false},
      {15, 960, 4, 0, T::MicAnalysisProcessorMobile, T::SynthesisBinProcessor, 2, P, 0, 0, 0, 1, 0, 1, false, true},
      {15, 1024, 4, 0, T::MicAnalysisProcessorMobile, T::SynthesisBinProcessor, 2, S, 0, 0, 0, 1, 0, 1, false, true},
      {18, 512, 8, 0, T::MicShProcessor, T::ShLsProcessor, 25, P, 0, 0, 2, 0, 2, 2, false, false},
      {18, 1024, 4, 0, T::MicShProcessor, T::ShLsProcessor, 25, P, 0, 0, 2, 0, 2, 2, false, false},
      // Types 20 and 16 link the stored configuration's input count, not the argument's.
      {20, 512, 8, 4, T::MicAnalysisProcessorVek, T::SynthesisLsProcessor, 4, P, 0, 0, 0, 2, 0, 1, false, false},
      {20, 512, 0, 8, T::MicAnalysisProcessorVek, T::SynthesisLsProcessor, 8, P, 0, 0, 0, 2, 0, 1, false, false},
      {16, 512, 0, 8, T::MicAnalysisProcessorVek, T::SynthesisBinProcessorVek, 8, P, 1, 1, 0, 1, 0, 1, false, false},
      {19, 1024, 4, 0, T::MicAnalysisProcessorMobile, T::SynthesisLsProcessor, 2, P, 0, 0, 0, 2, 0, 1, false, false},
      {12, 512, 8, 0, T::MicAnalysisProcessorVek, T::SynthesisBinProcessor, 2, P, 0, 0, 0, 1, 0, 1, true, false},
      {13, 512, 8, 0, T::MicShProcessor, T::ShAnalysisProcessor, 4, P, 0, 0, 1, 0, 1, 2, false, false},
      {10, 960, 4, 0, T::MicAnalysisProcessorMobile, T::SynthesisBinProcessor, 2, P, 0, 0, 0, 2, 0, 1, true, true},
      {10, 1024, 4, 0, T::MicAnalysisProcessorMobile, T::SynthesisBinProcessor, 2, S, 0, 0, 0, 2, 0, 1, true, true},
      {14, 512, 8, 0, T::MicShProcessor, T::ShAnalysisProcessorBin, 4, P, 0, 0, 1, 0, 1, 2, false, false},
      {24, 512, 4, 0, T::ShAnalysisProcessor, T::SynthesisBinProcessor, 2, P, 0, 0, 0, 2, 0, 1, true, false},
  };
  for (RecordRow const& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type) + " frame " + std::to_string(r.frame) + " inputs " +
                 std::to_string(r.inputs));
    auto p = Make(r.type);
    CompositeProcessor* c = AsComposite(p);
    ASSERT_NE(c, nullptr);
    Access::Stored(*c).inputChannels = r.storedInputs > 0 ? r.storedInputs : r.inputs;
    CompositeConfig const got = Access::Record(*c, Config(r.frame, r.inputs, 2, "yr1"));
    EXPECT_EQ(got.stage1Type, r.first);
    EXPECT_EQ(got.stage2Type, r.second);
    EXPECT_EQ(got.linkChannels, r.link);
    EXPECT_EQ(got.linkDataType, r.linkType);
    EXPECT_EQ(got.agcOwner, r.agc);
    EXPECT_EQ(got.outputOwner, r.output);
    EXPECT_EQ(got.focusOwner, r.focus);
    EXPECT_EQ(got.orientationOwner, r.orientation);
    EXPECT_EQ(got.analysisMetadataOwner, r.analysis);
    EXPECT_EQ(got.synthesisMetadataLink, r.synthesisLink);
    EXPECT_EQ(got.syncAudioAndMetadata, r.sync);
    EXPECT_EQ(got.deviceToStage2, r.deviceToStage2);
  }
}

// The rule codes, each case a change of one field of an accepted configuration, so that exactly
// one rule breaks. Failing configurations go through Init (nothing is built); accepted ones
// through ValidateConfig, so that no stage runs.
TEST_F(ChainRules, EachRuleRefusesWithItsCode) {
  for (int type : kAllTypes) {
    SCOPED_TRACE("type " + std::to_string(type));
    auto p = Make(type);
    CompositeProcessor* c = AsComposite(p);
    ASSERT_NE(c, nullptr);
    ProcessorConfig const ok = Accepted(type);
    EXPECT_EQ(c->ValidateConfig(ok), 0u);

    ProcessorConfig rate = ok;
    rate.sampleRate = 44100;
    EXPECT_EQ(p->Init(rate), 11u);
    ProcessorConfig interleaved = ok;
    interleaved.inputType = DataType::Interleaved;
    EXPECT_EQ(p->Init(interleaved), 15u);
    ProcessorConfig spectra = ok;
    spectra.outputType = DataType::SplitComplex;
    EXPECT_EQ(p->Init(spectra), 16u);
    ProcessorConfig interleavedOut = ok;
    interleavedOut.outputType = DataType::Interleaved;
    EXPECT_EQ(c->ValidateConfig(interleavedOut), 0u);

    // The device name: empty refused everywhere but on the ambisonic chain, which refuses every
    // name; a name the registry lacks is refused too.
    ProcessorConfig named = ok;
    named.device = type == 24 ? "yr1" : "";
    EXPECT_EQ(p->Init(named), 10u);
    ProcessorConfig unknown = ok;
    unknown.device = "nosuchdevice";
    EXPECT_EQ(p->Init(unknown), 10u);

    // A given layout: the three loudspeaker chains validate it (one of another channel count is
    // refused), every other chain refuses any layout.
    bool const layoutChain = type == 18 || type == 19 || type == 20;
    ProcessorConfig layout = ok;
    layout.lsConfig = vrprocessor::LoudspeakerConfig(layoutChain ? 4 : ok.outputChannels);
    EXPECT_EQ(p->Init(layout), 17u);
    if (layoutChain) {
      ProcessorConfig matching = ok;
      matching.lsConfig = vrprocessor::LoudspeakerConfig(ok.outputChannels);
      EXPECT_EQ(c->ValidateConfig(matching), 0u);
    }

    // Frame sizes: 960 only on 15 and 10; 1024 only on 21, 15, 18, 19 and 10 (with a phone,
    // which those take at these sizes); 512 on every type but the two phone-only ones.
    bool const takes960 = type == 15 || type == 10;
    bool const takes1024 = type == 21 || type == 15 || type == 18 || type == 19 || type == 10;
    bool const takes512 = type != 19 && type != 10;
    for (int frame : {512, 960, 1024, 256}) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      bool const takes = frame == 512 ? takes512 : frame == 960 ? takes960 : frame == 1024 && takes1024;
      ProcessorConfig f = ok;
      f.frameSize = frame;
      if (frame != 512 && takes) f.device = "phone4mic", f.inputChannels = 4;
      if (frame == 512 && takes && (type == 19 || type == 10)) f.device = "yr1";
      if (takes) {
        EXPECT_EQ(c->ValidateConfig(f), 0u);
      } else {
        EXPECT_EQ(p->Init(f), 12u);
      }
    }
    EXPECT_EQ(p->Process(), 1u);
  }
}

TEST_F(ChainRules, ChannelCountsPerType) {
  struct Case {
    int type;
    std::vector<int> inputs;   // accepted input counts (others among 1..12 give 13)
    std::vector<int> outputs;  // accepted output counts among 0..26 (others give 14)
  };
  std::vector<int> const atLeastOne = [] {
    std::vector<int> v;
    for (int n = 1; n <= 26; ++n) v.push_back(n);
    return v;
  }();
  std::vector<int> atLeastTwo(atLeastOne.begin() + 1, atLeastOne.end());
  Case const cases[] = {
      {21, {2, 3, 4, 5, 6, 8}, {1, 4, 9, 16, 25}},
      {15, {2, 3, 4, 5, 6, 8}, {2}},
      {18, {2, 3, 4, 5, 8}, atLeastTwo},
      {20, {4, 8}, atLeastOne},
      {16, {8}, {2}},
      {19, {2, 3, 4, 5, 6, 8}, atLeastOne},
      {12, {4, 8, 10}, {2}},
      {13, {4, 8, 10}, {2, 4, 8}},
      {10, {2, 3, 4, 5, 6, 8, 11}, {2}},
      {14, {4, 8, 10}, {2}},
      {24, {4, 9, 16, 25}, {2}},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type));
    auto p = Make(k.type);
    // The count rules come before the device rules, so an empty name shows them alone.
    for (int n = 1; n <= 12; ++n) {
      ProcessorConfig c = Accepted(k.type);
      c.inputChannels = n;
      bool const takes = std::find(k.inputs.begin(), k.inputs.end(), n) != k.inputs.end();
      if (!takes) {
        EXPECT_EQ(p->Init(c), 13u) << n << " inputs";
      }
    }
    for (int n = 0; n <= 26; ++n) {
      ProcessorConfig c = Accepted(k.type);
      c.outputChannels = n;
      c.device = "nosuchdevice";  // stops at the device rule when the count passes
      bool const takes = std::find(k.outputs.begin(), k.outputs.end(), n) != k.outputs.end();
      EXPECT_EQ(p->Init(c), takes ? 10u : 14u) << n << " outputs";
    }
  }
}

// Configurations that the chain's own rules accept but one of its stages refuses: Init returns
// the stage's code and leaves no stage behind. The camera-type device name "yr1ExtStereoMics"
// needs its 10 channels; MicShProcessor takes at most 8 microphones; the camera analysis takes 4,
// 8 or 10; a phone cannot run at 512 and a camera-type device not at 960 or 1024.
TEST_F(ChainRules, StageRefusalsReachTheHost) {
  struct Case {
    int type;
    ProcessorConfig config;
    unsigned int status;
  };
  std::vector<Case> cases = {
      {13, Config(512, 10, 2, "yr1ExtStereoMics"), 13u},
      {13, Config(512, 8, 4, "yr1"), 14u},  // the ambisonic analysis has two outputs only
      {13, Config(512, 8, 8, "yr1"), 14u},
      {14, Config(512, 10, 2, "yr1ExtStereoMics"), 13u},
      {12, Config(512, 8, 2, "yr1ExtStereoMics"), 13u},
      {13, Config(512, 8, 2, "yr1ExtStereoMics"), 13u},
      {14, Config(512, 8, 2, "yr1ExtStereoMics"), 13u},
      {21, Config(1024, 8, 4, "yr1"), 10u},
      {15, Config(960, 8, 2, "yr1"), 10u},
      {15, Config(1024, 8, 2, "yr1"), 10u},
      {18, Config(1024, 8, 5, "yr1"), 10u},
  };
  for (int type : {21, 15, 18}) {
    int const outputs = type == 21 ? 4 : type == 15 ? 2 : 5;
    cases.push_back({type, Config(512, 4, outputs, "phone4mic"), 10u});
    cases.push_back({type, Config(512, 3, outputs, "phone3mic"), 13u});
    for (int inputs : {2, 5, 6}) cases.push_back({type, Config(512, inputs, outputs, "phone4mic"), 13u});
  }
  for (Case const& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type) + " " + k.config.device + " " +
                 std::to_string(k.config.inputChannels) + " -> " + std::to_string(k.config.outputChannels) +
                 " at " + std::to_string(k.config.frameSize));
    auto p = Make(k.type);
    CompositeProcessor* c = AsComposite(p);
    EXPECT_EQ(p->Init(k.config), k.status);
    EXPECT_EQ(Access::Stage(*c, 0), nullptr);
    EXPECT_EQ(Access::Stage(*c, 1), nullptr);
    EXPECT_EQ(p->Process(), 1u);
    EXPECT_EQ(p->GetLatency(), 0);
    if (c->IsAnalysisProcessor()) {
      auto const* s = chaintest::ControlOf<vrprocessor::IAnalysisMetadataControl>(p.get())->GetStaticMetadata();
      EXPECT_TRUE(s == nullptr || !s->GetBinauralMode());
    }
  }
}

// The microphone-equalised camera name is accepted by the binaural analysis chain, which hands it
// to its camera analysis and an empty name to the renderer.
TEST_F(ChainRules, BinauralCameraAnalysisTakesTheEqualisedCamera) {
  auto p = Make(12);
  CompositeProcessor* c = AsComposite(p);
  ASSERT_EQ(p->Init(Config(512, 8, 2, "yr1AnalysisMicEq")), 0u);
  EXPECT_EQ(Access::Stage(*c, 0)->GetConfig().device, "yr1AnalysisMicEq");
  EXPECT_EQ(Access::Stage(*c, 1)->GetConfig().device, "");
  auto const* s = chaintest::ControlOf<vrprocessor::IAnalysisMetadataControl>(p.get())->GetStaticMetadata();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->GetBinauralMode());
  // The external-stereo name still needs its ten channels.
  EXPECT_EQ(p->Init(Config(512, 10, 2, "yr1ExtStereoMics")), 0u);
  EXPECT_EQ(p->Init(Config(512, 8, 2, "yr1ExtStereoMics")), 13u);
}

TEST_F(ChainRules, AgcModeLists) {
  for (int type : kAllTypes) {
    SCOPED_TRACE("type " + std::to_string(type));
    auto p = Make(type);
    CompositeProcessor* c = AsComposite(p);
    for (AGC_MODE m : {AGC_MODE::Off, AGC_MODE::Limiter, AGC_MODE::User, AGC_MODE::Auto}) {
      bool const listed = type != 24 || m == AGC_MODE::Off || m == AGC_MODE::Limiter;
      EXPECT_EQ(c->ValidateAgcMode(m), listed ? 0 : 1) << static_cast<int>(m);
    }
    EXPECT_EQ(c->ValidateAgcMode(static_cast<AGC_MODE>(4)), 1);
    EXPECT_EQ(c->SetAgcMode(static_cast<AGC_MODE>(4)), 1);
  }
}

TEST_F(ChainRules, InnerGainsAndOfferedControls) {
  struct Case {
    int type;
    float innerGain;
    bool listener, focus, orientation, analysisMetadata, wind;
  };
  Case const cases[] = {
      {21, 0.7f, false, false, true, false, true}, {15, 0.7f, true, true, true, false, true},
      {18, 1.0f, false, false, true, false, true}, {20, 0.7f, false, false, false, false, false},
      {16, 0.7f, true, false, true, false, false}, {19, 1.0f, false, true, false, false, true},
      {12, 1.0f, false, false, true, true, false}, {13, 1.0f, false, true, true, true, false},
      {10, 1.0f, false, true, false, true, true},  {14, 1.0f, false, true, true, true, false},
      {24, 1.0f, false, true, false, true, false},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type));
    auto p = Make(k.type);
    CompositeProcessor* c = AsComposite(p);
    SupportedConfig const& r = c->GetSupportedConfig();
    ASSERT_EQ(r.innerGains.size(), 1u);
    EXPECT_EQ(r.innerGains[0], k.innerGain);
    EXPECT_TRUE(c->SupportOutputChannelControl());
    EXPECT_TRUE(c->SupportAgcControl());
    EXPECT_FALSE(c->SupportInputChannelControl());
    EXPECT_FALSE(c->SupportInputSpatialControl());
    EXPECT_FALSE(c->SupportSynthesisMetadataControl());
    EXPECT_FALSE(c->SupportDecompositionControl());
    EXPECT_EQ(c->SupportListenerControl(), k.listener);
    EXPECT_EQ(c->SupportFocusControl(), k.focus);
    EXPECT_EQ(c->SupportSourceOrientationControl(), k.orientation);
    EXPECT_EQ(c->SupportSourceFlipControl(), k.orientation);
    EXPECT_EQ(c->SupportAnalysisMetadataControl(), k.analysisMetadata);
    EXPECT_EQ(c->SupportWindNoiseControl(), k.wind);
    EXPECT_EQ(c->SupportSourceLocalizationControl(), k.type == 10);
    EXPECT_EQ(c->SupportHpFilterControl(), k.type != 24);
    EXPECT_EQ(c->SupportCustomControl(), k.type != 24);
  }
}
