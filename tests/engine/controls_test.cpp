// The control classes: stored values, observer forwarding, range checks and index checks.
#include "controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vrprocessor;

namespace {

// Records every call and answers with fixed values.
struct Recorder : IInputControlObserver,
                  ISpatialControlObserver,
                  IHpFilterControlObserver,
                  ICustomControlObserver,
                  IWindNoiseControlObserver,
                  IWindNoiseIndicatorObserver {
  // Mutable because the const getters count their calls too.
  mutable int calls = 0;
  int answer = 0;  // status of every setter
  // Channel numbers from the setters in call order; the getters add nothing here.
  std::vector<int> channels;

  void GetChannelGain(int ch, double& g) const override {
    ++calls;
    // The channel number is part of the answer, so channel 2 gives 2.25. The value is exact in
    // float and cannot be taken for a stored default.
    g = 0.25 + ch;
  }
  void SetChannelGain(int ch, double) override {
    ++calls;
    channels.push_back(ch);
  }
  void GetChannelMute(int, bool& m) const override {
    ++calls;
    m = true;
  }
  void SetChannelMute(int ch, bool) override {
    ++calls;
    channels.push_back(ch);
  }
  int SetChannelPosition(int ch, double, double, double d) override {
    ++calls;
    channels.push_back(ch);
    lastDistance = d;
    // Returns 0 whatever `answer` holds, so a refused position in a test comes from the control
    // and not from here.
    return 0;
  }
  void GetChannelPosition(int, double& az, double& el, double& d) override {
    ++calls;
    az = 30.0;
    el = 10.0;
    d = 2.0;
  }
  void SetChannelMetadata(int ch, ChannelMetadata) override {
    ++calls;
    channels.push_back(ch);
  }
  int SetCutoff(HpFilterCutoff) override {
    ++calls;
    return answer;
  }
  void GetCutoff(HpFilterCutoff& c) const override {
    ++calls;
    // A fixed answer that ignores what was set, which shows whether a getter asks the observer or
    // reads its own stored value.
    c = HpFilterCutoff::High;
  }
  // The mode methods from here on answer without raising `calls`, so a count taken around them
  // does not change.
  int SetCustomMode(CustomControlMode) override { return answer; }
  CustomControlMode GetCustomMode() const override { return CustomControlMode::Mode2; }
  int SetIndicationMode(WindIndicationMode) override { return answer; }
  void GetIndicationMode(WindIndicationMode& m) const override { m = WindIndicationMode::On; }
  int SetProcessingMode(WindNoiseControlMode) override { return answer; }
  void GetProcessingMode(WindNoiseControlMode& m) const override { m = WindNoiseControlMode::On; }
  void Update(WindParams p) override { winds.push_back(p.level); }

  // -1 tells a setter that was never reached from one that was given the distance 0.
  double lastDistance = -1.0;
  std::vector<int> winds;
};

TEST(ChannelControls, ObserverAndIndexChecks) {
  InputControl input(4);
  Recorder r;
  // Without an observer the getters give 0 and false.
  EXPECT_EQ(input.GetChannelGain(2), 0.0f);
  input.SetChannelGain(2, 0.5f);
  EXPECT_FALSE(input.GetChannelMute(2));
  input.Attach(&r);
  EXPECT_EQ(input.GetChannelGain(2), 2.25f);  // the observer's value
  input.SetChannelGain(2, 0.5f);
  // The gain set before Attach is not passed on afterwards; the observer sees just the one call
  // made while it was attached.
  EXPECT_EQ(r.channels, std::vector<int>{2});
  EXPECT_TRUE(input.GetChannelMute(1));

  int before = r.calls;
  // Four channels are numbered 0 to 3, so 4 is the first index past the end. Getters fall back to
  // 0 and false for such an index even with an observer attached.
  for (int bad : {-1, 4, 1000}) {
    input.SetChannelGain(bad, 0.1f);
    input.SetChannelMute(bad, true);
    EXPECT_EQ(input.GetChannelGain(bad), 0.0f);
    EXPECT_FALSE(input.GetChannelMute(bad));
  }
  EXPECT_EQ(r.calls, before);  // out of range: the observer never hears of it
  input.Detach(nullptr);       // not the current observer: stays attached
  EXPECT_EQ(input.GetChannelGain(0), 0.25f);
  input.Detach(&r);
  EXPECT_EQ(input.GetChannelGain(0), 0.0f);

  // Unlike the input control, this one works without an observer and keeps its channel values
  // itself, with an overall gain that starts at 1.
  OutputControl output(2);
  EXPECT_EQ(output.GetGain(), 1.0f);
  output.SetChannelGain(1, 0.5f);
  output.SetChannelMute(0, true);
  // Writes to index 2 of 2 channels, and to -1 below, are dropped; reading those indices gives 0
  // and false, not the values just passed.
  output.SetChannelGain(2, 9.0f);
  output.SetChannelMute(-1, true);
  EXPECT_EQ(output.GetChannelGain(1), 0.5f);
  EXPECT_TRUE(output.GetChannelMute(0));
  EXPECT_EQ(output.GetChannelGain(2), 0.0f);
  EXPECT_FALSE(output.GetChannelMute(-1));
  output.SetMute(true);
  EXPECT_TRUE(output.GetMute());
}

TEST(InputSpatialControlTest, LfeChannelsDistancesAndIndices) {
  InputSpatialControl spatial(3);
  Recorder r;
  double az = 0, el = 0, d = 0;
  ChannelMetadata kind = ChannelMetadata::Lfe;
  EXPECT_EQ(spatial.SetChannelPosition(0, 10, 0, 1), 1);  // no observer
  EXPECT_EQ(spatial.GetChannelMetadata(0, kind), 1);
  spatial.Attach(&r);

  EXPECT_EQ(spatial.SetChannelPosition(0, 10.0, 5.0, 3.0), 0);
  EXPECT_EQ(r.lastDistance, 0.0);  // loudspeakers have no distance
  // The observer reports a distance of 2, which the getter replaces by 0, just as the setter did
  // with the 3 above. The azimuth comes through unchanged.
  EXPECT_EQ(spatial.GetChannelPosition(0, az, el, d), 0);
  EXPECT_EQ(az, 30.0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(spatial.SetChannelMetadata(1, ChannelMetadata::Lfe), 0);
  EXPECT_EQ(spatial.GetChannelMetadata(1, kind), 0);
  EXPECT_EQ(kind, ChannelMetadata::Lfe);
  // Once channel 1 is marked as Lfe its position can no longer be set. Reading it still succeeds,
  // but gives zeros in place of the observer's 30 and 10.
  EXPECT_EQ(spatial.SetChannelPosition(1, 10.0, 5.0, 3.0), 1);
  EXPECT_EQ(spatial.GetChannelPosition(1, az, el, d), 0);
  EXPECT_EQ(az, 0.0);
  EXPECT_EQ(el, 0.0);

  // All four methods must check the index before they turn to the observer, so the count may not
  // move in the loop.
  int before = r.calls;
  for (int bad : {-1, 3}) {
    EXPECT_EQ(spatial.SetChannelPosition(bad, 0, 0, 0), 1);
    EXPECT_EQ(spatial.GetChannelPosition(bad, az, el, d), 1);
    EXPECT_EQ(spatial.GetChannelMetadata(bad, kind), 1);
    EXPECT_EQ(spatial.SetChannelMetadata(bad, ChannelMetadata::Lfe), 1);
  }
  EXPECT_EQ(r.calls, before);
}

TEST(BeamAndFocusControls, RangesAndUncheckedRecord) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // A pointer to member lets one table drive the five setters, which share the signature
    // int(float).
    int (BeamControl::*set)(float);
    float value;
    int expected;
  };
  // The limits themselves are accepted and values just past them refused. NaN fails every ordering
  // comparison, so a check that only looked for values outside the range would let it in.
  const Case cases[] = {
      {&BeamControl::SetFocusAzi, 180.0f, 0},          {&BeamControl::SetFocusAzi, -180.0f, 0},
      {&BeamControl::SetFocusAzi, 180.5f, 1},          {&BeamControl::SetFocusAzi, nan, 1},
      {&BeamControl::SetFocusEle, 90.0f, 0},           {&BeamControl::SetFocusEle, -90.5f, 1},
      {&BeamControl::SetFocusSectorWidth, 360.0f, 0},  {&BeamControl::SetFocusSectorWidth, -1.0f, 1},
      {&BeamControl::SetFocusSectorHeight, 180.0f, 0}, {&BeamControl::SetFocusSectorHeight, 181.0f, 1},
      {&BeamControl::SetFocusGain, 5.0f, 0},           {&BeamControl::SetFocusGain, 5.01f, 1},
      {&BeamControl::SetFocusGain, 0.0f, 0},           {&BeamControl::SetFocusGain, -0.01f, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.value);
    // A new beam for each case keeps an accepted value from reaching the next comparison.
    BeamControl beam;
    FocusParams before = beam.GetFocusParams();
    EXPECT_EQ((beam.*c.set)(c.value), c.expected);
    FocusParams after = beam.GetFocusParams();
    // A refused value must leave the whole record as it was, so all five fields are compared and
    // not just the one being set.
    if (c.expected == 1) {
      EXPECT_EQ(after.azimuth, before.azimuth);
      EXPECT_EQ(after.elevation, before.elevation);
      EXPECT_EQ(after.sectorWidth, before.sectorWidth);
      EXPECT_EQ(after.sectorHeight, before.sectorHeight);
      EXPECT_EQ(after.gain, before.gain);
    }
  }

  BeamControl beam;
  float v = 0;
  ASSERT_EQ(beam.SetFocusAzi(-180.0f), 0);
  beam.GetFocusAzi(v);
  // -180 is kept as given and not wrapped to 180, although both name the same direction.
  EXPECT_EQ(v, -180.0f);
  EXPECT_EQ(beam.SetFocusMode(static_cast<FocusMode>(2)), 1);
  EXPECT_EQ(beam.SetFocusMode(FocusMode::Mode0), 0);
  EXPECT_EQ(beam.SetFocusEnable(static_cast<FocusEnable>(-1)), 1);
  // The output mode is stored without a range check, so even 7 is accepted, whereas the focus mode
  // and the enable flag refuse values outside their enumerations.
  EXPECT_EQ(beam.SetFocusOutputMode(static_cast<OutputMode>(7)), 0);
  FocusParams wild;
  wild.azimuth = 500.0f;
  wild.gain = 99.0f;
  // Setting the whole record skips the range checks: 500 and 99 go in here, though SetFocusAzi and
  // SetFocusGain would refuse them. A caller on this path has to check its values itself.
  EXPECT_EQ(beam.SetFocusParams(wild), 0);
  beam.GetFocusAzi(v);
  EXPECT_EQ(v, 500.0f);
  EXPECT_EQ(beam.GetFocusParams().gain, 99.0f);

  FocusControl focus(3);
  EXPECT_EQ(focus.GetBeamsAvailable(), 3u);
  EXPECT_NE(focus.GetBeam(2), nullptr);
  EXPECT_EQ(focus.GetBeam(3), nullptr);
  // -1 becomes the largest unsigned long, so the index check must hold for huge values too and not
  // overflow. Valid beams are 0 to 2.
  EXPECT_EQ(focus.GetBeam(static_cast<unsigned long>(-1)), nullptr);
  EXPECT_EQ(focus.SetMixingMode(static_cast<BeamMixingMode>(9)), 0);
  EXPECT_EQ(focus.GetMixingMode(), static_cast<BeamMixingMode>(9));
}

TEST(StoredControls, VbapOrientationFlipDecompositionGainEstimation) {
  VbapControl vbap;
  double s = -1;
  EXPECT_EQ(vbap.SetSmoothingFactor(1.0), 0);
  EXPECT_EQ(vbap.SetSmoothingFactor(-0.1), 1);
  EXPECT_EQ(vbap.SetSmoothingFactor(1.1), 1);
  // NaN is refused as well, and none of the three refusals disturbs the 1.0 stored first.
  EXPECT_EQ(vbap.SetSmoothingFactor(std::nan("")), 1);
  EXPECT_EQ(vbap.GetSmoothingFactor(s), 0);
  EXPECT_EQ(s, 1.0);

  ListenerControl listener;
  IOrientationControl& o = listener;
  o.SetYaw(400.0);
  o.SetRoll(-5.0);
  // Pitch starts at 1 so that the 0 read back must come from the control, where it was never set.
  // The yaw of 400 is returned without wrapping.
  double y = 0, p = 1, r = 0;
  o.GetYaw(y);
  o.GetPitch(p);
  o.GetRoll(r);
  EXPECT_EQ(y, 400.0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(r, -5.0);

  SourceFlipControl flip;
  Flip f = Flip::On;
  flip.GetFlip(f);
  EXPECT_EQ(f, Flip::Off);
  DecompositionControl decomposition;
  decomposition.SetDecompositionMode(DecompositionMode::Mode2);
  EXPECT_EQ(decomposition.GetDecompositionMode(), DecompositionMode::Mode2);

  GainEstimationControl estimation;
  // -1 shows that the getter writes its argument even before any gain was set, when the stored
  // value is 0.
  double g = -1;
  estimation.GetGain(g);
  EXPECT_EQ(g, 0.0);
  estimation.SetGain(3.5);
  estimation.GetGain(g);
  EXPECT_EQ(g, 3.5);
}

TEST(ObservedControls, ModesNeedAnObserverThatAccepts) {
  Recorder r;
  AgcControl agc;
  AGC_MODE mode = AGC_MODE::Off;
  agc.GetMode(mode);
  EXPECT_EQ(mode, AGC_MODE::Limiter);
  // Nobody is attached to accept the mode, so the setter reports 1.
  EXPECT_EQ(agc.SetMode(AGC_MODE::Auto), 1);

  HpFilterControl hp;
  HpFilterCutoff cutoff = HpFilterCutoff::Mid;
  EXPECT_EQ(hp.SetCutoff(HpFilterCutoff::Low), 1);
  hp.Attach(&r);
  EXPECT_EQ(hp.SetCutoff(HpFilterCutoff::Low), 0);
  hp.GetCutoff(cutoff);
  EXPECT_EQ(cutoff, HpFilterCutoff::High);  // the observer's answer, not the stored value
  r.answer = 1;
  // The observer's refusal is handed back as the setter's own status.
  EXPECT_EQ(hp.SetCutoff(HpFilterCutoff::Mid), 1);
  hp.Detach(&r);
  hp.GetCutoff(cutoff);
  // With the observer gone the getter gives Off, even though Low was accepted while it was
  // attached.
  EXPECT_EQ(cutoff, HpFilterCutoff::Off);

  CustomControl custom;
  EXPECT_EQ(custom.GetMode(), CustomControlMode::Mode0);
  EXPECT_EQ(custom.SetMode(CustomControlMode::Mode1), 1);
  custom.Attach(&r);
  EXPECT_EQ(custom.GetMode(), CustomControlMode::Mode2);
  EXPECT_EQ(custom.SetMode(CustomControlMode::Mode1), 1);  // the observer refuses

  WindNoiseControl wind;
  WindIndicationMode indication = WindIndicationMode::On;
  wind.GetIndicationMode(indication);
  EXPECT_EQ(indication, WindIndicationMode::Off);
  EXPECT_EQ(wind.SetProcessingMode(WindNoiseControlMode::On), 1);
  wind.SetWindIndication(WindParams{true, 40});  // nobody listens: nothing happens
  // Recorder implements both wind interfaces, and the cast picks the Attach overload. The two
  // observers are held apart: one answers for the modes, the other receives the indications.
  wind.Attach(static_cast<IWindNoiseControlObserver*>(&r));
  // The refusal set for the controls above has to be undone before an accepted mode can be tested.
  r.answer = 0;
  EXPECT_EQ(wind.SetProcessingMode(WindNoiseControlMode::On), 0);
  wind.GetIndicationMode(indication);
  EXPECT_EQ(indication, WindIndicationMode::On);
  wind.SetWindIndication(WindParams{true, 40});
  EXPECT_TRUE(r.winds.empty());  // the control observer is not the indication observer
  wind.Attach(static_cast<IWindNoiseIndicatorObserver*>(&r));
  wind.SetWindIndication(WindParams{true, 60});
  // Only the 60 arrives. The two reports of 40 went out before this observer was attached, and
  // they are not kept for later.
  EXPECT_EQ(r.winds, std::vector<int>{60});

  SourceLocalizationControl localization;
  EXPECT_EQ(localization.SetIndicationMode(SourceLocalizationIndicationMode::On), 1);
  EXPECT_EQ(localization.GetProcessingMode(), SourceLocalizationProcessingMode::Off);
  // With nobody attached the report has no receiver, and the call just has to return.
  localization.SetSourceLocalization(SourceLocalizationParams{{1, 2, 3, 4}});
}

}  // namespace
