// The codec control adapters and the dispatcher over the engine's own control classes, with
// small observers that accept or refuse; the recorded event lines of the dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "control.h"
#include "controlobservers.h"
#include "controls.h"
#include "ctrltext_support.h"
#include "vekaudiocodec/codec_types.h"

namespace {

using namespace vekaudiocodec;
using vraudio::SpatialCodecControl;
// NaN makes every ordinary comparison false, so it slips through a range check written as two
// rejections. The focus test expects it refused, the orientation test expects it passed through.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Accepts or refuses every change and keeps what it accepted.
struct FakeObserver : IAgcControlObserver, IHpFilterControlObserver, IWindNoiseControlObserver,
                      ICustomControlObserver {
  // Tests flip this in the middle of a run to turn the same set from accepted to refused.
  bool accept = true;
  vrprocessor::NoiseSuppressionMode ns = vrprocessor::NoiseSuppressionMode::Off;
  vrprocessor::HpFilterCutoff cutoff = vrprocessor::HpFilterCutoff::Off;
  vrprocessor::WindNoiseControlMode wnr = vrprocessor::WindNoiseControlMode::Off;
  vrprocessor::CustomControlMode custom = vrprocessor::CustomControlMode::Mode0;
  // Counts refused calls as well, so a test can tell that noise suppression was not asked at all
  // from a call that was turned down.
  int nsCalls = 0;
  // Zero means accepted; any set that answers 1 must leave the kept values as they were.
  int answer() const { return accept ? 0 : 1; }
  // The mode is not kept here, because the tests read it back from AgcControl.
  int SetAgcMode(vrprocessor::AGC_MODE) override { return answer(); }
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode m) override {
    ++nsCalls;
    if (accept) ns = m;
    return answer();
  }
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& m) override { m = ns; }
  int SetCutoff(vrprocessor::HpFilterCutoff c) override {
    if (accept) cutoff = c;
    return answer();
  }
  void GetCutoff(vrprocessor::HpFilterCutoff& c) const override { c = cutoff; }
  int SetIndicationMode(vrprocessor::WindIndicationMode) override { return answer(); }
  // No test sets a wind indication mode that it reads back, so a fixed answer is enough.
  void GetIndicationMode(vrprocessor::WindIndicationMode& m) const override { m = vrprocessor::WindIndicationMode::Off; }
  int SetProcessingMode(vrprocessor::WindNoiseControlMode m) override {
    if (accept) wnr = m;
    return answer();
  }
  void GetProcessingMode(vrprocessor::WindNoiseControlMode& m) const override { m = wnr; }
  int SetCustomMode(vrprocessor::CustomControlMode m) override {
    if (accept) custom = m;
    return answer();
  }
  vrprocessor::CustomControlMode GetCustomMode() const override { return custom; }
};

// Every engine control of a processor, with the fake observer attached.
struct Rig {
  // With the default null writer nothing is recorded. The observer is attached in the body, when
  // all controls have been built.
  explicit Rig(int beams = 3, vekaudioencoder::ParamWriter* writer = nullptr)
      : focus(beams),
        output(2),
        control(&agc, &output, &listener, &focus, &flip, &orientation, &hpf, &wnr, &custom, writer) {
    agc.Attach(&obs);
    hpf.Attach(&obs);
    wnr.Attach(&obs);
    custom.Attach(&obs);
  }
  // Members are built in this order, whatever the initialiser list says, and destroyed in reverse.
  // The observer therefore outlives the controls attached to it.
  FakeObserver obs;
  AgcControl agc;
  FocusControl focus;
  OutputControl output;
  ListenerControl listener;
  SourceFlipControl flip;
  SourceOrientationControl orientation;
  HpFilterControl hpf;
  WindNoiseControl wnr;
  CustomControl custom;
  // Stays last because it is constructed from the addresses of the controls above.
  SpatialCodecControl control;
};

TEST(CodecControlAdapters, ValueCodeControllersMapEveryCodeBothWays) {
  struct Case {
    CodecControllerID id;
    uint32_t code;
  };
  // The last row of each controller decides the engine value checked after the loop: automatic
  // gain, high cutoff and original flip. Reordering the rows changes those expectations.
  const std::vector<Case> cases = {
      {kControllerAgc, kValueAgcOff},          {kControllerAgc, kValueAgcLimiter},
      {kControllerAgc, kValueAgcUser},         {kControllerAgc, kValueAgcAuto},
      {kControllerHpFilter, kValueHpFilterOff}, {kControllerHpFilter, kValueHpFilterLow},
      {kControllerHpFilter, kValueHpFilterMid}, {kControllerHpFilter, kValueHpFilterHigh},
      {kControllerSourceFlip, kValueFlipInverted}, {kControllerSourceFlip, kValueFlipOriginal},
  };
  Rig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(rig.control.setState(c.id, c.code), 0);
    // Reading back through the dispatcher covers both directions of the mapping, code to engine
    // value and engine value to code.
    unsigned int read = 0;
    EXPECT_EQ(rig.control.getState(c.id, read), 0);
    EXPECT_EQ(read, c.code);
  }
  // The engine values behind the codes.
  vrprocessor::AGC_MODE mode;
  // Asking the engine directly rules out two mapping mistakes that cancel each other in the round
  // trip.
  rig.agc.GetMode(mode);
  EXPECT_EQ(mode, vrprocessor::AGC_MODE::Auto);
  vrprocessor::Flip flip;
  rig.flip.GetFlip(flip);
  EXPECT_EQ(flip, vrprocessor::Flip::Off);
  EXPECT_EQ(rig.obs.cutoff, vrprocessor::HpFilterCutoff::High);

  // Keyed codes.
  struct KeyCase {
    CodecControllerID id;
    uint32_t key;
    uint32_t code;
  };
  // The order matters here as well: custom mode ends on mode 1 and wind control on off, which the
  // checks on the observer expect.
  for (const KeyCase& c : std::vector<KeyCase>{{kControllerWnr, kStateWnrToggle, kValueWnrOn},
                                               {kControllerWnr, kStateWnrToggle, kValueWnrOff},
                                               {kControllerCustom, kStateCustomMode, kValueCustomMode2},
                                               {kControllerCustom, kStateCustomMode, kValueCustomMode0},
                                               {kControllerCustom, kStateCustomMode, kValueCustomMode1},
                                               {kControllerFocus, kStateFocusMode, kValueFocusOff},
                                               {kControllerFocus, kStateFocusMode, kValueFocusOn},
                                               {kControllerChannel, kStateChannelMute, kValueChannelMuted},
                                               {kControllerChannel, kStateChannelMute, kValueChannelUnmuted}}) {
    SCOPED_TRACE(c.code);
    // The codes are unsigned, while the keyed overloads take an int or a double. Without the cast
    // the call would be ambiguous.
    EXPECT_EQ(rig.control.setState(c.id, c.key, static_cast<int>(c.code)), 0);
    int read = 0;
    EXPECT_EQ(rig.control.getState(c.id, c.key, read), 0);
    EXPECT_EQ(static_cast<uint32_t>(read), c.code);
  }
  EXPECT_EQ(rig.obs.custom, vrprocessor::CustomControlMode::Mode1);
  EXPECT_EQ(rig.obs.wnr, vrprocessor::WindNoiseControlMode::Off);
}

TEST(CodecControlAdapters, RefusalsAndWrongCodes) {
  Rig rig;
  // AGC: an accepted mode switches noise suppression; a refused one leaves it alone.
  EXPECT_EQ(rig.control.setState(kControllerAgc, kValueAgcUser), 0);
  EXPECT_EQ(rig.obs.ns, vrprocessor::NoiseSuppressionMode::On);
  EXPECT_EQ(rig.control.setState(kControllerAgc, kValueAgcLimiter), 0);
  EXPECT_EQ(rig.obs.ns, vrprocessor::NoiseSuppressionMode::Off);
  rig.obs.accept = false;
  // The count is taken after the observer starts refusing. An unchanged count shows that a refused
  // gain mode ends the set before noise suppression is asked.
  const int calls = rig.obs.nsCalls;
  EXPECT_EQ(rig.control.setState(kControllerAgc, kValueAgcAuto), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(rig.obs.nsCalls, calls);
  EXPECT_EQ(rig.control.setState(kControllerHpFilter, kValueHpFilterLow), kCodecErrorInvalidKeyOrValue);
  // Still the initial value, since nothing was accepted.
  EXPECT_EQ(rig.obs.cutoff, vrprocessor::HpFilterCutoff::Off);
  EXPECT_EQ(rig.control.setState(kControllerWnr, kStateWnrToggle, static_cast<int>(kValueWnrOn)),
            kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(rig.control.setState(kControllerCustom, kStateCustomMode, static_cast<int>(kValueCustomMode1)),
            kCodecErrorInvalidKeyOrValue);
  // Accepting again makes sure that the refusals below come from the adapters and not from the
  // observer.
  rig.obs.accept = true;

  // Codes without entry and wrong keys.
  EXPECT_EQ(rig.control.setState(kControllerAgc, kValueHpFilterLow), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(rig.control.setState(kControllerSourceFlip, kValueAgcAuto), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelMute, 1), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(rig.control.setState(kControllerWnr, kStateCustomMode, static_cast<int>(kValueWnrOn)),
            kCodecErrorInvalidKeyOrValue);
  // The marker value 77 shows whether a failed read writes its out-parameter. The wind and focus
  // adapters set it to 0, so callers cannot count on their old value surviving.
  int out = 77;
  EXPECT_EQ(rig.control.getState(kControllerWnr, kStateCustomMode, out), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(out, 0);
  out = 77;
  EXPECT_EQ(rig.control.getState(kControllerFocus, fourcc("xxxx"), out), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(out, 0);
  out = 77;
  EXPECT_EQ(rig.control.getState(kControllerChannel, fourcc("xxxx"), out), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(out, 77);  // the channel adapter leaves it alone

  // An engine value without entry: -14 and the out-parameter unchanged.
  FakeObserver refuseNothing;
  // The processor-specific mode can be set in the engine but has no code of its own, so the read
  // has nothing to translate it to.
  rig.agc.Attach(&refuseNothing);
  ASSERT_EQ(rig.agc.SetMode(vrprocessor::AGC_MODE::ProcessorSpecific), 0);
  unsigned int code = 123;
  EXPECT_EQ(rig.control.getState(kControllerAgc, code), kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(code, 123u);

  // Orientation adapters: a wrong key is -13; values pass unchanged.
  for (CodecControllerID id : {kControllerListener, kControllerSourceOrientation}) {
    EXPECT_EQ(rig.control.setState(id, fourcc("oria"), 1.0), kCodecErrorStateNotSupported);
    // Unlike the focus adapter, these two check no range: an angle beyond a full turn and even NaN
    // are stored and read back as given.
    EXPECT_EQ(rig.control.setState(id, kStateOrientationYaw, 1234.5), 0);
    EXPECT_EQ(rig.control.setState(id, kStateOrientationPitch, -7.25), 0);
    EXPECT_EQ(rig.control.setState(id, kStateOrientationRoll, kNan), 0);
    double yaw = 0, pitch = 0, roll = 0;
    EXPECT_EQ(rig.control.getState(id, kStateOrientationYaw, yaw), 0);
    EXPECT_EQ(rig.control.getState(id, kStateOrientationPitch, pitch), 0);
    EXPECT_EQ(rig.control.getState(id, kStateOrientationRoll, roll), 0);
    EXPECT_EQ(yaw, 1234.5);
    EXPECT_EQ(pitch, -7.25);
    EXPECT_TRUE(std::isnan(roll));
  }
  double y = 0;
  // Reading the engine object shows that the value went through to it and is not merely held by
  // the adapter.
  rig.orientation.GetYaw(y);
  EXPECT_EQ(y, 1234.5);

  // Overloads no adapter serves.
  for (CodecControllerID id : {kControllerAgc, kControllerChannel, kControllerListener, kControllerFocus,
                               kControllerSourceFlip, kControllerSourceOrientation, kControllerHpFilter,
                               kControllerWnr, kControllerCustom}) {
    // A plain real without a key selects an overload that none of the nine adapters implements, so
    // the refusal is the same for all.
    EXPECT_EQ(rig.control.setState(id, 1.0), kCodecErrorStateNotSupported) << id;
  }
}

TEST(CodecControlAdapters, FocusBeamsAndRanges) {
  // One beam and three beams run the same checks, so the calls without a beam index must work on
  // beam 0 in both set-ups.
  for (int beams : {1, 3}) {
    SCOPED_TRACE(beams);
    Rig rig(beams);
    int count = 0;
    EXPECT_EQ(rig.control.getState(kControllerFocus, kStateFocusBeamCount, count), 0);
    EXPECT_EQ(count, beams);
    struct Case {
      uint32_t key;
      double value;
      AudioCodecError result;
    };
    // Accepted values come before refused ones on the same key. Azimuth is set to 30 and then
    // tried with huge values, NaN and 200, so finding 30 afterwards shows that a refused set
    // changes nothing. For gain the limit itself, 5.0, is accepted and 5.01 is not.
    const std::vector<Case> cases = {
        {kStateFocusGain, 5.0, 0},       {kStateFocusGain, 5.01, kCodecErrorInvalidKeyOrValue},
        {kStateFocusAzimuth, 30.0, 0},   {kStateFocusAzimuth, 1e300, kCodecErrorInvalidKeyOrValue},
        {kStateFocusAzimuth, kNan, kCodecErrorInvalidKeyOrValue},
        {kStateFocusAzimuth, -1e300, kCodecErrorInvalidKeyOrValue},
        {kStateFocusElevation, -90.0, 0}, {kStateFocusSectorWidth, 360.0, 0}, {kStateFocusSectorHeight, 12.5, 0},
        {kStateFocusAzimuth, 200.0, kCodecErrorInvalidKeyOrValue},
        {fourcc("xxxx"), 1.0, kCodecErrorInvalidKeyOrValue},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(rig.control.setState(kControllerFocus, c.key, c.value), c.result) << c.key << " " << c.value;
    }
    // Read from the engine's beam 0, the target of a set without a beam index.
    vrprocessor::FocusParams p = rig.focus.GetBeam(0)->GetFocusParams();
    EXPECT_EQ(p.gain, 5.0f);
    EXPECT_EQ(p.azimuth, 30.0f);
    EXPECT_EQ(p.elevation, -90.0f);
    EXPECT_EQ(p.sectorWidth, 360.0f);
    double azimuth = 0;
    EXPECT_EQ(rig.control.getState(kControllerFocus, kStateFocusAzimuth, azimuth), 0);
    EXPECT_EQ(azimuth, 30.0);
    EXPECT_EQ(rig.control.setState(kControllerFocus, kStateFocusMode, static_cast<int>(kValueFocusOff)), 0);
    EXPECT_EQ(rig.focus.GetBeam(0)->GetFocusParams().enable, vrprocessor::FocusEnable::Off);

    // The last beam is reachable; beams past it are refused before any engine call.
    const unsigned last = static_cast<unsigned>(beams - 1);
    EXPECT_EQ(rig.control.setState(kControllerFocus, last, kStateFocusGain, 2.5), 0);
    double gain = 0;
    EXPECT_EQ(rig.control.getState(kControllerFocus, last, kStateFocusGain, gain), 0);
    EXPECT_EQ(gain, 2.5);
    // Beam 3 is the first index past a three-beam engine. 0xFFFFFFFF would turn into -1 as a
    // signed index, so a check for the upper end alone, made after such a conversion, would let it
    // pass.
    for (unsigned beam : {3u, 0xFFFFFFFFu}) {
      EXPECT_EQ(rig.control.setState(kControllerFocus, beam, kStateFocusAzimuth, 10.0), kCodecErrorInvalidKeyOrValue);
      EXPECT_EQ(rig.control.setState(kControllerFocus, beam, kStateFocusMode, static_cast<int>(kValueFocusOn)),
                kCodecErrorInvalidKeyOrValue);
      double d = 5;
      int i = 5;
      EXPECT_EQ(rig.control.getState(kControllerFocus, beam, kStateFocusAzimuth, d), kCodecErrorInvalidKeyOrValue);
      EXPECT_EQ(rig.control.getState(kControllerFocus, beam, kStateFocusMode, i), kCodecErrorInvalidKeyOrValue);
      // A refused read clears the out-parameters from 5 to 0, unlike the channel adapter.
      EXPECT_EQ(d, 0.0);
      EXPECT_EQ(i, 0);
    }
  }
}

TEST(CodecControlAdapters, ChannelIndicesStayInsideTheEngine) {
  Rig rig;  // two output channels
  // Without an index the gain applies to the whole output, not to channel 0, which still has its
  // own gain of 1.0 at the end.
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelGain, 0.5), 0);
  EXPECT_EQ(rig.output.GetGain(), 0.5f);
  // The key comes before the channel index here, whereas focus calls put the beam before the key.
  // Both are plain integers, so the compiler does not catch a swap.
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelGain, 1, 0.25), 0);
  EXPECT_EQ(rig.output.GetChannelGain(1), 0.25f);
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelGain, 1e300), 0);  // narrowed to infinity
  EXPECT_TRUE(std::isinf(rig.output.GetGain()));
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelMute, static_cast<int>(kValueChannelMuted)), 0);
  EXPECT_TRUE(rig.output.GetMute());
  // Channel 7 goes to the engine, which ignores it: still 0. 0x80000000 does not fit an int.
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelGain, 7, 3.0), 0);
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelMute, 7, static_cast<int>(kValueChannelMuted)), 0);
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelGain, 0x80000000u, 3.0),
            kCodecErrorInvalidKeyOrValue);
  EXPECT_EQ(rig.control.setState(kControllerChannel, kStateChannelMute, 0x80000000u,
                                 static_cast<int>(kValueChannelMuted)),
            kCodecErrorInvalidKeyOrValue);
  // Neither channel was changed by the out-of-range sets: channel 0 keeps its default gain and
  // channel 1 the 0.25 from above.
  EXPECT_EQ(rig.output.GetChannelGain(0), 1.0f);
  EXPECT_EQ(rig.output.GetChannelGain(1), 0.25f);
  EXPECT_FALSE(rig.output.GetChannelMute(0));
  double gain = 9;
  // Reading a channel that does not exist succeeds too and overwrites the 9 with 0.
  EXPECT_EQ(rig.control.getState(kControllerChannel, kStateChannelGain, 7, gain), 0);
  EXPECT_EQ(gain, 0.0);
  int mute = 9;
  EXPECT_EQ(rig.control.getState(kControllerChannel, kStateChannelMute, 0x80000000u, mute),
            kCodecErrorInvalidKeyOrValue);
  // An index that is refused before the engine is reached leaves the out-parameter alone.
  EXPECT_EQ(mute, 9);
}

// The line each successful set queues, stamped with the writer's frame counter.
TEST(CodecControlDispatcher, RecordsEachSetAsOneLine) {
  ctrltext::RecordingObserver observer;
  vekaudioencoder::ParamWriter writer;
  writer.observer = &observer;
  // A fixed, non-zero frame number makes the stamp in the expected lines recognisable.
  writer.frameCounter = 42;
  Rig rig(3, &writer);
  struct Case {
    const char* what;
    std::function<AudioCodecError(SpatialCodecControl&)> set;
    const char* line;  // null: nothing recorded
  };
  // Lines show names for keys and codes and six decimals for reals. A set on beam 0 is recorded
  // exactly like one without a beam index, while sets on other beams or on a single channel are
  // not recorded, nor are controls without a name row.
  const std::vector<Case> cases = {
      {"value code", [](SpatialCodecControl& c) { return c.setState(kControllerAgc, kValueAgcAuto); },
       "frame: 42 event: kAgcAutoMode\n"},
      {"key and real", [](SpatialCodecControl& c) { return c.setState(kControllerFocus, kStateFocusAzimuth, -90.0); },
       "frame: 42 event: kFocusAzimuth value: -90.000000\n"},
      {"key and int",
       [](SpatialCodecControl& c) { return c.setState(kControllerFocus, kStateFocusMode, int(kValueFocusOn)); },
       "frame: 42 event: kFocusMode value: kFocusOnMode\n"},
      {"beam 0 real",
       [](SpatialCodecControl& c) { return c.setState(kControllerFocus, 0u, kStateFocusAzimuth, 30.0); },
       "frame: 42 event: kFocusAzimuth value: 30.000000\n"},
      {"beam 0 int",
       [](SpatialCodecControl& c) { return c.setState(kControllerFocus, 0u, kStateFocusMode, int(kValueFocusOff)); },
       "frame: 42 event: kFocusMode value: kFocusOffMode\n"},
      {"beam 1 real", [](SpatialCodecControl& c) { return c.setState(kControllerFocus, 1u, kStateFocusGain, 1.0); },
       nullptr},
      {"refused", [](SpatialCodecControl& c) { return c.setState(kControllerFocus, kStateFocusAzimuth, 200.0); },
       nullptr},
      {"channel gain", [](SpatialCodecControl& c) { return c.setState(kControllerChannel, kStateChannelGain, 0.5); },
       "frame: 42 event: kChannelGain value: 0.500000\n"},
      {"channel index",
       [](SpatialCodecControl& c) { return c.setState(kControllerChannel, kStateChannelGain, 1u, 0.5); }, nullptr},
      {"wind", [](SpatialCodecControl& c) { return c.setState(kControllerWnr, kStateWnrToggle, int(kValueWnrOn)); },
       "frame: 42 event: kWnrToggle value: kWnrOnValue\n"},
      {"custom, no row",
       [](SpatialCodecControl& c) { return c.setState(kControllerCustom, kStateCustomMode, int(kValueCustomMode1)); },
       nullptr},
      {"orientation, no row",
       [](SpatialCodecControl& c) { return c.setState(kControllerSourceOrientation, kStateOrientationPitch, 3.0); },
       nullptr},
      {"hp filter", [](SpatialCodecControl& c) { return c.setState(kControllerHpFilter, kValueHpFilterMid); },
       "frame: 42 event: kHpFilterCutoffMidMode\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the queue before each row lets the checks demand exactly one line, or none.
    writer.pendingLines.clear();
    const AudioCodecError result = c.set(rig.control);
    if (c.line == nullptr) {
      // The result is not checked here, because these rows mix refused sets with sets that succeed
      // but are not recorded.
      EXPECT_TRUE(writer.pendingLines.empty());
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(writer.pendingLines.size(), 1u);
      EXPECT_EQ(writer.pendingLines[0], c.line);
    }
  }
  // Beam 1 was changed, just not recorded.
  float gain = 0;
  rig.focus.GetBeam(1)->GetFocusGain(gain);
  EXPECT_EQ(gain, 1.0f);

  // Without observer nothing is recorded and the counter does not move.
  writer.observer = nullptr;
  writer.pendingLines.clear();
  EXPECT_EQ(rig.control.setState(kControllerAgc, kValueAgcOff), 0);
  EXPECT_TRUE(writer.pendingLines.empty());
  // With nothing to write the call still reports success, and the counter stays at 42.
  EXPECT_TRUE(writer.writeDynamicEvents());
  EXPECT_EQ(writer.frameCounter, 42u);
}

TEST(CodecControlDispatcher, RunningLocksHighPassAndMissingControllers) {
  Rig rig;
  // The cutoff is set before the lock, so the read below can tell the kept low value from both the
  // initial off and the refused high.
  EXPECT_EQ(rig.control.setState(kControllerHpFilter, kValueHpFilterLow), 0);
  rig.control.setRunning(true);
  EXPECT_EQ(rig.control.setState(kControllerHpFilter, kValueHpFilterHigh), kCodecErrorInvalidKeyOrValue);
  unsigned int code = 0;
  // Only changes are locked while running; reading the cutoff still works.
  EXPECT_EQ(rig.control.getState(kControllerHpFilter, code), 0);
  EXPECT_EQ(code, kValueHpFilterLow);
  EXPECT_EQ(rig.control.setState(kControllerAgc, kValueAgcAuto), 0);  // others unaffected

  AgcControl agc;
  // A dispatcher may be built with null for controls it does not offer. This one has gain control
  // only and no writer.
  SpatialCodecControl encoderLike(&agc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
  double d = 0;
  EXPECT_EQ(encoderLike.setState(kControllerListener, kStateOrientationYaw, 1.0), kCodecErrorNoSuchController);
  EXPECT_EQ(encoderLike.getState(kControllerListener, kStateOrientationYaw, d), kCodecErrorNoSuchController);
  // The missing controller is reported first, even for an overload that no adapter serves. The
  // next call makes the same kind of set on a controller that is present and gets the other error.
  EXPECT_EQ(encoderLike.setState(kControllerFocus, 1.0), kCodecErrorNoSuchController);
  EXPECT_EQ(encoderLike.setState(kControllerAgc, 1.0), kCodecErrorStateNotSupported);
  EXPECT_EQ(encoderLike.find_controller(kControllerHpFilter), nullptr);
  EXPECT_NE(encoderLike.find_controller(kControllerAgc), nullptr);
  // The running lock acts on the high-pass adapter, so the dispatcher has to cope with that
  // adapter being absent.
  encoderLike.setRunning(true);  // no high-pass adapter: nothing happens
}

}  // namespace
