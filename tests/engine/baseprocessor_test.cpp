// The base processor: controls and equipment built by Init, the hooks, the layout helpers, the
// enumeration maps and the control lookup.
#include <gtest/gtest.h>

#include <vector>

#include "processor_test_util.h"
#include "vrprocessor/control_factory.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::ControlFactory;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorConfig;

namespace {

using Controls = std::vector<std::pair<Control, bool>>;

// Starts from the open rules and replaces just the controls and AGC modes, so a test's outcome
// depends on those two lists.
SupportedConfig RulesWith(Controls controls, std::vector<AGC_MODE> agcModes = {}) {
  SupportedConfig r = proctest::OpenRules();
  r.controls = std::move(controls);
  r.agcModes = std::move(agcModes);
  return r;
}

// Every kind offered.
Controls AllControls() {
  Controls all;
  // Covers the Control values 0 to 16. A new kind has to be added here, in Present and in the
  // vectors of 17 flags below, which all rely on the same numbering.
  for (int k = 0; k <= 16; ++k) all.emplace_back(static_cast<Control>(k), true);
  return all;
}

// Which controls exist, as GetXControl reports them, in the order of the Control numbering.
std::vector<bool> Present(BaseProcessor const& p) {
  // The order is significant: the tests index this result with static_cast<int>(Control).
  return {p.GetInputChannelControl() != nullptr,
          p.GetOutputChannelControl() != nullptr,
          p.GetInputSpatialControl() != nullptr,
          p.GetSourceOrientationControl() != nullptr,
          p.GetSourceFlipControl() != nullptr,
          p.GetDecompositionControl() != nullptr,
          p.GetListenerControl() != nullptr,
          p.GetAgcControl() != nullptr,
          p.GetAnalysisMetadataControl() != nullptr,
          p.GetSynthesisMetadataControl() != nullptr,
          p.GetFocusControl() != nullptr,
          p.GetVbapControl() != nullptr,
          p.GetGainEstimationControl() != nullptr,
          p.GetHpFilterControl() != nullptr,
          p.GetWindNoiseControl() != nullptr,
          p.GetCustomControl() != nullptr,
          p.GetSourceLocalizationControl() != nullptr};
}

class BaseProcessorTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so its tests share one loaded fixture.
  static void SetUpTestSuite() { ASSERT_TRUE(proctest::LoadFixture()); }
};

TEST_F(BaseProcessorTest, LimiterRule) {
  struct Case {
    std::vector<AGC_MODE> modes;
    bool limiter;
  };
  // Limiter together with Off, or ProcessorSpecific by itself, builds a limiter. Limiter together
  // with User does not, so finding Limiter in the list is not enough.
  const Case cases[] = {
      {{AGC_MODE::Limiter, AGC_MODE::Off}, true},
      {{AGC_MODE::ProcessorSpecific}, true},
      {{AGC_MODE::Limiter, AGC_MODE::User}, false},
      {{AGC_MODE::Auto}, false},
      {{AGC_MODE::Off}, false},
      {{}, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.modes.size());
    proctest::TestProcessor p(RulesWith({}, c.modes));
    // The limiter exists only between Init and Uninit, so it is checked before, during and after.
    EXPECT_FALSE(p.HasLimiter());
    ASSERT_EQ(p.Init(proctest::PlanarConfig(2, 2, 256)), 0u);
    EXPECT_EQ(p.HasLimiter(), c.limiter);
    // The converter is built in each of these cases, whatever the AGC list says.
    EXPECT_TRUE(p.HasConverter());
    p.Uninit();
    EXPECT_FALSE(p.HasLimiter());
  }
}

TEST_F(BaseProcessorTest, ExactlyTheOfferedControlsAndPhoneOnlyOnes) {
  proctest::TestProcessor none(RulesWith({}));
  ASSERT_EQ(none.Init(proctest::PlanarConfig(2, 2, 256)), 0u);
  EXPECT_EQ(Present(none), std::vector<bool>(17, false));

  // Offered with flag false, or listed twice with the first entry false: not created.
  proctest::TestProcessor refused(RulesWith({{Control::InputChannel, false},
                                             {Control::Focus, false},
                                             {Control::Focus, true},
                                             {Control::Vbap, true}}));
  ASSERT_EQ(refused.Init(proctest::PlanarConfig(2, 2, 256)), 0u);
  // Focus is listed first with false and then with true, and the first entry decides. Vbap is
  // therefore the one control left.
  std::vector<bool> onlyVbap(17, false);
  onlyVbap[static_cast<int>(Control::Vbap)] = true;
  EXPECT_EQ(Present(refused), onlyVbap);

  // Wind noise and source localization also depend on the device. When it is not a phone they are
  // left out even though the rules offer them.
  std::vector<bool> allButPhone(17, true);
  allButPhone[static_cast<int>(Control::WindNoise)] = false;
  allButPhone[static_cast<int>(Control::SourceLocalization)] = false;
  struct Case {
    char const* device;
    bool phone;
  };
  for (Case c : {Case{"phone3mic", true}, Case{"yr1", false}, Case{"", false}}) {
    SCOPED_TRACE(c.device);
    proctest::TestProcessor all(RulesWith(AllControls()));
    ProcessorConfig config = proctest::PlanarConfig(3, 2, 256);
    config.device = c.device;
    ASSERT_EQ(all.Init(config), 0u);
    EXPECT_EQ(Present(all), c.phone ? std::vector<bool>(17, true) : allButPhone);
    // Reset destroys the controls, so pointers fetched earlier must not be used after it.
    all.Reset();
    EXPECT_EQ(Present(all), std::vector<bool>(17, false));
  }
}

TEST_F(BaseProcessorTest, ControlDefaultsAndSizes) {
  proctest::TestProcessor p(RulesWith(AllControls(), {AGC_MODE::Limiter, AGC_MODE::Off}));
  ASSERT_EQ(p.Init(proctest::PlanarConfig(3, 2, 256)), 0u);

  vrprocessor::IFocusControl* focus = p.GetFocusControl();
  ASSERT_EQ(focus->GetBeamsAvailable(), 1u);
  vrprocessor::FocusParams beam = focus->GetBeam(0)->GetFocusParams();
  EXPECT_EQ(beam.mode, vrprocessor::FocusMode::Mode1);
  EXPECT_EQ(beam.enable, vrprocessor::FocusEnable::On);
  EXPECT_EQ(beam.gain, 0.0f);
  EXPECT_EQ(beam.azimuth, 0.0f);
  EXPECT_EQ(beam.sectorWidth, 0.0f);
  EXPECT_EQ(focus->GetMixingMode(), vrprocessor::BeamMixingMode::Sum);
  // A beam index past the available count gives null, so callers have to check the result.
  EXPECT_EQ(focus->GetBeam(1), nullptr);

  // Channel controls are sized by the configuration.
  EXPECT_EQ(p.GetOutputChannelControl()->GetChannelGain(1), 1.0f);
  EXPECT_EQ(p.GetOutputChannelControl()->GetChannelGain(2), 0.0f);
  EXPECT_EQ(p.GetInputChannelControl()->GetGain(), 1.0f);

  // The processor observes its AGC control: modes in the list are accepted and stored.
  vrprocessor::IAgcControl* agc = p.GetAgcControl();
  // Set to a value other than the expected one, so the check below proves that GetMode wrote to
  // it.
  AGC_MODE mode = AGC_MODE::Auto;
  agc->GetMode(mode);
  EXPECT_EQ(mode, AGC_MODE::Limiter);
  // A return of 0 means accepted and 1 means refused. Off is in the processor's list and
  // ProcessorSpecific is not.
  EXPECT_EQ(agc->SetMode(AGC_MODE::Off), 0);
  EXPECT_EQ(agc->SetMode(AGC_MODE::ProcessorSpecific), 1);
  agc->GetMode(mode);
  // The refused mode must not have replaced the accepted one, so Off is still stored.
  EXPECT_EQ(mode, AGC_MODE::Off);
  EXPECT_EQ(agc->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::On), 1);
  // Preset to On, the value just refused, so reading Off shows both that the getter wrote and that
  // the refusal stored nothing.
  vrprocessor::NoiseSuppressionMode ns = vrprocessor::NoiseSuppressionMode::On;
  agc->GetNoiseSuppression(ns);
  EXPECT_EQ(ns, vrprocessor::NoiseSuppressionMode::Off);

  // The base answers its own custom control without recursing.
  EXPECT_EQ(p.GetCustomControl()->SetMode(vrprocessor::CustomControlMode::Mode1), 1);
  EXPECT_EQ(p.GetCustomControl()->GetMode(), vrprocessor::CustomControlMode::Mode0);
  EXPECT_EQ(p.SetCustomMode(vrprocessor::CustomControlMode::Mode2), 1);

  EXPECT_EQ(p.GetInnerGain(), 1.0f);
  // -1 stands for a layout without an LFE channel.
  EXPECT_EQ(p.LfeIndex(), -1);
}

TEST_F(BaseProcessorTest, ControlsCreatedBeforeAFailureStay) {
  SupportedConfig rules = RulesWith({{Control::Agc, true}, {Control::Custom, true}});
  // Two inner gains make Init fail with 1, but only after the controls have been created.
  rules.innerGains = {1.0f, 2.0f};
  proctest::TestProcessor twoGains(rules);
  EXPECT_EQ(twoGains.Init(proctest::PlanarConfig(2, 2, 256)), 1u);
  ASSERT_NE(twoGains.GetAgcControl(), nullptr);
  EXPECT_NE(twoGains.GetCustomControl(), nullptr);
  // Init did not get to attach the processor, so the control has no observer.
  EXPECT_EQ(twoGains.GetAgcControl()->SetMode(AGC_MODE::Off), 1);

  // The second constructor argument is the error code that this Init hands back, here 5. It shows
  // that a different failure leaves the same state: the control exists but refuses every mode set
  // here.
  proctest::TestProcessor failing(RulesWith({{Control::Agc, true}}), 5);
  EXPECT_EQ(failing.Init(proctest::PlanarConfig(2, 2, 256)), 5u);
  ASSERT_NE(failing.GetAgcControl(), nullptr);
  EXPECT_EQ(failing.GetAgcControl()->SetMode(AGC_MODE::Off), 1);
}

TEST(BaseProcessorHooks, AgcModeListAndMaps) {
  proctest::TestProcessor p(RulesWith({}, {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::ProcessorSpecific}));
  // SetAgcMode consults the rules given to the constructor, so it answers without Init. It returns
  // 0 for a mode in the list and 1 for any other tried here.
  EXPECT_EQ(p.SetAgcMode(AGC_MODE::ProcessorSpecific), 0);
  EXPECT_EQ(p.SetAgcMode(AGC_MODE::Auto), 1);
  proctest::TestProcessor q(RulesWith({}, {AGC_MODE::Limiter}));
  EXPECT_EQ(q.SetAgcMode(AGC_MODE::ProcessorSpecific), 1);

  struct Map {
    int in;
    int agc;
    int noise;
    int cutoff;
  };
  // Each row gives an input value and its three mapped results. Values outside the enumerations
  // (4, -1 and 99) map like 0, so an unknown setting never yields an undefined mode.
  const Map maps[] = {{0, 3, 1, 0}, {1, 2, 0, 1},  {2, 1, 1, 2}, {3, 0, 1, 3},
                      {4, 3, 1, 0}, {-1, 3, 1, 0}, {99, 3, 1, 0}};
  for (Map const& m : maps) {
    SCOPED_TRACE(m.in);
    EXPECT_EQ(MapAgcMode(static_cast<AGC_MODE>(m.in)), m.agc);
    EXPECT_EQ(MapNoiseSuppressionMode(static_cast<vrprocessor::NoiseSuppressionMode>(m.in)), m.noise);
    EXPECT_EQ(MapHpFilterCutoff(static_cast<vrprocessor::HpFilterCutoff>(m.in)), m.cutoff);
    // The same input goes through both overloads, one per cutoff enumeration, which must agree.
    EXPECT_EQ(MapHpFilterCutoff(static_cast<HpFilterCutoffMode>(m.in)), m.cutoff);
  }
}

TEST(BaseProcessorHooks, AddTracesOnlyReachesBaseProcessors) {
  // Records the pointer it receives, to show that the free function AddTraces reaches the virtual
  // method of a base processor.
  struct Traced : proctest::TestProcessor {
    Traced() : proctest::TestProcessor(proctest::OpenRules()) {}
    void AddTraces(FIO_TRACE* t) override { seen = t; }
    FIO_TRACE* seen = nullptr;
  } traced;
  // The pointer serves only as an identity to compare. It does not point to a real FIO_TRACE and
  // must not be dereferenced.
  auto* token = reinterpret_cast<FIO_TRACE*>(&traced);
  AddTraces(&traced, token);
  EXPECT_EQ(traced.seen, token);

  // Implements the public interface without deriving from BaseProcessor. AddTraces has to
  // recognize that and leave the object alone, because there is no AddTraces method on it to call.
  struct Foreign : vrprocessor::IProcessor {
    unsigned int Init(ProcessorConfig const&) override { return 0; }
    void Uninit() override {}
    ProcessorConfig const& GetConfig() const override { return config; }
    void SetInputBuffer(float const* const*) override {}
    void SetInputBuffer(SplitComplexArray&) override {}
    void SetOutputBuffer(float* const*) override {}
    void SetOutputBuffer(SplitComplexArray&) override {}
    unsigned int Process() override { return 0; }
    int GetLatency() const override { return 0; }
    ProcessorConfig config;
  } foreign;
  AddTraces(&foreign, token);  // ignored
  AddTraces(nullptr, token);   // ignored
}

TEST(BaseProcessorLayouts, LfeIndexInternalLayoutAndOutputBuffers) {
  proctest::TestProcessor p(proctest::OpenRules());
  ASSERT_EQ(p.Init(proctest::PlanarConfig(2, 6, 256)), 0u);

  LoudspeakerConfig layout(6);
  ASSERT_EQ(layout.SetChannelMetadata(1, ChannelMetadata::Lfe), 0);
  ASSERT_EQ(layout.SetChannelMetadata(3, ChannelMetadata::Lfe), 0);
  int lfeCount = 0;
  p.SetLFEIndex(lfeCount, layout);
  // Both LFE entries are counted, but the processor keeps one index, that of the last: 3 and not
  // 1.
  EXPECT_EQ(lfeCount, 2);
  EXPECT_EQ(p.LfeIndex(), 3);

  // Without its LFE channels the layout keeps the loudspeaker directions in order.
  LoudspeakerConfig inner;
  int count = 0;
  p.SetLsConfigWithoutLFE(inner, count, layout, lfeCount);
  ASSERT_EQ(count, 4);
  ASSERT_EQ(inner.ChannelCount(), 4);
  // Entries 1 and 3 are the LFE channels, so inner position 1 corresponds to layout position 2,
  // and inner position 2 to layout position 4.
  const int kept[] = {0, 2, 4, 5};
  for (int i = 0; i < 4; ++i) {
    double az = 0, el = 0, refAz = 0, refEl = 0;
    inner.GetLoudspeakerPosition(i, az, el);
    layout.GetLoudspeakerPosition(kept[i], refAz, refEl);
    EXPECT_NEAR(az, refAz, 1e-9);
    EXPECT_NEAR(el, refEl, 1e-9);
  }

  ProcessorConfig withLayout = proctest::PlanarConfig(2, 6, 256);
  withLayout.lsConfig = layout;
  // Clears the index found earlier, so the 3 checked below must come from the call that follows.
  p.SetLfeIndexValue(-1);
  p.SetLFEIndexAndFormInternalLSConfig(inner, withLayout);
  EXPECT_EQ(inner.ChannelCount(), 4);
  EXPECT_EQ(p.LfeIndex(), 3);

  p.SetLfeIndexValue(-1);
  p.SetLFEIndexAndFormInternalLSConfig(inner, proctest::PlanarConfig(2, 5, 256));
  // With no LFE in the configuration, the internal layout is the default one for five channels and
  // the index stays at -1.
  EXPECT_TRUE(inner == LoudspeakerConfig(5));
  EXPECT_EQ(p.LfeIndex(), -1);

  float buffers[5][4] = {};
  float* channels[5] = {buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]};
  // The scratch channel is sized before routing, because the expected list holds a pointer to it.
  p.SizeLfeBuffer(256);
  p.SetLfeIndexValue(3);
  // Six outputs are served by five rendered signals. Output 3 takes the scratch channel and the
  // later ones move up by one, so output 4 gets channels[3].
  std::vector<float*> out = p.SetLsOutputBuffers(channels, 6);
  std::vector<float*> expected = {channels[0],    channels[1], channels[2],
                                  p.LfeChannel(), channels[3], channels[4]};
  EXPECT_EQ(out, expected);
  p.SetLfeIndexValue(-1);
  // Without an LFE the signals pass straight through in their own order.
  EXPECT_EQ(p.SetLsOutputBuffers(channels, 5), std::vector<float*>(channels, channels + 5));

  p.Reset();
  // Reset also drops the scratch buffer, so pointers returned by SetLsOutputBuffers may no longer
  // refer to it.
  EXPECT_EQ(p.LfeChannels(), 0u);
}

TEST(BaseProcessorLayouts, EntriesThatAreNoLoudspeakerLeaveTheRoutingAndGetTheSilentChannel) {
  // {30 positioned source, -30, 0, LFE, 110, -120}: four loudspeakers; the source entry and the
  // LFE take the silent scratch channel, every loudspeaker entry its own signal in order.
  double const az[6] = {30.0, -30.0, 0.0, 0.0, 110.0, -120.0};
  LoudspeakerConfig layout(6);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(layout.SetLoudspeakerPosition(i, az[i], 0.0), 0);
  // Marked as a source, this entry has a position but is not a loudspeaker, so it must not reach
  // the internal layout.
  ASSERT_EQ(layout.SetChannelMetadata(0, ChannelMetadata::Object), 0);
  ASSERT_EQ(layout.SetChannelMetadata(3, ChannelMetadata::Lfe), 0);
  ProcessorConfig c = proctest::PlanarConfig(2, 6, 256);
  c.lsConfig = layout;
  proctest::TestProcessor p(proctest::OpenRules());
  ASSERT_EQ(p.Init(c), 0u);

  LoudspeakerConfig inner;
  int count = 0;
  // The argument 1 counts just the LFE. The result is still 4 and not 5, because the source entry
  // is taken out as well.
  p.SetLsConfigWithoutLFE(inner, count, layout, 1);
  EXPECT_EQ(count, 4);
  p.SetLFEIndexAndFormInternalLSConfig(inner, c);
  ASSERT_EQ(inner.ChannelCount(), 4);
  // The index refers to the full six-entry layout, not to the internal one, where entry 3 is a
  // loudspeaker.
  EXPECT_EQ(p.LfeIndex(), 3);
  double const kept[4] = {-30.0, 0.0, 110.0, -120.0};
  for (int i = 0; i < 4; ++i) {
    double a = 0, e = 0;
    inner.GetLoudspeakerPosition(i, a, e);
    EXPECT_NEAR(a, kept[i], 1e-5) << i;
  }

  float buffers[4][4] = {};
  float* channels[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
  p.SizeLfeBuffer(256);
  // Outputs 0 and 3 share one scratch pointer, and the four rendered signals fill the remaining
  // outputs in order.
  std::vector<float*> const expected = {p.LfeChannel(), channels[0], channels[1],
                                        p.LfeChannel(), channels[2], channels[3]};
  EXPECT_EQ(p.SetLsOutputBuffers(channels, 6), expected);

  // Without an LFE the source entry is taken out all the same.
  LoudspeakerConfig noLfe(5);
  // Skips index 3, the LFE of the first layout, so the five positions are 30, -30, 0, 110 and
  // -120.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(noLfe.SetLoudspeakerPosition(i, az[i < 3 ? i : i + 1], 0.0), 0);
  ASSERT_EQ(noLfe.SetChannelMetadata(0, ChannelMetadata::Object), 0);
  c.lsConfig = noLfe;
  // The channel count has to match the new layout before Init runs again on the same processor.
  c.outputChannels = 5;
  ASSERT_EQ(p.Init(c), 0u);
  p.SetLFEIndexAndFormInternalLSConfig(inner, c);
  EXPECT_EQ(inner.ChannelCount(), 4);
  // The index 3 left from the first layout must be gone, or output 3 would lose its loudspeaker
  // signal.
  EXPECT_EQ(p.LfeIndex(), -1);
  p.SizeLfeBuffer(256);
  // Silencing the source entry does not depend on an LFE being present: four signals are spread
  // over five outputs and output 0 gets the scratch channel.
  std::vector<float*> const routed = {p.LfeChannel(), channels[0], channels[1], channels[2], channels[3]};
  EXPECT_EQ(p.SetLsOutputBuffers(channels, 5), routed);
}

TEST(ControlLookup, ThroughTheProcessorInterface) {
  proctest::TestProcessor plain(RulesWith({{Control::Agc, true}}));
  // The lookup is made through the interface pointer a host would hold, not through the concrete
  // type.
  vrprocessor::IProcessor* asHost = &plain;
  EXPECT_FALSE((ControlFactory::SupportControl<vrprocessor::IFocusControl>(asHost)));
  EXPECT_EQ((ControlFactory::GetControl<vrprocessor::IFocusControl>(asHost)), nullptr);

  proctest::TestProcessor focused(RulesWith({{Control::Focus, true}, {Control::Agc, true}}));
  asHost = &focused;
  // Support follows from the rules and is known before Init, but the control itself is created by
  // Init. A supported control can therefore still be null at this point.
  EXPECT_TRUE((ControlFactory::SupportControl<vrprocessor::IFocusControl>(asHost)));
  EXPECT_EQ((ControlFactory::GetControl<vrprocessor::IFocusControl>(asHost)), nullptr);
  ASSERT_EQ(focused.Init(proctest::PlanarConfig(1, 1, 256)), 0u);
  // The lookup returns the processor's own control object, so settings made through either pointer
  // reach the same one.
  EXPECT_EQ((ControlFactory::GetControl<vrprocessor::IFocusControl>(asHost)), focused.GetFocusControl());
  EXPECT_NE((ControlFactory::GetControl<vrprocessor::IAgcControl>(asHost)), nullptr);
  EXPECT_EQ((ControlFactory::GetControl<vrprocessor::IVbapControl>(asHost)), nullptr);

  // A null processor is a valid argument: nothing is supported and no control is returned.
  vrprocessor::IProcessor const* null = nullptr;
  EXPECT_FALSE((ControlFactory::SupportControl<vrprocessor::IFocusControl>(null)));
  EXPECT_EQ((ControlFactory::GetControl<vrprocessor::IAgcControl>(null)), nullptr);
}

}  // namespace
