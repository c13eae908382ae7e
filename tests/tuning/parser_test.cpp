// The tuning-document parser: the edge cases of the record and parser design, the mends of faults
// on outside input, and the deliberate oddities that are kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rapidjson/error/error.h"
#include "tuning_test_util.h"

using namespace tuningtest;

namespace {

// Parses a document with one device and answers that device (fails the test when there is none).
KubCaptureDevicePtr OneDevice(const Members& device) {
  ParseResult r = Parse(Doc({Obj(device)}));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.devices.size(), 1u);
  return r.devices.empty() ? nullptr : r.devices[0];
}

TEST(TuningParser, MinimalDeviceLoads) {
  KubCaptureDevicePtr d = OneDevice(DeviceMembers("n1", "u1"));
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->nickname, "n1");
  EXPECT_STREQ(d->uuid, "u1");
  EXPECT_FALSE(d->config.noisemic);
  ASSERT_TRUE(d->config.noisewind);
  ASSERT_TRUE(d->config.soundsource);
  ASSERT_TRUE(d->config.actions);
}

TEST(TuningParser, FixedArrayFill) {
  Members bf = Set(BfMembers(), "focusEq", "[1, 2]");
  KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "bf_tunings", Obj(bf)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->config.bf_tunings.focusEq[0], 1.0f);
  EXPECT_EQ(d->config.bf_tunings.focusEq[1], 2.0f);
  for (int i = 2; i < 32; ++i) EXPECT_EQ(d->config.bf_tunings.focusEq[i], 0.0f) << i;
}

TEST(TuningParser, FixedArrayLongerThanFieldIsCut) {
  Members ap = Set(ApMembers(), "micAzis", "[1, 2, 3, 4, 5, 6]");
  ap = Set(ap, "output_mapping", "[7, 8, 9]");
  KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "ap_tunings", Obj(ap)));
  ASSERT_TRUE(d);
  const AP_Tunings& t = d->config.ap_tunings;
  EXPECT_EQ(t.micAzis[0], 1.0f);
  EXPECT_EQ(t.micAzis[3], 4.0f);
  EXPECT_EQ(t.micEles[0], 5.0f);  // the next field is untouched by the extra values
  EXPECT_EQ(t.output_mapping[0], 7);
  EXPECT_EQ(t.output_mapping[1], 8);
  EXPECT_EQ(t.num_analysis_inputs, 3);
}

TEST(TuningParser, NullForms) {
  // "micAzis": null leaves the azimuths at 0 from the reset.
  Members ap = Set(ApMembers(), "micAzis", "null");
  KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "ap_tunings", Obj(ap)));
  ASSERT_TRUE(d);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d->config.ap_tunings.micAzis[i], 0.0f);
  EXPECT_EQ(d->config.ap_tunings.spac_max_num_inputs, 3);

  // "ap_tunings": null keeps the reset record, spac_max_num_inputs -1.
  d = OneDevice(DeviceMembers());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->config.ap_tunings.spac_max_num_inputs, -1);
  EXPECT_EQ(d->config.bf_tunings.beamBinCount, 0);  // "bf_tunings": null derives nothing
  EXPECT_FALSE(d->config.noisemic);

  // A vector given null stays empty.
  d = OneDevice(Set(DeviceMembers(), "hptune", "null"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->config.hptune.empty());
}

TEST(TuningParser, AllRecordsFilled) {
  Members dev = DeviceMembers();
  dev = Set(dev, "ap_tunings", Obj(ApMembers()));
  dev = Set(dev, "sf_tunings", Obj(SfMembers()));
  dev = Set(dev, "noisemic", Obj(NoisemicMembers()));
  dev = Set(dev, "agc", Arr({Obj(AgcMembers(4, 0)), Obj(AgcMembers(6, 4))}));
  dev = Set(dev, "soundsource", Obj(Set(SoundsourceMembers(), "sectors", Arr({Obj(SectorMembers())}))));
  dev = Set(dev, "actions", "{\"pre-init\":[\"a\",\"b\"],\"post-init\":[\"c\"]}");
  dev = Set(dev, "hptune", "[1, 0.5, 2]");
  dev = Set(dev, "orientation", "4");
  dev = Set(dev, "devicetype", "2");
  KubCaptureDevicePtr d = OneDevice(dev);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->orientation, 4);
  EXPECT_EQ(d->devicetype, 2);
  const AP_Tunings& t = d->config.ap_tunings;
  EXPECT_EQ(t.input_mapping, (std::vector<int>{0, 1, 2}));
  EXPECT_FLOAT_EQ(t.d, 0.15f);
  EXPECT_EQ(t.micDists[3], 0.4f);
  EXPECT_EQ(t.deviceEqBarkBands[0], 1.0f);
  EXPECT_EQ(t.deviceEqBarkBands[1], 0.0f);
  const SF_tunings& s = d->config.sf_tunings;
  EXPECT_TRUE(s.spatialFilterElevationAttenuation);
  EXPECT_EQ(s.filter_gain_limit, 10.0f);
  EXPECT_EQ(s.number_of_history_frames, 13);
  ASSERT_TRUE(d->config.noisemic);
  EXPECT_EQ(d->config.noisemic->minGain[0], 1.0f);
  EXPECT_EQ(d->config.noisemic->pwNoise[0], 3.0f);
  EXPECT_EQ(d->config.noisemic->version, 7);
  ASSERT_EQ(d->config.agc.size(), 2u);
  EXPECT_EQ(d->config.agc[1].AgcProcessor, 6);
  EXPECT_EQ(d->config.agc[1].AgcMode, 4);
  EXPECT_EQ(d->config.agc[0].pwBandFrequencyShape, (std::vector<float>{1, 2}));
  ASSERT_EQ(d->config.agc[0].satMarginDirShape.size(), 1u);
  ASSERT_EQ(d->config.soundsource->sectors.size(), 1u);
  EXPECT_EQ(d->config.soundsource->sectors[0].height, 40.0f);
  EXPECT_EQ(d->config.actions->initActions.strings, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d->config.actions->postCtrlActions.strings, (std::vector<std::string>{"c"}));
  EXPECT_EQ(d->config.hptune, (std::vector<float>{1, 0.5f, 2}));
}

struct BinCountCase {
  const char* name;
  Members bf;
  int expected;
};

TEST(TuningParser, BeamBinCount) {
  const std::string beam4100 = [] {
    std::string s = "[";
    for (int i = 0; i < 4100; ++i) s += i ? ",0" : "0";
    return s + "]";
  }();
  const std::vector<BinCountCase> cases = {
      {"mic count 0", Set(Set(BfMembers(), "focus_beam_mic_count", "0"), "beams", Arr({Obj(BeamMembers())})),
       1025},
      {"4 mics, 4100 values", Set(BfMembers(), "beams", Arr({Obj(BeamMembers(beam4100))})), 1025},
      {"4 mics, 8 values", Set(BfMembers(), "beams", Arr({Obj(BeamMembers("[1,2,3,4,5,6,7,8]"))})), 2},
      {"empty beam list keeps 1025", BfMembers(), 1025},
      {"left channel, method 1",
       Set(Set(Set(Set(BfMembers(), "beamformingMethod", "1"), "left_channel_mapping", "[0,1]"),
               "right_channel_mapping", "[2,3]"),
           "beams_left_channel", Arr({Obj(BeamMembers("[1,2,3,4,5,6]"))})),
       3},
      {"left channel, method 1, empty list",
       Set(Set(Set(BfMembers(), "beamformingMethod", "1"), "left_channel_mapping", "[0,1]"),
           "right_channel_mapping", "[2,3]"),
       1025},
  };
  for (const BinCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "bf_tunings", Obj(c.bf)));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->config.bf_tunings.beamBinCount, c.expected);
  }
}

TEST(TuningParser, CustomProcessing) {
  struct Case {
    const char* value;
    bool fd, td;
  };
  for (const Case& c : std::vector<Case>{{"[1, 2]", true, false},
                                         {"[0, 1]", false, true},
                                         {"[1, 1]", true, true},
                                         {"[2, 0]", false, false}}) {
    SCOPED_TRACE(c.value);
    KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "customprocessing", c.value));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->customprocessing[0], c.fd);
    EXPECT_EQ(d->customprocessing[1], c.td);
  }
}

TEST(TuningParser, CustomProcessingIsNotResetBetweenDevices) {
  // The second device repeats "orientation" in place of "customprocessing": it keeps the pair of
  // the first device.
  Members second = Add(Drop(DeviceMembers("b", "ub"), "customprocessing"), "orientation", "1");
  ParseResult r = Parse(Doc({Obj(Set(DeviceMembers("a", "ua"), "customprocessing", "[1, 0]")), Obj(second)}));
  ASSERT_EQ(r.error, 0);
  ASSERT_EQ(r.devices.size(), 2u);
  EXPECT_TRUE(r.devices[1]->customprocessing[0]);
  EXPECT_FALSE(r.devices[1]->customprocessing[1]);
}

TEST(TuningParser, KeyCounts) {
  // 15 counted keys (a repeated nickname) drop the device; a key outside the table does not count.
  ParseResult r = Parse(Doc({Obj(Add(DeviceMembers("a"), "nickname", "\"again\""))}));
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.devices.empty());

  KubCaptureDevicePtr d = OneDevice(Add(DeviceMembers("a"), "notAKey", "{\"x\": [1, 2], \"y\": 3}"));
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->nickname, "a");
  EXPECT_EQ(d->orientation, 0);

  // 13 keys: dropped.
  r = Parse(Doc({Obj(Drop(DeviceMembers(), "agc"))}));
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.devices.empty());
}

TEST(TuningParser, RepeatedKeyInPlaceOfUuidLeavesItAbsent) {
  // 14 counted keys with "nickname" twice and no "uuid": the device enters without a uuid.
  KubCaptureDevicePtr d = OneDevice(Add(Drop(DeviceMembers("a"), "uuid"), "nickname", "\"b\""));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->uuid, nullptr);
  EXPECT_STREQ(d->nickname, "b");
}

TEST(TuningParser, DescriptionTwiceKeepsTheSecond) {
  ParseResult r = Parse("{\"description\": \"one\", \"description\": \"two\", \"products\": [" +
                        Obj(DeviceMembers()) + "]}");
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.descriptionGiven);
  EXPECT_EQ(r.description, "two");
}

TEST(TuningParser, WrongFormStopsTheParseWithoutDevices) {
  // "orientation": "left" refuses the document (refusal_test.cpp names the key and path).
  ParseResult r =
      Parse(Doc({Obj(DeviceMembers("a")), Obj(Set(DeviceMembers("b"), "orientation", "\"left\""))}));
  EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);
}

TEST(TuningParser, KeyInsideActionArrayStops) {
  Members dev = Set(DeviceMembers(), "actions", "{\"pre-init\": [\"a\", {\"x\": 1}], \"post-init\": []}");
  ParseResult r = Parse(Doc({Obj(dev)}));
  EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);
  // A string before the array opens stops as well.
  r = Parse(Doc({Obj(Set(DeviceMembers(), "actions", "{\"pre-init\": \"a\", \"post-init\": []}"))}));
  EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);
}

TEST(TuningParser, ProductsUnderAnUnknownRootKey) {
  ParseResult r = Parse("{\"wrapper\": {\"products\": [" + Obj(DeviceMembers("inner")) + "]}}");
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(r.devices.size(), 1u);
  EXPECT_STREQ(r.devices[0]->nickname, "inner");
  EXPECT_FALSE(r.descriptionGiven);
}

TEST(TuningParser, VectorOfVectors) {
  struct Case {
    const char* value;
    std::vector<std::vector<float>> rows;
  };
  const std::vector<Case> cases = {
      {"[[1, 2], [3]]", {{1, 2}, {3}}},
      {"[]", {}},
      {"[[]]", {{}}},
      {"[[1], [2.5, 3]]", {{1}, {2.5f, 3}}},  // a bare number at the outer level refuses the document
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Members dev =
        Set(DeviceMembers(), "noisewind", Obj(Set(NoisewindMembers(), "monoFactorEquation", c.value)));
    KubCaptureDevicePtr d = OneDevice(dev);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->config.noisewind->monoFactorEquation, c.rows);
  }
}

TEST(TuningParser, EmptyHptuneCompletes) {
  KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "hptune", "[]"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->config.hptune.empty());
}

TEST(TuningParser, StandAloneCountFailsTheParseArrayElementOnlyDropsItself) {
  // noisewind with 22 of 23 keys fails the whole parse.
  Members nw = Drop(NoisewindMembers(), "asrMode");
  ParseResult r = Parse(Doc({Obj(Set(DeviceMembers(), "noisewind", Obj(nw)))}));
  EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);

  // A beam with 7 of 8 keys drops only that beam.
  Members bf = Set(BfMembers(), "beams", Arr({Obj(Drop(BeamMembers(), "hf_channel")), Obj(BeamMembers())}));
  KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "bf_tunings", Obj(bf)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->config.bf_tunings.beams.size(), 1u);
}

// ---- mends

TEST(TuningParserMends, CounterRestartsForEachElement) {
  // A valid, a bad-count and a valid device give 2 devices.
  ParseResult r =
      Parse(Doc({Obj(DeviceMembers("a")), Obj(Drop(DeviceMembers("b"), "agc")), Obj(DeviceMembers("c"))}));
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(r.devices.size(), 2u);
  EXPECT_STREQ(r.devices[0]->nickname, "a");
  EXPECT_STREQ(r.devices[1]->nickname, "c");

  // The same for beams, AGC records and sectors.
  Members bf = Set(BfMembers(), "beams",
                   Arr({Obj(Add(BeamMembers(), "hf_channel", "1")), Obj(BeamMembers()), Obj(BeamMembers())}));
  Members dev = Set(DeviceMembers(), "bf_tunings", Obj(bf));
  dev = Set(dev, "agc", Arr({Obj(Drop(AgcMembers(), "satRelease")), Obj(AgcMembers(6, 4))}));
  dev = Set(dev, "soundsource",
            Obj(Set(SoundsourceMembers(), "sectors",
                    Arr({Obj(Drop(SectorMembers(), "id")), Obj(SectorMembers())}))));
  KubCaptureDevicePtr d = OneDevice(dev);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->config.bf_tunings.beams.size(), 2u);
  ASSERT_EQ(d->config.agc.size(), 1u);
  EXPECT_EQ(d->config.agc[0].AgcProcessor, 6);
  EXPECT_EQ(d->config.soundsource->sectors.size(), 1u);
}

TEST(TuningParserMends, RepeatedTextKeyFreesTheOldText) {
  // {"uuid": "a", "uuid": "b", ...} registers uuid "b" with no nickname; LeakSanitizer checks that
  // "a" is released.
  Members dev = Set(Drop(DeviceMembers(), "nickname"), "uuid", "\"a\"");
  dev.insert(dev.begin() + 1, {"uuid", "\"b\""});
  KubCaptureDevicePtr d = OneDevice(dev);
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->uuid, "b");
  EXPECT_EQ(d->nickname, nullptr);
}

TEST(TuningParserMends, DepthIsBounded) {
  for (int n : {100000, 65}) {
    SCOPED_TRACE(n);
    std::string deep = "{\"x\":" + std::string(static_cast<size_t>(n - 1), '[');
    ParseResult r = Parse(deep);
    EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);
  }
  // 64 levels in all pass.
  std::string ok = "{\"x\":" + std::string(63, '[') + std::string(63, ']') + ",\"products\":[" +
                   Obj(DeviceMembers()) + "]}";
  EXPECT_EQ(Parse(ok).error, 0);
  // Deep objects too.
  std::string objs;
  for (int i = 0; i < 100000; ++i) objs += "{\"a\":";
  EXPECT_EQ(Parse(objs).error, rapidjson::kParseErrorTermination);
}

TEST(TuningParserMends, ReadsExactlyLengthBytes) {
  const std::string text = Doc({Obj(DeviceMembers())});
  // A heap block of exactly the document's bytes, no terminator: AddressSanitizer catches any
  // read past it.
  std::vector<char> exact(text.begin(), text.end());
  std::string description;
  bool given = false;
  std::vector<KubCaptureDevicePtr> devices;
  EXPECT_EQ(tuningparser::ParseTuningDocument(exact.data(), exact.size(), &description, &given, &devices), 0);
  EXPECT_EQ(devices.size(), 1u);

  // Bytes after length are not part of the document: a valid prefix followed by garbage parses,
  // and a cut document fails.
  std::string padded = text + "garbage{";
  devices.clear();
  EXPECT_EQ(tuningparser::ParseTuningDocument(padded.data(), text.size(), &description, &given, &devices), 0);
  devices.clear();
  EXPECT_NE(tuningparser::ParseTuningDocument(padded.data(), text.size() - 1, &description, &given, &devices),
            0);
  for (size_t cut = 0; cut < text.size(); cut += 7) {
    std::vector<char> prefix(text.begin(), text.begin() + static_cast<long>(cut));
    devices.clear();
    EXPECT_NE(tuningparser::ParseTuningDocument(prefix.data(), prefix.size(), &description, &given, &devices),
              0)
        << cut;
  }
}

TEST(TuningParserMends, NulBytesAndNullText) {
  std::string text = Doc({Obj(DeviceMembers())});
  std::string trailing = text + std::string(1, '\0') + "x";
  EXPECT_NE(Parse(trailing).error, 0);
  std::string onlyNul = text + std::string(1, '\0');
  EXPECT_NE(Parse(onlyNul).error, 0);
  std::string inside = text;
  inside[text.find("dev")] = '\0';
  EXPECT_NE(Parse(inside).error, 0);

  std::string description;
  bool given = false;
  std::vector<KubCaptureDevicePtr> devices;
  EXPECT_NE(tuningparser::ParseTuningDocument(nullptr, 10, &description, &given, &devices), 0);
  EXPECT_NE(tuningparser::ParseTuningDocument(nullptr, 0, &description, &given, &devices), 0);
}

TEST(TuningParserMends, NumberConversions) {
  // Int fields truncate reals toward zero and refuse anything beyond the int32 range; float fields
  // take every number, clamped to the float range.
  struct Case {
    const char* json;
    bool intFits;
    int asInt;
    float asFloat;
  };
  const std::vector<Case> cases = {
      {"4294967296", false, 0, 4294967296.0f},  // a 64-bit event
      {"-4294967296", false, 0, -4294967296.0f},
      {"9223372036854775807", false, 0, 9223372036854775807.0f},
      {"18446744073709551615", false, 0, 18446744073709551615.0f},
      {"3000000000", false, 0, 3000000000.0f},  // unsigned, never wrapped to a negative value
      {"2147483648", false, 0, 2147483648.0f},
      {"2147483647", true, 2147483647, 2147483647.0f},
      {"-2147483648", true, INT32_MIN, -2147483648.0f},
      {"2147483647.9", true, 2147483647, 2147483647.9f},
      {"-2147483648.9", true, INT32_MIN, -2147483648.9f},
      {"2.9", true, 2, 2.9f},
      {"-2.9", true, -2, -2.9f},
      {"1e300", false, 0, 3.4028235e38f},
      {"-1e300", false, 0, -3.4028235e38f},
      {"0.5", true, 0, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Members ap = Set(ApMembers(), "d", c.json);
    KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "ap_tunings", Obj(ap)));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->config.ap_tunings.d, c.asFloat);
    ap = Set(ApMembers(), "maxshift_fb", c.json);
    ParseResult r = Parse(Doc({Obj(Set(DeviceMembers(), "ap_tunings", Obj(ap)))}));
    if (!c.intFits) {
      EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);
      continue;
    }
    ASSERT_EQ(r.devices.size(), 1u);
    EXPECT_EQ(r.devices[0]->config.ap_tunings.maxshift_fb, c.asInt);
  }
  // The same conversions in arrays and vectors.
  Members ap =
      Set(Set(ApMembers(), "output_mapping", "[-3.7, 2147483647]"), "micAzis", "[1e300, 3000000000]");
  KubCaptureDevicePtr d = OneDevice(Set(DeviceMembers(), "ap_tunings", Obj(ap)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->config.ap_tunings.output_mapping[0], -3);
  EXPECT_EQ(d->config.ap_tunings.output_mapping[1], 2147483647);
  EXPECT_EQ(d->config.ap_tunings.micAzis[0], 3.4028235e38f);
  EXPECT_EQ(d->config.ap_tunings.micAzis[1], 3000000000.0f);
  for (const char* bad : {"[4294967296]", "[1e20]", "[3000000000]"}) {
    SCOPED_TRACE(bad);
    Members badAp = Set(ApMembers(), "input_mapping", bad);
    ParseResult r = Parse(Doc({Obj(Set(DeviceMembers(), "ap_tunings", Obj(badAp)))}));
    EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);
  }
}

TEST(TuningParserMends, SyntaxErrorsAndHostileDocuments) {
  const std::string valid = Obj(DeviceMembers());
  const std::vector<std::string> docs = {
      "",
      "   ",
      "{",
      "[",
      "{\"products\": [" + valid + ",",
      "{\"products\": [" + valid + "] } trailing",
      "{\"products\": [" + valid + "]}}",
      "{\"products\": [" + valid + ", {\"nickname\": }]}",
      "\x01\x02\x03\xff\xfe",
      "{\"description\": \"unterminated",
      "{\"products\": [" + valid + "], \"x\": 1e999}",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 40));
    EXPECT_NE(Parse(doc).error, 0);
  }
}

TEST(TuningParserMends, StaleChildNeverWritesFreedMemory) {
  // Documents that once left a wrong-typed handler active past its record (a dropped device, a
  // replaced noise-microphone record, a dropped beam or AGC record) now stop at the wrong value;
  // AddressSanitizer reports any write into a released record on the way.
  ParseResult r = Parse("{\"products\": [{\"orientation\": \"left\"}, {\"orientation\": 7}, " +
                        Obj(DeviceMembers("after")) + "]}");
  EXPECT_EQ(r.error, rapidjson::kParseErrorTermination);
  Members nm = Set(NoisemicMembers(), "version", "\"x\"");
  Members dev = Set(DeviceMembers(), "noisemic", Obj(nm));
  dev = Add(dev, "noisemic", Obj(NoisemicMembers()));
  r = Parse(Doc({Obj(dev), Obj(DeviceMembers("next"))}));
  (void)r;
  // And through a dropped beam and a dropped AGC record.
  Members bf =
      Set(BfMembers(), "beams", "[{\"hf_channel\": \"x\"}, {\"azimuth\": 1}, " + Obj(BeamMembers()) + "]");
  r = Parse(Doc({Obj(Set(DeviceMembers(), "bf_tunings", Obj(bf)))}));
  r = Parse(Doc({Obj(Set(DeviceMembers(), "agc", "[{\"AgcMode\": [1]}, {\"AgcMode\": 2}, 5]"))}));
  SUCCEED();
}

TEST(TuningParserMends, MalformedStructuresNeverCrash) {
  // Values of the wrong kind at every device key, with the devices that follow: whatever the
  // outcome, the parse ends and nothing is touched after release (AddressSanitizer).
  const std::vector<std::string> odd = {"5",
                                        "\"s\"",
                                        "true",
                                        "null",
                                        "[1,2]",
                                        "[[1]]",
                                        "{}",
                                        "{\"version\":1}",
                                        "[{}]",
                                        "[{\"id\":1}]",
                                        "{\"x\":{\"y\":[{}]}}"};
  for (const auto& kv : DeviceMembers()) {
    for (const std::string& v : odd) {
      SCOPED_TRACE(kv.first + " = " + v);
      Members dev = Set(DeviceMembers("a"), kv.first, v);
      std::string doc = Doc({Obj(dev), Obj(DeviceMembers("b")), Obj(dev), Obj(DeviceMembers("c"))});
      ParseResult r = Parse(doc);
      for (const KubCaptureDevicePtr& d : r.devices) EXPECT_TRUE(d);
    }
  }
}

}  // namespace
