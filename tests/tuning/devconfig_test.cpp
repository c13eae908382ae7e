// Device configuration: getters and defaults (with the shared fixture and with no document), the
// validator truth table, AGC parameter lookup and the orientation predicates.
#include "devconfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "agcdefaults.h"
#include "tuning_test_util.h"
#include "tuningparametermanager.h"

using namespace tuningtest;
using namespace devconfig;

namespace {

// Checks how a device configuration is put together from two sources: the tuning registry, filled
// from a JSON document, and the records and defaults built into the code. The registry is one
// shared instance that outlives each test, so every test that depends on it first loads the
// fixture, a document of its own, or nothing. MakeDeviceConfig then looks a name up in both
// sources, and the getters answer from the document or fall back to a default or null. The
// validators are run against tables of names and channel counts, once with a filled registry and
// once with an empty one.
const char* kPhoneUuid = "00000000-0000-4000-8000-000000000001";
const char* kYr1Uuid = "00000000-0000-4000-8000-000000000002";

// A file that cannot be opened gives an empty string and no error, which is why the callers assert
// that the text is not empty.
std::string ReadFixture() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Load(const std::string& text) {
  return TuningParameterManager::getInstance().loadTuningDocument(text.data(), text.size());
}

// Returns void because the ASSERT macros leave the function with a plain return.
void LoadFixture() {
  std::string text = ReadFixture();
  ASSERT_FALSE(text.empty());
  // Keeps the fixture below 524288 bytes.
  ASSERT_LT(text.size(), 512u * 1024u);
  ASSERT_TRUE(Load(text));
}

// An empty document is refused, and the refusal must also drop the devices an earlier test loaded.
// The count check proves that, since the tests share one registry.
void LoadNothing() {
  EXPECT_FALSE(Load(""));
  ASSERT_EQ(TuningParameterManager::getInstance().deviceCount(), 0u);
}

TEST(DeviceConfigFixture, FixtureContents) {
  LoadFixture();
  TuningParameterManager& r = TuningParameterManager::getInstance();
  ASSERT_EQ(r.deviceCount(), 6u);
  KubCaptureDevicePtr phone = r.getDevice("phone3mic");
  KubCaptureDevicePtr yr1 = r.getDevice("yr1");
  ASSERT_TRUE(phone);
  ASSERT_TRUE(yr1);
  EXPECT_STREQ(phone->uuid, kPhoneUuid);
  EXPECT_STREQ(yr1->uuid, kYr1Uuid);
  EXPECT_EQ(phone->devicetype, 0);
  EXPECT_EQ(yr1->devicetype, 1);
  const AP_Tunings& t = phone->config.ap_tunings;
  EXPECT_EQ(t.spac_max_num_inputs, 3);
  EXPECT_EQ(t.input_mapping, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(t.output_mapping[0], 0);
  EXPECT_EQ(t.output_mapping[1], 1);
  EXPECT_NEAR(t.d, 0.15f, 1e-6);
  EXPECT_NEAR(t.h, 0.015f, 1e-6);
  EXPECT_EQ(t.lr_corr_resolution, 1.0f);
  EXPECT_EQ(t.subband_q_index, 0);
  const BF_tunings& bf = phone->config.bf_tunings;
  EXPECT_EQ(bf.focus_beam_mic_count, 3);
  ASSERT_FALSE(bf.beams.empty());
  // The bin count is derived, not read from the document: values in the first beam divided by the
  // three microphones. A list of 3075 values, for example, would give 1025.
  EXPECT_EQ(bf.beamBinCount, static_cast<int>(bf.beams[0].coeffs_re.size() / 3));
  EXPECT_EQ(bf.beams_left_channel.size(), 1u);
  EXPECT_EQ(bf.beams_right_channel.size(), 1u);
  EXPECT_EQ(phone->config.hptune.size(), 3u);
  ASSERT_TRUE(phone->config.noisemic);
  EXPECT_EQ(phone->config.noisemic->version, 0);
  ASSERT_EQ(phone->config.agc.size(), 2u);
  ASSERT_TRUE(phone->config.noisewind);
  ASSERT_TRUE(phone->config.soundsource);
  EXPECT_EQ(phone->config.soundsource->sectors.size(), 2u);
  EXPECT_FALSE(phone->customprocessing[0]);
  EXPECT_FALSE(phone->customprocessing[1]);
  ASSERT_TRUE(phone->config.actions);

  EXPECT_EQ(yr1->config.ap_tunings.spac_max_num_inputs, 8);
  EXPECT_EQ(yr1->config.bf_tunings.beamBinCount, 0);  // null
  // Records that yr1 does not carry stay null or empty in the registry itself; the built-in
  // defaults come in only through the DeviceConfig getters.
  EXPECT_FALSE(yr1->config.noisemic);
  EXPECT_TRUE(yr1->config.hptune.empty());
  EXPECT_TRUE(yr1->config.agc.empty());
  // Noise-wind processing is switched off by a flag inside the record, so the pointer is still
  // set.
  ASSERT_TRUE(yr1->config.noisewind);
  EXPECT_TRUE(yr1->config.noisewind->disableNoiseWindProcessing);
  ASSERT_TRUE(yr1->config.soundsource);
  EXPECT_TRUE(yr1->config.soundsource->sectors.empty());
  ASSERT_TRUE(yr1->config.actions);
  EXPECT_TRUE(yr1->config.actions->initActions.strings.empty());

  // The first-order ambisonic-input device: four SH channels, no beams.
  KubCaptureDevicePtr foa = r.getDevice("foa4");
  ASSERT_TRUE(foa);
  EXPECT_STREQ(foa->uuid, "00000000-0000-4000-8000-000000000005");
  EXPECT_EQ(foa->devicetype, 4);
  EXPECT_EQ(foa->config.ap_tunings.spac_max_num_inputs, 4);
  EXPECT_EQ(foa->config.bf_tunings.beamBinCount, 0);
}

// The tuning actions of every fixture device, read back through the registry's lookups: the phones
// set AGC auto for every encoder and the low high-pass cut for the SPAC encoder only; the
// ambisonic input asks for the non-binaural chains.
TEST(DeviceConfigFixture, TuningActionsOfEveryDevice) {
  LoadFixture();
  using Strings = std::vector<std::string>;
  // Action strings are expected back character for character, separators included; nothing here
  // splits them.
  const Strings phonePost = {"common;1634165571;1634165601", "vekaudio;1752196675;1752196716"};
  const struct {
    const char* nickname;
    Strings preInit;
    Strings postInit;
  } rows[] = {
      {"phone3mic", {}, phonePost}, {"phone4mic", {}, phonePost}, {"yr1", {}, {}},
      {"wexol360p1", {}, {}},       {"lsinput50", {}, {}},        {"foa4", {"stereo-meta"}, {}},
  };
  const TuningParameterManager& r = TuningParameterManager::getInstance();
  // Ties the table to the fixture: a device added there without a row here fails.
  EXPECT_EQ(r.deviceCount(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.nickname);
    const BaseActions* pre = r.getInitActions(row.nickname);
    const BaseActions* post = r.getPostCtrlActions(row.nickname);
    // A device without actions still answers a record, whose list is empty. Null would mean that
    // the lookup failed.
    ASSERT_NE(pre, nullptr);
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(pre->strings, row.preInit);
    EXPECT_EQ(post->strings, row.postInit);
  }
}

// The fixture's records are separate objects from the defaults, so they are compared field by
// field and not by address. The order counts too: the mode 0 record comes first, then the mode 4
// one, as in DefaultAgcParameters(4).
TEST(DeviceConfigFixture, AgcRecordsOfTheFixtureEqualDefaults6And5) {
  LoadFixture();
  std::unique_ptr<DeviceConfig> c = MakeDeviceConfig("phone3mic");
  ASSERT_TRUE(c);
  std::vector<const AgcParameters*> got = c->GetAgcParameters(4);
  std::vector<const AgcParameters*> want = DefaultAgcParameters(4);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(want.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const AgcParameters& a = *got[i];
    const AgcParameters& b = *want[i];
    EXPECT_EQ(a.AgcProcessor, b.AgcProcessor);
    EXPECT_EQ(a.AgcMode, b.AgcMode);
    EXPECT_EQ(a.pwBandFrequencyShape, b.pwBandFrequencyShape);
    EXPECT_EQ(a.frameCounterInit, b.frameCounterInit);
    EXPECT_EQ(a.fastGainDefault, b.fastGainDefault);
    EXPECT_EQ(a.fastGainIncrease, b.fastGainIncrease);
    EXPECT_EQ(a.fastGainDecrease, b.fastGainDecrease);
    EXPECT_EQ(a.fastHighPoint, b.fastHighPoint);
    EXPECT_EQ(a.fastKneePoint, b.fastKneePoint);
    EXPECT_EQ(a.fastGainMin, b.fastGainMin);
    EXPECT_EQ(a.slowGainIncrease, b.slowGainIncrease);
    EXPECT_EQ(a.slowGainDecrease, b.slowGainDecrease);
    EXPECT_EQ(a.slowHighPoint, b.slowHighPoint);
    EXPECT_EQ(a.slowKneePoint, b.slowKneePoint);
    EXPECT_EQ(a.slowHysteresis, b.slowHysteresis);
    EXPECT_EQ(a.slowGainMin, b.slowGainMin);
    EXPECT_EQ(a.bassPowerBands, b.bassPowerBands);
    EXPECT_EQ(a.bassMargin, b.bassMargin);
    EXPECT_EQ(a.bassRelease, b.bassRelease);
    EXPECT_EQ(a.satBandLimit, b.satBandLimit);
    EXPECT_EQ(a.satMargin, b.satMargin);
    EXPECT_EQ(a.satMarginDirShape, b.satMarginDirShape);
    EXPECT_EQ(a.satRelease, b.satRelease);
  }
  // A processor-4-only list answers nothing for processor 6.
  EXPECT_TRUE(c->GetAgcParameters(6).empty());
  // Processor 0 does have default records, 2 and 1. The empty answer shows that an agc list in the
  // document replaces the defaults as a whole, even for processors it does not mention.
  EXPECT_TRUE(c->GetAgcParameters(0).empty());
}

TEST(DeviceConfigFixture, GettersWithTheFixture) {
  LoadFixture();
  std::unique_ptr<DeviceConfig> c = MakeDeviceConfig("phone3mic");
  ASSERT_TRUE(c);
  KubCaptureDevicePtr phone = c->GetKubCaptureDeviceConfig();
  ASSERT_TRUE(phone);
  // The phone has no built-in VR record, so the getter answers the placeholder record and not
  // null.
  EXPECT_EQ(c->GetVrDeviceConfig()->name, "undefinedDevice");
  // The address comparisons from here on require the getters to point into the registry's record,
  // not at a copy.
  EXPECT_EQ(c->GetApTunings(), &phone->config.ap_tunings);
  EXPECT_EQ(c->GetBfTunings(), &phone->config.bf_tunings);
  EXPECT_EQ(c->GetSfTunings(), &phone->config.sf_tunings);
  EXPECT_EQ(c->GetNoiseMicParameters(), phone->config.noisemic.get());
  EXPECT_EQ(c->GetHpTuneMicParameters(), phone->config.hptune.data());
  // The pointer and the count have to come from the same source: 3 values from the document here,
  // 16 from the default array for yr1 below.
  EXPECT_EQ(c->GetHpTuneMicParameterCount(), 3);
  EXPECT_EQ(c->GetNoiseWindParameters(), phone->config.noisewind.get());
  EXPECT_EQ(c->GetSoundSourceParameters(), phone->config.soundsource.get());

  // The fixture's yr1: registry records plus the built-in yr1 record; no noisemic, no hptune, no
  // agc in the document, so the defaults answer.
  std::unique_ptr<DeviceConfig> y = MakeDeviceConfig("yr1");
  ASSERT_TRUE(y);
  EXPECT_TRUE(y->GetKubCaptureDeviceConfig());
  EXPECT_EQ(y->GetVrDeviceConfig()->name, "yr1");
  EXPECT_EQ(y->GetNoiseMicParameters(), &noiseMicDefaultParameters);
  EXPECT_EQ(y->GetHpTuneMicParameters(), hpTuneMicGainDefault);
  EXPECT_EQ(y->GetHpTuneMicParameterCount(), 16);
  // Compares vectors of pointers, so the same default records must come back in the same order.
  EXPECT_EQ(y->GetAgcParameters(6), DefaultAgcParameters(6));

  // Looked up by uuid, the built-in record is the fallback (the name itself is looked up).
  std::unique_ptr<DeviceConfig> u = MakeDeviceConfig(kYr1Uuid);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetKubCaptureDeviceConfig(), y->GetKubCaptureDeviceConfig());
  EXPECT_EQ(u->GetVrDeviceConfig()->name, "undefinedDevice");
}

// Without a document, yr1 is known only through its built-in record. Tunings, noise-wind and
// sound-source have no default and answer null, while noisemic, hptune and AGC still answer
// theirs.
TEST(DeviceConfigNoDocument, BuiltInOnlyNames) {
  LoadNothing();
  std::unique_ptr<DeviceConfig> c = MakeDeviceConfig("yr1");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->GetKubCaptureDeviceConfig());
  EXPECT_EQ(c->GetApTunings(), nullptr);
  EXPECT_EQ(c->GetBfTunings(), nullptr);
  EXPECT_EQ(c->GetSfTunings(), nullptr);
  EXPECT_EQ(c->GetNoiseWindParameters(), nullptr);
  EXPECT_EQ(c->GetSoundSourceParameters(), nullptr);
  EXPECT_EQ(c->GetNoiseMicParameters(), &noiseMicDefaultParameters);
  EXPECT_EQ(c->GetHpTuneMicParameters(), hpTuneMicGainDefault);
  EXPECT_EQ(c->GetHpTuneMicParameterCount(), 16);
  std::vector<const AgcParameters*> agc6 = c->GetAgcParameters(6);
  ASSERT_EQ(agc6.size(), 2u);
  // Record 8 has mode 0 and record 7 mode 4, so the defaults keep the mode 0 first order here as
  // well.
  EXPECT_EQ(agc6[0], DefaultAgcRecord(8));
  EXPECT_EQ(agc6[1], DefaultAgcRecord(7));
  EXPECT_TRUE(c->GetAgcParameters(5).empty());
  EXPECT_TRUE(c->GetAgcParameters(7).empty());
  EXPECT_TRUE(c->GetAgcParameters(-1).empty());
  // Without a capture device there is no orientation to read, and the predicates answer false.
  EXPECT_FALSE(c->isSelfieOrientation());
  EXPECT_FALSE(c->isPortraitOrientation());
  EXPECT_FALSE(c->isRotatedOrientation());

  // An unknown name still gives a usable object, which holds the placeholder VR record and the
  // defaults.
  std::unique_ptr<DeviceConfig> none = MakeDeviceConfig("nothing-known");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetVrDeviceConfig()->name, "undefinedDevice");
  EXPECT_EQ(none->GetAgcParameters(4), DefaultAgcParameters(4));
}

TEST(DeviceConfigNoDocument, Defaults) {
  const float pwNoise[32] = {-36, -40, -46, -54, -56, -58, -59, -61, -61, -64, -69, -70, -71, -72, -73, -73,
                             -74, -74, -75, -76, -76, -77, -77, -78, -78, -79, -80, -81, -83, -84, -84, -84};
  for (int b = 0; b < 32; ++b) {
    SCOPED_TRACE(b);
    // The last three bands, 29 to 31, have the lower minimum of -8.
    EXPECT_EQ(noiseMicDefaultParameters.minGain[b], b <= 28 ? -6.0f : -8.0f);
    // A falling staircase: 8, 7, then 6 for bands 2 to 8, 4, 3, and 2 from band 11 on.
    float dev = b == 0 ? 8 : b == 1 ? 7 : b <= 8 ? 6 : b == 9 ? 4 : b == 10 ? 3 : 2;
    EXPECT_EQ(noiseMicDefaultParameters.pwDeviation[b], dev);
    EXPECT_EQ(noiseMicDefaultParameters.pwNoise[b], pwNoise[b]);
  }
  EXPECT_EQ(noiseMicDefaultParameters.version, 0);
  // The 16 entries match the count that GetHpTuneMicParameterCount answers when the default array
  // is used.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(hpTuneMicGainDefault[i], 1.0f);
}

// One call of a validator with a channel count. The function is part of the row, so a single loop
// can run different validators.
struct ValidatorCase {
  const char* what;
  bool (*fn)(std::string, int);
  const char* name;
  int channels;
  bool expected;
};

TEST(DeviceConfigValidators, TruthTableWithRegistry) {
  // The fixture plus a device whose "ap_tunings" is null (inputs -1) and a type-2 device
  // nicknamed "yr1ExtStereoMics".
  std::string fixture = ReadFixture();
  ASSERT_FALSE(fixture.empty());
  // The text starts with a comma because it is spliced in behind the fixture's last device. The
  // second device has type 2 and 10 inputs, which the channel cases below rely on.
  std::string extra = "," + Obj(DeviceMembers("apnull", "uuid-apnull")) + "," +
                      Obj(Set(Set(DeviceMembers("yr1ExtStereoMics", "uuid-ext"), "devicetype", "2"),
                              "ap_tunings", Obj(Set(ApMembers(), "spac_max_num_inputs", "10"))));
  // Takes the last bracket of the document for the end of the device list, so the fixture must not
  // have another array after that list.
  size_t end = fixture.rfind(']');
  ASSERT_NE(end, std::string::npos);
  fixture.insert(end, extra);
  ASSERT_TRUE(Load(fixture));
  // The fixture's six devices plus the two added here; a device dropped by the parser would show
  // up as a lower count.
  ASSERT_EQ(TuningParameterManager::getInstance().deviceCount(), 8u);

  // The expected answer of each validator when it is given the name alone, without a channel
  // count.
  struct NameCase {
    const char* name;
    bool device, mobile, vr, internal, protos;
  };
  // The two yr1 rows differ in one column: the internal check knows the built-in name but not the
  // uuid, which exists only in the registry. The yr1ExtStereoMics row passes the VR check through
  // its added device, yet fails the internal check until a channel count is given.
  const std::vector<NameCase> names = {
      {"phone3mic", true, true, false, false, true},
      {kPhoneUuid, true, true, false, false, true},
      {"yr1", true, false, true, true, true},
      {kYr1Uuid, true, false, true, false, true},
      {"wexol360p1", true, false, true, true, true},
      {"yr1AnalysisMicEq", false, false, false, false, false},
      {"yr1ExtStereoMics", true, false, true, false, true},
      {"", false, false, false, false, false},
      {"undefinedDevice", false, false, false, false, false},
      {"apnull", true, true, false, false, true},
      {"unknown", false, false, false, false, false},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateDevice(c.name), c.device);
    EXPECT_EQ(ValidateMobileDevice(c.name), c.mobile);
    EXPECT_EQ(ValidateVrDevice(c.name), c.vr);
    EXPECT_EQ(ValidateInternalVrDevice(c.name), c.internal);
    EXPECT_EQ(ValidateDeviceWithVrProtos(c.name), c.protos);
  }

  // The pointer types select the form that takes a channel count, and the short names keep the
  // table readable.
  bool (*dev)(std::string, int) = ValidateDevice;
  bool (*mob)(std::string, int) = ValidateMobileDevice;
  bool (*vr)(std::string, int) = ValidateVrDevice;
  bool (*in)(std::string, int) = ValidateInternalVrDevice;
  bool (*pro)(std::string, int) = ValidateDeviceWithVrProtos;
  // A channel count can change the answer in both directions. "undefinedDevice" fails the internal
  // check by name but passes with 8 channels, and yr1 passes the mobile check with its 8 channels
  // although it fails by name. The device "apnull" has -1 inputs, so neither 0 nor 3 matches. The
  // external stereo device passes the VR check with 10 or 8 channels but not 9, while the internal
  // check takes only 10.
  const std::vector<ValidatorCase> cases = {
      {"mobile 3", mob, "phone3mic", 3, true},
      {"mobile 2", mob, "phone3mic", 2, false},
      {"mobile by uuid", mob, kPhoneUuid, 3, true},
      {"mobile ignores type", mob, "yr1", 8, true},
      {"ap null 0", mob, "apnull", 0, false},
      {"ap null 3", dev, "apnull", 3, false},
      {"device phone 3", dev, "phone3mic", 3, true},
      {"device phone 8", dev, "phone3mic", 8, false},
      {"vr yr1 8", vr, "yr1", 8, true},
      {"vr yr1 by uuid 8", vr, kYr1Uuid, 8, true},
      {"vr yr1 10", vr, "yr1", 10, false},
      {"vr phone", vr, "phone3mic", 3, false},
      {"vr ext 10", vr, "yr1ExtStereoMics", 10, true},
      {"vr ext by uuid 10", vr, "uuid-ext", 10, true},
      {"vr ext 8", vr, "yr1ExtStereoMics", 8, true},
      {"vr ext 9", vr, "yr1ExtStereoMics", 9, false},
      {"internal yr1 8", in, "yr1", 8, true},
      {"internal yr1 4", in, "yr1", 4, false},
      {"internal wexol 4", in, "wexol360p1", 4, true},
      {"internal ext 10", in, "yr1ExtStereoMics", 10, true},
      {"internal ext 8", in, "yr1ExtStereoMics", 8, false},
      {"internal undefined 8", in, "undefinedDevice", 8, true},
      {"internal unknown 8", in, "unknown", 8, false},
      {"internal micEq 8", in, "yr1AnalysisMicEq", 8, false},
      {"protos phone 3", pro, "phone3mic", 3, true},
      {"protos wexol 4", pro, "wexol360p1", 4, true},
      {"protos yr1 uuid 8", pro, kYr1Uuid, 8, true},
      {"protos unknown 8", pro, "unknown", 8, false},
      // A built-in key with its own channel count (microphones, plus two with external stereo).
      {"protos micEq 8", pro, "yr1AnalysisMicEq", 8, true},
      {"protos micEq 10", pro, "yr1AnalysisMicEq", 10, false},
      {"protos micEq 4", pro, "yr1AnalysisMicEq", 4, false},
      {"protos empty 8", pro, "", 8, false},
      {"protos undefined 4", pro, "undefinedDevice", 4, false},
  };
  for (const ValidatorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.fn(c.name, c.channels), c.expected);
  }
}

// With the registry empty, only the internal and the protos checks can still say yes, since they
// also know the built-in names. The device, mobile and VR checks refuse even yr1 with its right
// channel count.
TEST(DeviceConfigValidators, TruthTableWithoutRegistry) {
  LoadNothing();
  // The last row fails on the count and not on the name: wexol360p1 is built in with 4 channels.
  const std::vector<ValidatorCase> cases = {
      {"internal yr1 8", ValidateInternalVrDevice, "yr1", 8, true},
      {"internal ext 10", ValidateInternalVrDevice, "yr1ExtStereoMics", 10, true},
      {"internal ext 8", ValidateInternalVrDevice, "yr1ExtStereoMics", 8, false},
      {"internal undefined 8", ValidateInternalVrDevice, "undefinedDevice", 8, true},
      {"internal empty 8", ValidateInternalVrDevice, "", 8, false},
      {"vr yr1 8", ValidateVrDevice, "yr1", 8, false},
      {"device yr1 8", ValidateDevice, "yr1", 8, false},
      {"mobile yr1 8", ValidateMobileDevice, "yr1", 8, false},
      {"protos yr1 8", ValidateDeviceWithVrProtos, "yr1", 8, true},
      {"protos wexol 8", ValidateDeviceWithVrProtos, "wexol360p1", 8, false},
  };
  for (const ValidatorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.fn(c.name, c.channels), c.expected);
  }
  EXPECT_TRUE(ValidateInternalVrDevice("yr1"));
  EXPECT_TRUE(ValidateInternalVrDevice("wexol360p1"));
  EXPECT_FALSE(ValidateInternalVrDevice("yr1AnalysisMicEq"));
  // The name alone is refused, although the same name with 10 channels is accepted above.
  EXPECT_FALSE(ValidateInternalVrDevice("yr1ExtStereoMics"));
  EXPECT_FALSE(ValidateInternalVrDevice(""));
  EXPECT_FALSE(ValidateInternalVrDevice("undefinedDevice"));
  EXPECT_FALSE(ValidateDevice("yr1"));
}

TEST(DeviceConfigOrientation, Predicates) {
  std::vector<std::string> devices;
  // Makes one device for each orientation from 0 to 5, with its own nickname and uuid, so that the
  // number can be found again by name.
  for (int o = 0; o <= 5; ++o) {
    devices.push_back(Obj(Set(DeviceMembers("o" + std::to_string(o), "uo" + std::to_string(o)), "orientation",
                              std::to_string(o))));
  }
  ASSERT_TRUE(Load(Doc(devices)));
  struct Case {
    int orientation;
    bool selfie, portrait, rotated;
  };
  // Within this range, selfie holds from 3 up, while portrait and rotated repeat every three
  // values: remainder 2 is portrait and 1 is rotated. Orientation 4, for example, is selfie
  // because 4 >= 3 and rotated because 4 % 3 is 1.
  const std::vector<Case> cases = {{0, false, false, false}, {1, false, false, true}, {2, false, true, false},
                                   {3, true, false, false},  {4, true, false, true},  {5, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::unique_ptr<DeviceConfig> d = MakeDeviceConfig("o" + std::to_string(c.orientation));
    ASSERT_TRUE(d);
    // Needed because a device that was not found answers false three times, just as orientation 0
    // does, so a failed lookup could pass for a correct result.
    ASSERT_TRUE(d->GetKubCaptureDeviceConfig());
    EXPECT_EQ(d->isSelfieOrientation(), c.selfie);
    EXPECT_EQ(d->isPortraitOrientation(), c.portrait);
    EXPECT_EQ(d->isRotatedOrientation(), c.rotated);
  }
  // The registry is filled this time, so this covers a name missing from a loaded document and not
  // an empty registry.
  std::unique_ptr<DeviceConfig> missing = MakeDeviceConfig("absent");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->isSelfieOrientation());
  EXPECT_FALSE(missing->isPortraitOrientation());
  EXPECT_FALSE(missing->isRotatedOrientation());
}

}  // namespace
