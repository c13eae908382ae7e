// The tuning-action runners: the text form of post-init actions (tokens, scopes, number forms and
// their ranges) over a recording control, codes passed through from the codec control dispatcher,
// the pre-init list over the encoder's attribute store, the bundled document's actions, and the
// capability query over the device registry.
#include "actions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capability.h"
#include "control.h"
#include "controlobservers.h"
#include "controls.h"
#include "encoder/actions/recording_control.h"
#include "encoder_attributes.h"
#include "tuningparametermanager.h"
#include "vekaudioencoder/capability_manager.h"
#include "vekaudioencoder/vr_audio_encoder.h"
#include "vrprocessor/processor_factory.h"

namespace {

using namespace vekaudiocodec;
using actiontest::Call;
using actiontest::Form;
using actiontest::RecordingControl;
using vekaudioencoder::runCtrlAction;
using vekaudioencoder::runCtrlActions;
using vekaudioencoder::runInitActions;

constexpr uint32_t kAgc = fourcc("agcC");
constexpr uint32_t kLis = fourcc("lisC");

BaseActions List(std::vector<std::string> strings) {
  BaseActions a;
  a.strings = std::move(strings);
  return a;
}

std::string ReadFixture() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool LoadFixture() {
  const std::string text = ReadFixture();
  return !text.empty() && TuningParameterManager::getInstance().loadTuningDocument(text.data(), text.size());
}

// One action string under the "vekaudio" encoder: the code and the call it makes (none when
// `call` is false).
struct ActionCase {
  const char* action;
  int rc;
  bool call;
  Call expected;
};

TEST(EncoderCtrlActions, TextFormsSelectTheOverloadAndValues) {
  const ActionCase cases[] = {
      // Three tokens: an unsigned value code, or a real value with the final "f".
      {"common;1634165571;1634165601", 0, true, {Form::Unsigned, kAgc, 0, 0, 1634165601, 0.0}},
      {"vekaudio;1634165571;0.5f", 0, true, {Form::Real, kAgc, 0, 0, 0, 0.5}},
      {"common;4294967295;4294967295", 0, true, {Form::Unsigned, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0.0}},
      {"common;1634165571;1634165601;", 0, true, {Form::Unsigned, kAgc, 0, 0, 1634165601, 0.0}},
      // Four tokens: key and a signed int or a real.
      {"common;1668247363;1667785063;-2147483648", 0, true, {Form::KeyInt, 1668247363, 1667785063, 0, INT32_MIN, 0.0}},
      {"common;1718576963;1718576993;-2.5e1f", 0, true, {Form::KeyReal, 1718576963, 1718576993, 0, 0, -25.0}},
      {"common;1718576963;1718576993;.5f", 0, true, {Form::KeyReal, 1718576963, 1718576993, 0, 0, 0.5}},
      // Five tokens: two selectors.
      {"common;1718576963;2;1718576993;2147483647", 0, true, {Form::PairInt, 1718576963, 2, 1718576993, INT32_MAX, 0.0}},
      {"common;1718576963;0;4294967295;+7f", 0, true, {Form::PairReal, 1718576963, 0, 0xFFFFFFFFu, 0, 7.0}},
      // Scopes: another encoder's action is skipped whatever it holds.
      {"ls;1634165571;1634165601", 0, false, {}},
      {"ambisonics;a;b;c;d;e;f", 0, false, {}},
      {"Common;1634165571;1634165601", 0, false, {}},
      // Token counts outside 3 to 5.
      {"", -9, false, {}},
      {"common", -9, false, {}},
      {"common;1634165571", -9, false, {}},
      {"common;1634165571;", -9, false, {}},
      {"common;1;2;3;4;5", -9, false, {}},
      {"vekaudio;1;2;3;4;5", -9, false, {}},
      // Number tokens that are not whole 32-bit numbers of the form's kind.
      {"common;;1634165601", -9, false, {}},
      {"common;4294967296;1", -9, false, {}},
      {"common;-1;1", -9, false, {}},
      {"common; 1634165571;1", -9, false, {}},
      {"common;+1634165571;1", -9, false, {}},
      {"common;0x61676343;1", -9, false, {}},
      {"common;1634165571;-1", -9, false, {}},
      {"common;1634165571;1634165601x", -9, false, {}},
      {"common;1634165571;99999999999999999999999", -9, false, {}},
      {"common;1;2;2147483648", -9, false, {}},
      {"common;1;2;-2147483649", -9, false, {}},
      {"common;1;-2;3", -9, false, {}},
      {"common;1;2;-3;4", -9, false, {}},
      {"common;1;2;-", -9, false, {}},
      // Real values: a finite decimal number, then exactly one final "f".
      {"common;1;f", -9, false, {}},
      {"common;1;-f", -9, false, {}},
      {"common;1;1.5ff", -9, false, {}},
      {"common;1;1e999f", -9, false, {}},
      {"common;1;inff", -9, false, {}},
      {"common;1;nanf", -9, false, {}},
      {"common;1;0x1p3f", -9, false, {}},
      {"common;1;2; 1.5f", -9, false, {}},
      {"common;1;2;1.5 f", -9, false, {}},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.action);
    RecordingControl control;
    EXPECT_EQ(runCtrlAction(&control, c.action, "vekaudio"), c.rc);
    if (c.call) {
      ASSERT_EQ(control.calls.size(), 1u);
      EXPECT_TRUE(control.calls[0] == c.expected);
    } else {
      EXPECT_TRUE(control.calls.empty());
    }
  }
}

TEST(EncoderCtrlActions, ListStopsAtTheFirstFailureAndPassesItsCodeThrough) {
  const BaseActions list = List({"common;1634165571;1634165601", "common;1818850115;1.0f",
                                 "common;1752196675;1752196716"});
  for (int code : {kCodecErrorStateNotSupported, kCodecErrorInvalidKeyOrValue, kCodecErrorNoSuchController}) {
    SCOPED_TRACE(code);
    RecordingControl control;
    control.answers[kLis] = code;
    EXPECT_EQ(runCtrlActions(&control, &list, "vekaudio"), code);
    ASSERT_EQ(control.calls.size(), 2u);  // the third action is never applied
    EXPECT_EQ(control.calls[1].controller, kLis);
  }
  // A malformed action stops the list in the same way; earlier actions stay applied.
  RecordingControl control;
  const BaseActions six = List({"ls;1;1", "common;1634165571;1634165601", "common;1;2;3;4;5",
                                "common;1752196675;1752196716"});
  EXPECT_EQ(runCtrlActions(&control, &six, "ls"), -9);
  EXPECT_EQ(control.calls.size(), 2u);
  // Every action applied or skipped; a null mode name matches only "common".
  RecordingControl all;
  const BaseActions mixed = List({"vekaudio;1;2", "common;3;4", "ls;5;6"});
  EXPECT_EQ(runCtrlActions(&all, &mixed, nullptr), 0);
  ASSERT_EQ(all.calls.size(), 1u);
  EXPECT_EQ(all.calls[0].controller, 3u);
  EXPECT_EQ(runCtrlActions(&all, nullptr, "ls"), 0);
}

// Accepts every change and keeps the high-pass cut, which the engine control reads back from it.
struct Accepting : IAgcControlObserver, IHpFilterControlObserver {
  int SetAgcMode(vrprocessor::AGC_MODE) override { return 0; }
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode) override { return 0; }
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& m) override {
    m = vrprocessor::NoiseSuppressionMode::Off;
  }
  int SetCutoff(vrprocessor::HpFilterCutoff c) override {
    cutoff = c;
    return 0;
  }
  void GetCutoff(vrprocessor::HpFilterCutoff& c) const override { c = cutoff; }
  vrprocessor::HpFilterCutoff cutoff = vrprocessor::HpFilterCutoff::Off;
};

// The dispatcher of a processor with AGC and high-pass filter only (no listener control).
struct DispatcherRig {
  DispatcherRig() : control(&agc, nullptr, nullptr, nullptr, nullptr, nullptr, &hpf, nullptr, nullptr, nullptr) {
    agc.Attach(&obs);
    hpf.Attach(&obs);
  }
  Accepting obs;
  AgcControl agc;
  HpFilterControl hpf;
  vraudio::SpatialCodecControl control;
  unsigned int read(CodecControllerID id) {
    unsigned int v = 0;
    EXPECT_EQ(control.getState(id, v), 0);
    return v;
  }
};

TEST(EncoderCtrlActions, BundledPhoneActionsOverTheDispatcher) {
  ASSERT_TRUE(LoadFixture());
  const BaseActions* post = TuningParameterManager::getInstance().getPostCtrlActions("phone4mic");
  ASSERT_NE(post, nullptr);
  {
    DispatcherRig rig;
    EXPECT_EQ(runCtrlActions(&rig.control, post, "vekaudio"), 0);
    EXPECT_EQ(rig.read(kControllerAgc), kValueAgcAuto);
    EXPECT_EQ(rig.read(kControllerHpFilter), kValueHpFilterLow);
  }
  {
    // The loudspeaker encoder takes the common AGC action only.
    DispatcherRig rig;
    EXPECT_EQ(runCtrlActions(&rig.control, post, "ls"), 0);
    EXPECT_EQ(rig.read(kControllerAgc), kValueAgcAuto);
    EXPECT_EQ(rig.read(kControllerHpFilter), kValueHpFilterOff);
  }
  // The dispatcher's own codes arrive unchanged: no listener control, a value code it does not
  // know, a state the AGC does not have.
  const struct {
    const char* action;
    int rc;
  } refusals[] = {
      {"common;1818850115;1.0f", kCodecErrorNoSuchController},
      {"common;1752196675;7", kCodecErrorInvalidKeyOrValue},
      {"common;1634165571;1;2", kCodecErrorStateNotSupported},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.action);
    DispatcherRig rig;
    EXPECT_EQ(runCtrlAction(&rig.control, r.action, "vekaudio"), r.rc);
  }
}

TEST(EncoderInitActions, StereoMetaClearsBinauralAndOtherActionsFail) {
  vekaudioencoder::VekAudioEncoderAttributes attrs;
  ASSERT_TRUE(attrs.isBinauralMeta());
  const BaseActions list = List({"stereo-meta", "other"});
  EXPECT_EQ(runInitActions(&attrs, &list), -9);
  EXPECT_FALSE(attrs.isBinauralMeta());  // the first action stays applied
  int binaural = -1;
  ASSERT_TRUE(attrs.getInt32Data("binaural", binaural));
  EXPECT_EQ(binaural, 0);

  for (const char* bad : {"", "Stereo-meta", "stereo-meta ", "common;1634165571;1634165601"}) {
    SCOPED_TRACE(bad);
    vekaudioencoder::VekAudioEncoderAttributes fresh;
    const BaseActions one = List({bad});
    EXPECT_EQ(runInitActions(&fresh, &one), -9);
    EXPECT_TRUE(fresh.isBinauralMeta());
  }
  vekaudioencoder::VekAudioEncoderAttributes untouched;
  const BaseActions empty;
  EXPECT_EQ(runInitActions(&untouched, &empty), 0);
  EXPECT_EQ(runInitActions(&untouched, nullptr), 0);
  EXPECT_TRUE(untouched.isBinauralMeta());
}

// An encoder that hands out a given control and attribute store, to show which object each
// runner acts on.
class StubEncoder : public vekaudioencoder::VekAudioEncoder {
 public:
  StubEncoder(AudioControl* control, VekAudioMeta* meta) : control_(control), meta_(meta) {}
  void destroy() override {}
  int init(vekaudioencoder::VekAudioEncoderConfig&, vekaudioencoder::AudioEncoder*) override { return -4; }
  int encode(const uint8_t*, AudioDataContainer&) override { return -4; }
  AudioControl* getControl() override { return control_; }
  VekAudioMeta* getInitMetaControl() override { return meta_; }
  int setObserver(vekaudioencoder::VekEncoderObserver*) override { return -2; }

 private:
  AudioControl* control_;
  VekAudioMeta* meta_;
};

TEST(EncoderActions, RunnersActOnTheEncodersStoreAndControl) {
  RecordingControl control;
  vekaudioencoder::VekAudioEncoderAttributes attrs;
  StubEncoder encoder(&control, &attrs);
  const BaseActions pre = List({"stereo-meta"});
  const BaseActions post = List({"ambisonics;1634165571;1634165601", "vekaudio;1752196675;1752196716"});
  EXPECT_EQ(vekaudioencoder::EncoderInitActions(&encoder).execute(&pre), 0);
  EXPECT_FALSE(attrs.isBinauralMeta());
  EXPECT_EQ(vekaudioencoder::EncoderCtrlActions(&encoder).execute(&post, "ambisonics"), 0);
  ASSERT_EQ(control.calls.size(), 1u);
  EXPECT_EQ(control.calls[0].controller, kAgc);

  // An encoder without a control yet cannot take an action that applies; skipped ones are fine.
  StubEncoder bare(nullptr, nullptr);
  EXPECT_EQ(vekaudioencoder::EncoderCtrlActions(&bare).execute(&post, "ls"), 0);
  EXPECT_EQ(vekaudioencoder::EncoderCtrlActions(&bare).execute(&post, "vekaudio"), kCodecErrorNullArgument);
  EXPECT_EQ(vekaudioencoder::EncoderInitActions(&bare).execute(&pre), kCodecErrorNullArgument);
  // A malformed action is refused as such, control or not.
  EXPECT_EQ(runCtrlAction(nullptr, "common;1634165571;1.5", "ls"), kCodecErrorInvalidArgument);
}

using vekaudioencoder::VekAudioCapabilityManager;

TEST(CapabilityManager, AnswersInputCountsOfPhonesOnly) {
  VekAudioCapabilityManager* caps = VekAudioCapabilityManager::create();
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(VekAudioCapabilityManager::create(), caps);
  EXPECT_STREQ(VekAudioCapabilityManager::version(), vrprocessor::ProcessorFactory::VersionString());

  ASSERT_TRUE(LoadFixture());
  const struct {
    const char* device;
    size_t key;
    bool found;
    int value;
  } rows[] = {
      {"phone4mic", 3, true, 4},
      {"phone3mic", 3, true, 3},
      {"00000000-0000-4000-8000-000000000001", 3, true, 3},  // by uuid
      {"phone4mic", 2, false, 0},
      {"phone4mic", 4, false, 0},
      {"yr1", 3, false, 0},
      {"foa4", 3, false, 0},
      {"lsinput50", 3, false, 0},
      {"nosuchdevice", 3, false, 0},
      {"", 3, false, 0},
      {nullptr, 3, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.device ? r.device : "(null)");
    int value = -12345;
    EXPECT_EQ(caps->getValue(r.device, r.key, value), r.found);
    EXPECT_EQ(value, r.found ? r.value : -12345);
  }

  // A failed load empties the registry, and with it every answer.
  EXPECT_FALSE(TuningParameterManager::getInstance().loadTuningDocument("{", 1));
  int value = -1;
  EXPECT_FALSE(caps->getValue("phone4mic", 3, value));
  EXPECT_EQ(value, -1);
}

}  // namespace
