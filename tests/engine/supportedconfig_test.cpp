// Configuration validation against a processor's rules: every status code, the check order and
// the comparator vocabulary. Device names are checked against the tuning fixture.
#include "supportedconfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "processor_test_util.h"

using vrprocessor::ChannelMetadata;
using vrprocessor::DataType;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorConfig;

namespace {

// One channel of a test layout: its direction in degrees and whether it is the low-frequency
// channel. The place of an entry in the list becomes its channel index in Layout.
struct Speaker {
  double azimuth;
  double elevation;
  bool lfe;
};

// Builds the layout channel by channel. The checks are EXPECT and not ASSERT because a fatal gtest
// assertion can't be used in a function that returns a value, so a refused position is reported
// and the test goes on.
LoudspeakerConfig Layout(std::vector<Speaker> const& speakers) {
  LoudspeakerConfig layout(static_cast<int>(speakers.size()));
  for (int i = 0; i < static_cast<int>(speakers.size()); ++i) {
    EXPECT_EQ(layout.SetLoudspeakerPosition(i, speakers[i].azimuth, speakers[i].elevation), 0);
    if (speakers[i].lfe) {
      EXPECT_EQ(layout.SetChannelMetadata(i, ChannelMetadata::Lfe), 0);
    }
  }
  return layout;
}

// Four loudspeakers 90 degrees apart, a closed horizontal ring without a centre. The layout cases
// append a channel at index 4 to provoke one particular code.
std::vector<Speaker> Ring() { return {{45, 0, false}, {135, 0, false}, {-135, 0, false}, {-45, 0, false}}; }

// Takes the list by value, so the caller's list stays as it was and calls can be nested:
// With(With(Ring(), a), b) has six entries, with a at index 4 and b at index 5.
std::vector<Speaker> With(std::vector<Speaker> s, Speaker extra) {
  s.push_back(extra);
  return s;
}

// Rules that accept the fixture phone with three inputs at 48000 Hz in blocks of 256k.
SupportedConfig PhoneRules() {
  SupportedConfig r;
  r.frameSizes = {256};
  // The block size must divide evenly by a listed one: 512 and 1024 pass against 256, 384 and 960
  // don't.
  r.frameSizeCompare = MULTIPLE<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {"phone3mic"};
  // DEVICE accepts any known device and doesn't compare it with the listed name, which is why
  // "yr1" with eight inputs passes these same rules in the table below.
  r.deviceNameCompare = DEVICE<std::string>;
  r.inputChannelCounts = {0};
  // With 0 as the listed value, GREATER means at least one channel; the same pair is used for the
  // outputs.
  r.inputChannelCompare = GREATER<int>;
  r.outputChannelCounts = {0};
  r.outputChannelCompare = GREATER<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::None};
  // Exactly one gain here: SetUpFailuresGiveOne lists two, and Init then returns 1.
  r.innerGains = {1.0f};
  return r;
}

// The accepted baseline that the cases edit. Three inputs match the fixture's phone, and 512 is
// twice the listed block size, so a code other than 0 comes from the edit of the case.
ProcessorConfig PhoneConfig() {
  ProcessorConfig c = proctest::PlanarConfig(3, 2, 512);
  c.device = "phone3mic";
  return c;
}

class Validation : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The device lookups and their channel counts
  // depend on the loaded fixture, so it has to come before any validation by name.
  static void SetUpTestSuite() { ASSERT_TRUE(proctest::LoadFixture()); }
};

// Each row edits fresh rules and a fresh configuration, then expects the same code from
// ValidateConfig and Init. Rows that break two rules at once fix the order of the checks.
TEST_F(Validation, EveryStatusCodeInOrder) {
  using RuleEdit = std::function<void(SupportedConfig&)>;
  using ConfigEdit = std::function<void(ProcessorConfig&)>;
  // Returns an edit that runs later, in the loop, so the type is captured by value; a reference to
  // the parameter would dangle by then.
  auto layoutRule = [](LsConfigType t) {
    return [t](SupportedConfig& r) {
      r.lsConfigTypes = {t};
      r.deviceNames.clear();  // layouts are tested without the device's channel-count check
    };
  };
  // Sets the output count and the layout together because the layout rules compare them: four
  // outputs with a layout of five channels give 17.
  auto outputs = [](int n, LoudspeakerConfig layout) {
    return [n, layout](ProcessorConfig& c) {
      c.outputChannels = n;
      c.lsConfig = layout;
    };
  };
  // A generic lambda, so the one object converts to both RuleEdit and ConfigEdit.
  auto none = [](auto&) {};
  struct Case {
    char const* name;
    RuleEdit rules;
    ConfigEdit config;
    unsigned int expected;
  };
  // Some rows by their numbers: the ring plus a loudspeaker at azimuth 48 leaves 3 degrees to the
  // one at 45 and gives 8. A single channel that is the LFE leaves no loudspeaker and gives 2,
  // while 39 loudspeakers give 3. Four loudspeakers with one LFE pass, with two they give 9.
  const Case cases[] = {
      {"accepted", none, none, 0},
      {"frame 1024", none, [](ProcessorConfig& c) { c.frameSize = 1024; }, 0},
      {"rate", none, [](ProcessorConfig& c) { c.sampleRate = 44100; }, 11},
      {"rate before frame", none,
       [](ProcessorConfig& c) {
         // Both values are wrong. The block of 384 alone gives 12, so the 11 shows that the rate
         // is checked first.
         c.sampleRate = 44100;
         c.frameSize = 384;
       },
       11},
      {"frame 0", none, [](ProcessorConfig& c) { c.frameSize = 0; }, 12},
      {"frame 384", none, [](ProcessorConfig& c) { c.frameSize = 384; }, 12},
      {"frame 960", none, [](ProcessorConfig& c) { c.frameSize = 960; }, 12},
      {"no input", none, [](ProcessorConfig& c) { c.inputChannels = 0; }, 13},
      {"no output", none, [](ProcessorConfig& c) { c.outputChannels = 0; }, 14},
      {"input type", none, [](ProcessorConfig& c) { c.inputType = DataType::Interleaved; }, 15},
      {"output type", none, [](ProcessorConfig& c) { c.outputType = DataType::SplitComplex; }, 16},
      {"unknown device", none, [](ProcessorConfig& c) { c.device = "nosuchdevice"; }, 10},
      {"empty device", none, [](ProcessorConfig& c) { c.device = ""; }, 10},
      {"phone with two inputs", none, [](ProcessorConfig& c) { c.inputChannels = 2; }, 13},
      {"camera with three inputs", none, [](ProcessorConfig& c) { c.device = "yr1"; }, 13},
      {"camera with eight inputs", none,
       [](ProcessorConfig& c) {
         // The camera was refused with three inputs in the row above; eight is the count that fits
         // it, so both edits are needed for a 0.
         c.device = "yr1";
         c.inputChannels = 8;
       },
       0},
      {"own check", none, none, 42},  // see ownCode below
      {"own check before layout", layoutRule(LsConfigType::Empty), outputs(2, LoudspeakerConfig(2)), 42},
      {"layout must be empty", layoutRule(LsConfigType::Empty), outputs(2, LoudspeakerConfig(2)), 17},
      {"layout of the inputs", layoutRule(LsConfigType::EmptyOrInput),
       [](ProcessorConfig& c) {
         // The layout matches the four inputs while the outputs stay at two, so a 0 shows that the
         // comparison is with the inputs.
         c.inputChannels = 4;
         c.lsConfig = LoudspeakerConfig(4);
       },
       0},
      {"layout not of the inputs", layoutRule(LsConfigType::EmptyOrInput),
       [](ProcessorConfig& c) {
         c.inputChannels = 2;
         c.lsConfig = LoudspeakerConfig(4);
       },
       17},
      {"empty list is no rule", [](SupportedConfig& r) { r.lsConfigTypes.clear(); },
       outputs(3, LoudspeakerConfig(7)), 0},
      {"unknown rule is no rule", layoutRule(static_cast<LsConfigType>(7)), outputs(3, LoudspeakerConfig(7)),
       0},
      {"default 5.0", layoutRule(LsConfigType::Validated), outputs(5, LoudspeakerConfig()), 0},
      {"no default for 6", layoutRule(LsConfigType::Validated), outputs(6, LoudspeakerConfig()), 17},
      {"layout count", layoutRule(LsConfigType::Validated), outputs(4, LoudspeakerConfig(5)), 17},
      {"two LFE", layoutRule(LsConfigType::Validated),
       outputs(6, Layout(With(With(Ring(), {0, 0, true}), {0, 0, true}))), 9},
      {"one LFE", layoutRule(LsConfigType::Validated), outputs(5, Layout(With(Ring(), {0, 0, true}))), 0},
      {"no loudspeaker", layoutRule(LsConfigType::Validated), outputs(1, Layout({{0, 0, true}})), 2},
      {"39 loudspeakers", layoutRule(LsConfigType::Validated), outputs(39, LoudspeakerConfig(39)), 3},
      {"ring incomplete", layoutRule(LsConfigType::Validated),
       outputs(3, Layout({{0, 0, false}, {90, 0, false}, {0, 60, false}})), 4},
      {"just above", layoutRule(LsConfigType::Validated), outputs(5, Layout(With(Ring(), {0, 10, false}))),
       5},
      {"just below", layoutRule(LsConfigType::Validated), outputs(5, Layout(With(Ring(), {0, -10, false}))),
       6},
      {"right-first pair", layoutRule(LsConfigType::Validated),
       outputs(2, Layout({{-30, 0, false}, {30, 0, false}})), 7},
      {"too close", layoutRule(LsConfigType::Validated), outputs(5, Layout(With(Ring(), {48, 0, false}))), 8},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since an edit may clear a list and must not affect the next row.
    SupportedConfig rules = PhoneRules();
    c.rules(rules);
    proctest::TestProcessor p(rules);
    // The expected 42 doubles as the switch for the processor's own check. The two rows with
    // LsConfigType::Empty have the same edits and differ here alone: 42 with the own check, 17
    // without it.
    if (c.expected == 42) p.ownCode = 42;
    ProcessorConfig config = PhoneConfig();
    c.config(config);
    EXPECT_EQ(p.ValidateConfig(config), c.expected);
    EXPECT_EQ(p.Init(config), c.expected);
    EXPECT_EQ(p.doInitCalls, c.expected == 0 ? 1 : 0);  // a refused configuration sets up nothing
  }
}

TEST_F(Validation, SetUpFailuresGiveOne) {
  SupportedConfig rules = PhoneRules();
  // The configuration is the accepted baseline, so the failure comes from the set-up itself, and
  // before DoInit: the call count stays 0.
  rules.innerGains = {1.0f, 0.5f};
  proctest::TestProcessor twoGains(rules);
  EXPECT_EQ(twoGains.Init(PhoneConfig()), 1u);
  EXPECT_EQ(twoGains.doInitCalls, 0);

  proctest::TestProcessor failing(PhoneRules(), 1);
  EXPECT_EQ(failing.Init(PhoneConfig()), 1u);
  // A code of 1 could be either DoInit's own or a general failure code; 77 tells the two apart.
  proctest::TestProcessor ownCode(PhoneRules(), 77);
  EXPECT_EQ(ownCode.Init(PhoneConfig()), 77u);  // a DoInit code comes back unchanged
}

// The codes show how far a name got: 10 means the name was refused, 13 means it passed and the
// input count then didn't fit the device.
TEST_F(Validation, DeviceListsAndComparators) {
  struct Case {
    std::vector<std::string> names;
    RuleCompare<std::string> compare;
    char const* device;
    int inputs;
    unsigned int expected;
  };
  const Case cases[] = {
      // DEVICE refuses the empty name even when the list holds one.
      {{""}, DEVICE<std::string>, "", 3, 10},
      {{"yr1"}, DEVICE<std::string>, "phone3mic", 3, 0},  // any known device
      {{"yr1"}, DEVICE_VR<std::string>, "phone3mic", 3, 10},
      {{"yr1"}, DEVICE_MOBILE<std::string>, "phone3mic", 3, 0},
      {{"x"}, DEVICE_MOBILE<std::string>, "yr1", 8, 10},
      {{"x"}, DEVICE_VR<std::string>, "yr1", 8, 0},
      // Two empty names mark an optional device: no channel-count check.
      {{"", ""}, DEVICE_OPTIONAL<std::string>, "", 2, 0},
      {{"", ""}, DEVICE_OPTIONAL<std::string>, "phone3mic", 2, 0},
      {{"", ""}, DEVICE_OPTIONAL<std::string>, "nosuchdevice", 2, 10},
      // One empty name is not the optional mark.
      {{""}, DEVICE_OPTIONAL<std::string>, "phone3mic", 2, 13},
      {{"", "", ""}, DEVICE_OPTIONAL<std::string>, "phone3mic", 2, 13},
      // EQUAL with {""}: only the empty name, and then there is no device to check.
      {{""}, EQUAL<std::string>, "", 2, 0},
      {{""}, EQUAL<std::string>, "phone3mic", 3, 10},
      {{}, ANY<std::string>, "nosuchdevice", 5, 0},
      {{"phone3mic"}, RuleCompare<std::string>(), "phone3mic", 3, 10},  // no comparator
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " / " + std::to_string(c.names.size()));
    SupportedConfig rules = PhoneRules();
    rules.deviceNames = c.names;
    rules.deviceNameCompare = c.compare;
    proctest::TestProcessor p(rules);
    ProcessorConfig config = PhoneConfig();
    config.device = c.device;
    config.inputChannels = c.inputs;
    EXPECT_EQ(p.ValidateConfig(config), c.expected);
  }
}

TEST(SupportedConfigRules, ComparatorsAndLookups) {
  // The first argument is the configured value, the second the listed one. Zero is refused on
  // either side, although 0 is arithmetically a multiple of 256.
  EXPECT_TRUE(MULTIPLE<int>(256, 256));
  EXPECT_TRUE(MULTIPLE<int>(1024, 256));
  EXPECT_FALSE(MULTIPLE<int>(0, 256));
  EXPECT_FALSE(MULTIPLE<int>(512, 0));
  EXPECT_TRUE(GREATER<int>(1, 0));
  EXPECT_FALSE(GREATER<int>(0, 0));

  int calls = 0;
  // Captures the counter by reference, so copies of the comparator made on the way still count
  // into the same variable.
  RuleCompare<int> counting = [&calls](int a, int b) {
    ++calls;
    return a == b;
  };
  EXPECT_TRUE(RunForeach(1, std::vector<int>{1, 2, 3}, counting));
  EXPECT_EQ(calls, 3);  // every listed value is tried
  // An empty list means no rule, so even 9 passes; with one listed value that doesn't match, the
  // next line gets false.
  EXPECT_TRUE(RunForeach(9, std::vector<int>{}, counting));
  EXPECT_FALSE(RunForeach(9, std::vector<int>{1}, counting));

  // Agc stands twice with opposite flags to show which entry counts. Focus is listed as off and
  // Vbap isn't listed, and both give false.
  std::vector<std::pair<Control, bool>> controls = {
      {Control::Agc, true}, {Control::Focus, false}, {Control::Agc, false}};
  EXPECT_TRUE(IsControlSupported(controls, Control::Agc));  // the first entry decides
  EXPECT_FALSE(IsControlSupported(controls, Control::Focus));
  EXPECT_FALSE(IsControlSupported(controls, Control::Vbap));

  // A rule set with empty lists accepts anything.
  proctest::TestProcessor open(proctest::OpenRules());
  // Breaks several rules of the phone set at once: no inputs, no outputs, a block of 7, an unknown
  // device and a layout of three channels for no output.
  ProcessorConfig odd = proctest::PlanarConfig(0, 0, 7, 1);
  odd.device = "nosuchdevice";
  odd.lsConfig = LoudspeakerConfig(3);
  EXPECT_EQ(open.ValidateConfig(odd), 0u);
}

}  // namespace
