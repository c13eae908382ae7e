// Refusals of the tuning loader: a key of the document format given a value of a form it does not
// take, or an integer beyond the int32 range, refuses the whole document with a message naming the
// key and its path. The documents that are valid load exactly as they always did.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logger_registry.h"
#include "rapidjson/document.h"
#include "rapidjson/error/error.h"
#include "rapidjson/pointer.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "tuning_test_util.h"
#include "tuningparametermanager.h"

using namespace tuningtest;

namespace {

// Reads the whole file in binary mode, so the bytes reach the loader unchanged. A file that can't
// be opened gives an empty string, not an error, so a caller has to check for that.
std::string Bundled() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every line the loader logs, in order.
class LogRecorder : public vekaudiocodec::Logger {
 public:
  // The level is dropped, so a test that compares `texts` counts lines of every level alike. The
  // text is copied, because the caller's buffer need not outlive the call.
  void log(vekaudiocodec::LoggerLevel, const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// `document` with the value at the JSON pointer replaced by the JSON text `value`.
std::string Edit(const std::string& document, const char* pointer, const char* value) {
  rapidjson::Document d;
  d.Parse(document.c_str());
  rapidjson::Document v;
  v.Parse(value);
  // These are EXPECT and not ASSERT because ASSERT_* can only be used in a function returning
  // void. A failed check is reported and the function still goes on.
  EXPECT_FALSE(d.HasParseError() || v.HasParseError()) << pointer;
  // Pointer::Set creates whatever part of a path is missing. Without this check a mistyped pointer
  // would add a new member instead of replacing one, and the test would exercise a document nobody
  // meant.
  EXPECT_TRUE(rapidjson::Pointer(pointer).Get(d)) << pointer << " is not in the document";
  // A rapidjson value has to live in the allocator of the document that holds it, so `v` is
  // deep-copied into the allocator of `d` first. Set then moves `copy` into place and leaves it
  // null.
  rapidjson::Value copy(v, d.GetAllocator());
  rapidjson::Pointer(pointer).Set(d, copy);
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  d.Accept(writer);
  return out.GetString();
}

// Every field of every device, one "name=value" per line (floats to 9 digits), so that two loads
// compare field for field.
class Dump {
 public:
  // Grows with each call and is never reset, so one Dump serves one load. The order of the calls
  // is part of the result: moving, adding or renaming a field below changes the digests that the
  // last test expects.
  std::string text;
  void operator()(const char* name, int v) { text += std::string(name) + "=" + std::to_string(v) + "\n"; }
  // Without this overload a bool would be promoted to int and printed as 1 or 0.
  void operator()(const char* name, bool v) {
    text += std::string(name) + "=" + (v ? "true" : "false") + "\n";
  }
  // Nine significant digits are enough to tell any two different floats apart, so a change in the
  // last bit of a value still shows in the text.
  void operator()(const char* name, float v) {
    char s[40];
    std::snprintf(s, sizeof s, "%.9g", double(v));
    text += std::string(name) + "=" + s + "\n";
  }
  // A null pointer gets a text of its own, since building a std::string from null is undefined.
  void operator()(const char* name, const char* v) {
    text += std::string(name) + "=" + (v ? v : "(none)") + "\n";
  }
  // The size goes first, then each element under the same name, which keeps nested vectors apart:
  // {{1}, {2}} gives the values 2, 1, 1, 1, 2 while {{1, 2}} gives 1, 2, 1, 2. Elements that are
  // structs or vectors themselves go back through the overloads of this class.
  template <typename T>
  void operator()(const char* name, const std::vector<T>& v) {
    (*this)(name, int(v.size()));
    for (const T& x : v) (*this)(name, x);
  }
  // No size is written here: the length of a fixed array belongs to its type and can't differ
  // between two loads.
  template <typename T, size_t N>
  void operator()(const char* name, const T (&v)[N]) {
    for (const T& x : v) (*this)(name, x);
  }
  void operator()(const char* name, const std::string& v) { (*this)(name, v.c_str()); }
  // The name is ignored, so the lines of several beams carry no index. They are told apart by
  // their order and by the size line that the vector overload wrote before them.
  void operator()(const char*, const Beam& b) {
// `#x` turns the field's name into the text of the line, so the label can't drift from the field.
// Each block undefines F at its end, because the next one binds it to another object.
#define F(x) (*this)(#x, b.x)
    F(coeffs_re), F(coeffs_im), F(steering_vectors_re), F(steering_vectors_im), F(affected_directions);
    F(azimuth), F(elevation), F(hf_channel);
#undef F
  }
  void operator()(const char*, const AgcParameters& a) {
#define F(x) (*this)(#x, a.x)
    F(AgcProcessor), F(AgcMode), F(pwBandFrequencyShape), F(frameCounterInit), F(fastGainDefault);
    F(fastGainIncrease), F(fastGainDecrease), F(fastHighPoint), F(fastKneePoint), F(fastGainMin);
    F(slowGainIncrease), F(slowGainDecrease), F(slowHighPoint), F(slowKneePoint), F(slowHysteresis);
    F(slowGainMin), F(bassPowerBands), F(bassMargin), F(bassRelease), F(satBandLimit), F(satMargin);
    F(satMarginDirShape), F(satRelease);
#undef F
  }
  void operator()(const char*, const SectorParameters& s) {
#define F(x) (*this)(#x, s.x)
    F(id), F(azimuth), F(elevation), F(width), F(height);
#undef F
  }
  // Walks the device from its own fields through the tunings to the optional records. A field left
  // out here goes unnoticed by the digests, so a new field of the device structs needs a line of
  // its own.
  void operator()(const KubCaptureDevice& d) {
    (*this)("uuid", d.uuid), (*this)("nickname", d.nickname), (*this)("orientation", d.orientation);
    (*this)("devicetype", d.devicetype), (*this)("customprocessing", d.customprocessing);
    const CaptureDeviceConfigData& c = d.config;
    (*this)("hptune", c.hptune), (*this)("agc", c.agc);
#define F(x) (*this)(#x, t.x)
    const AP_Tunings& t = c.ap_tunings;
    F(maxshift_fb), F(spac_max_num_inputs), F(num_analysis_inputs), F(input_mapping), F(output_mapping);
    F(d), F(h), F(offset_left), F(offset_left_high), F(offset_right), F(offset_right_high);
    F(offset_right_mid), F(offset_right_high_mid), F(third_mic_on_camera_side), F(use_comb_signal);
    F(leftright_weight), F(frontback_weight), F(mid2side_scale), F(num_bands_shifted), F(alfafix);
    F(lr_corr_resolution), F(mic_4_up), F(down_up_ref_mic), F(widecorr_low), F(widecorr_high);
    F(subband_q_index), F(micAzis), F(micEles), F(micDists), F(z_rotate), F(frontback_switch);
    F(frontback_ref_mic), F(deviceEqBarkBands), F(deviceEqMicsBins), F(spectrumType);
#undef F
#define F(x) (*this)(#x, b.x)
    const BF_tunings& b = c.bf_tunings;
    F(supported_output_mode), F(robustBeamAlways), F(focusEq), F(lowest_beaming_bin), F(beamformingMethod);
    F(focusLevelGain), F(stereo_beam_angle_diff), F(max_active_beam_count), F(focus_beam_mic_count);
    F(zoom_mono_switch_gain), F(beamBinCount), F(focus_beam_fft_bin_count_applied), F(mic_ene_IIR_factor);
    F(mic_ene_regularization_limit), F(cov_IIR_factor), F(diag_max_value_portion), F(commonBeamHighestBin);
    F(left_channel_mapping), F(right_channel_mapping), F(beams), F(beams_left_channel),
        F(beams_right_channel);
#undef F
#define F(x) (*this)(#x, s.x)
    const SF_tunings& s = c.sf_tunings;
    F(spatialFilterElevationAttenuation), F(sector_transition_deg), F(subband_gain_boost);
    F(high_freq_suppression), F(out_of_focus_amplification_dB), F(focus_amplification_dB);
    F(focus_additional_amplification_dB), F(focus_smoothing_amplification_dB), F(focus_compensator_dB);
    F(ene_estimation_IIR_factor), F(filter_gain_limit), F(lowest_filter_band), F(highest_filter_band);
    F(number_of_history_frames);
#undef F
// One macro serves the three optional records: each block below declares its own `p`, and F picks
// up whichever is in scope. A line saying whether the record is present comes before each, so an
// absent record differs from one holding only defaults, and the pointer is dereferenced only when
// set.
#define F(x) (*this)(#x, p.x)
    (*this)("noisemic", bool(c.noisemic));
    if (c.noisemic) {
      const NoiseMicParameters& p = *c.noisemic;
      F(minGain), F(pwDeviation), F(pwNoise), F(version);
    }
    (*this)("noisewind", bool(c.noisewind));
    if (c.noisewind) {
      const NoiseWindParameters& p = *c.noisewind;
      F(disableNoiseWindProcessing), F(asrMode), F(micPairDistances), F(activeInputs), F(bandEstBandLimitsHz);
      F(bandEstSlowEstIIRfactor), F(bandEstEneTargetEstTh), F(bandEstEneTargetSlowEstTh);
      F(fullBandEstSlowEstIIRfactor), F(fullBandEstEneTargetEstTh), F(fullBandEstEneTargetSlowEstTh);
      F(eneMinTh), F(eneDifTh), F(eneMinStrongTh), F(eneDifStrongTh), F(hangTh), F(hangStrongTh), F(hangUITh);
      F(windLevelIncTh), F(windLevelDecTh), F(monoFactorEquation), F(monoFactorLimitFullBandProcessingTh);
      F(extendedSuppressionBandwidthHz);
    }
    (*this)("soundsource", bool(c.soundsource));
    if (c.soundsource) {
      const SoundSourceParameters& p = *c.soundsource;
      F(source_num), F(source_freq), F(band_weights), F(front_back_correction), F(azimuth_warping),
          F(sectors);
    }
#undef F
    (*this)("actions", bool(c.actions));
    if (c.actions) (*this)("pre-init", c.actions->initActions.strings);
    if (c.actions) (*this)("post-init", c.actions->postCtrlActions.strings);
  }
};

// Mixes in each byte by xor and then a multiplication that wraps modulo 2^64, which is well
// defined for unsigned types. Reading the text as unsigned char keeps bytes above 127 from being
// sign-extended. Changing either constant changes every expected digest.
uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The digest of the dump of every device a document gives (0 when it gives an error).
uint64_t LoadDigest(const std::string& document) {
  // An error gives 0, which matches none of the expected digests, so a document that is wrongly
  // refused fails the comparison too.
  ParseResult r = Parse(document);
  if (r.error != 0) return 0;
  Dump dump;
  dump("description", r.description);
  // Devices are dumped in the order the parser gives them, so a change of order changes the digest
  // as well.
  for (const KubCaptureDevicePtr& d : r.devices) dump(*d);
  return Fnv1a(dump.text);
}

TEST(TuningRefusals, AWrongFormOrAnIntegerOutOfRangeNamesTheKeyAndItsPath) {
  const std::string bundled = Bundled();
  // Stops here when the fixture is missing, instead of failing once for every case below.
  ASSERT_FALSE(bundled.empty());
  // Single edits of the bundled document (products[3] is "phone4mic", which has every record).
  struct Case {
    // Slash-separated, with array indices counted from 0.
    const char* pointer;
    const char* value;
    // The nearest named key: for an array element this is the name of the array, as an index is no
    // key. An edit at beams/0/coeffs_re/5 is reported under "coeffs_re".
    const char* key;
    const char* path;
  };
  // The integer cases sit at the edges: 2147483648 is one above the int32 maximum and -2147483649
  // one below the minimum, while 4294967296 is 2^32 and would become 0 if cut to 32 bits. The
  // nested array shows where a refusal points: in [1, [2]] the first element should itself be an
  // array, giving [0], while in [[1, [2]]] the inner 1 is accepted and the refusal falls on
  // [0][1].
  const Case cases[] = {
      {"/products/3/ap_tunings/micAzis/3", "\"str\"", "micAzis", "products[3].ap_tunings.micAzis[3]"},
      {"/products/3/bf_tunings/beams/7", "null", "beams", "products[3].bf_tunings.beams[7]"},
      {"/products/3/ap_tunings/d", "[1, 2]", "d", "products[3].ap_tunings.d"},
      {"/products/3/orientation", "2147483648", "orientation", "products[3].orientation"},
      {"/products/3/orientation", "\"left\"", "orientation", "products[3].orientation"},
      {"/products/3/devicetype", "-2147483649", "devicetype", "products[3].devicetype"},
      {"/products/3/ap_tunings/spac_max_num_inputs", "1e10", "spac_max_num_inputs",
       "products[3].ap_tunings.spac_max_num_inputs"},
      {"/products/3/uuid", "5", "uuid", "products[3].uuid"},
      {"/products/3/nickname", "null", "nickname", "products[3].nickname"},
      {"/products/3/bf_tunings/robustBeamAlways", "1", "robustBeamAlways",
       "products[3].bf_tunings.robustBeamAlways"},
      {"/products/3/ap_tunings/output_mapping/1", "3000000000", "output_mapping",
       "products[3].ap_tunings.output_mapping[1]"},
      {"/products/3/ap_tunings/input_mapping", "5", "input_mapping", "products[3].ap_tunings.input_mapping"},
      {"/products/3/hptune/0", "[1]", "hptune", "products[3].hptune[0]"},
      {"/products/3/bf_tunings/focusEq", "{\"a\": 1}", "focusEq", "products[3].bf_tunings.focusEq"},
      {"/products/3/bf_tunings/beams/0/coeffs_re/5", "null", "coeffs_re",
       "products[3].bf_tunings.beams[0].coeffs_re[5]"},
      {"/products/3/bf_tunings/beams/0/hf_channel", "\"0\"", "hf_channel",
       "products[3].bf_tunings.beams[0].hf_channel"},
      {"/products/3/sf_tunings/lowest_filter_band", "4294967296", "lowest_filter_band",
       "products[3].sf_tunings.lowest_filter_band"},
      {"/products/3/noisemic/version", "true", "version", "products[3].noisemic.version"},
      {"/products/3/noisewind/monoFactorEquation", "[1, [2]]", "monoFactorEquation",
       "products[3].noisewind.monoFactorEquation[0]"},
      {"/products/3/noisewind/monoFactorEquation", "[[1, [2]]]", "monoFactorEquation",
       "products[3].noisewind.monoFactorEquation[0][1]"},
      {"/products/3/noisewind/monoFactorEquation", "null", "monoFactorEquation",
       "products[3].noisewind.monoFactorEquation"},
      {"/products/3/agc/1/satMarginDirShape", "[[1, \"x\"]]", "satMarginDirShape",
       "products[3].agc[1].satMarginDirShape[0][1]"},
      {"/products/3/agc/0", "5", "agc", "products[3].agc[0]"},
      {"/products/3/agc", "null", "agc", "products[3].agc"},
      {"/products/3/ap_tunings", "5", "ap_tunings", "products[3].ap_tunings"},
      {"/products/3/sf_tunings", "[]", "sf_tunings", "products[3].sf_tunings"},
      {"/products/3/noisewind", "null", "noisewind", "products[3].noisewind"},
      {"/products/3/soundsource/sectors", "{}", "sectors", "products[3].soundsource.sectors"},
      {"/products/3/soundsource/sectors/0/id", "1.5e10", "id", "products[3].soundsource.sectors[0].id"},
      {"/products/3/actions/post-init/1", "1", "post-init", "products[3].actions.post-init[1]"},
      {"/products/3/actions/pre-init", "null", "pre-init", "products[3].actions.pre-init"},
      {"/products/3/customprocessing/0", "true", "customprocessing", "products[3].customprocessing[0]"},
      {"/products/1/ap_tunings/widecorr_high", "[]", "widecorr_high", "products[1].ap_tunings.widecorr_high"},
      {"/description", "5", "description", "description"},
      {"/products", "{}", "products", "products"},
  };
  for (const Case& c : cases) {
    // Adds the edit to any failure message in this round, since all the cases share the same lines
    // of code.
    SCOPED_TRACE(std::string(c.pointer) + " = " + c.value);
    const std::string edited = Edit(bundled, c.pointer, c.value);
    // Declared inside the loop so that no case sees the output of the one before. Only `error` and
    // `problem` are checked.
    std::string description, problem;
    bool given = false;
    std::vector<KubCaptureDevicePtr> devices;
    const int error = tuningparser::ParseTuningDocument(edited.data(), edited.size(), &description, &given,
                                                        &devices, &problem);
    // rapidjson's code for a parse that its handler stopped: the edited text is well-formed JSON,
    // so a syntax error here would mean that something else went wrong.
    EXPECT_EQ(error, rapidjson::kParseErrorTermination);
    // A result of 0 means the message starts with this text. What follows "expected " is left
    // open, as it varies with the form each key takes.
    EXPECT_EQ(problem.find(std::string("\"") + c.key + "\" at " + c.path + ": expected "), 0u) << problem;
  }
}

TEST(TuningRefusals, TheLoaderLogsTheRefusal) {
  LogRecorder logger;
  ASSERT_TRUE(vekaudiocodec::register_logger(logger, vekaudiocodec::kLoggerLevelInfo));
  const std::string edited = Edit(Bundled(), "/products/3/ap_tunings/micAzis/3", "\"str\"");
  // EXPECT and not ASSERT, so that a failure here still reaches the unregistering below; `logger`
  // is a local and must not stay registered after the test returns.
  EXPECT_FALSE(TuningParameterManager::getInstance().loadTuningDocument(edited.data(), edited.size()));
  EXPECT_TRUE(vekaudiocodec::unregister_logger(logger));
  // ASSERT, because the lines below index both entries.
  ASSERT_EQ(logger.texts.size(), 2u);
  // 16 is the value of rapidjson::kParseErrorTermination.
  EXPECT_NE(logger.texts[0].find("Parsing error 16"), std::string::npos) << logger.texts[0];
  EXPECT_NE(
      logger.texts[1].find("Refused \"micAzis\" at products[3].ap_tunings.micAzis[3]: expected an array of "
                           "numbers, or null, found a string"),
      std::string::npos)
      << logger.texts[1];
  // The device is missing although only one element of one of its arrays was wrong: a refusal
  // isn't limited to the bad value.
  EXPECT_FALSE(TuningParameterManager::getInstance().getDevice("phone4mic"));
}

// A fixed array of another length still loads, filled with zeros or cut to its length, and the
// loader says so in one line per array; the bundled document has none.
TEST(TuningRefusals, AFixedArrayOfAnotherLengthLoadsWithAWarning) {
  LogRecorder logger;
  ASSERT_TRUE(vekaudiocodec::register_logger(logger, vekaudiocodec::kLoggerLevelInfo));
  const std::string bundled = Bundled();
  EXPECT_TRUE(TuningParameterManager::getInstance().loadTuningDocument(bundled.data(), bundled.size()));
  // The streamed part is evaluated only when the check fails, so texts[0] isn't touched while the
  // list is empty.
  EXPECT_TRUE(logger.texts.empty()) << logger.texts[0];
  logger.texts.clear();
  // Each edit works on the result of the one before, so a single document carries all three: 2
  // values where 4 are taken, 3 where 2 are taken, and none where 4 are taken.
  std::string edited = Edit(bundled, "/products/3/ap_tunings/micAzis", "[1, 2]");
  edited = Edit(edited, "/products/3/ap_tunings/output_mapping", "[7, 8, 9]");
  edited = Edit(edited, "/products/1/ap_tunings/micEles", "[]");
  EXPECT_TRUE(TuningParameterManager::getInstance().loadTuningDocument(edited.data(), edited.size()));
  EXPECT_TRUE(vekaudiocodec::unregister_logger(logger));
  // The order isn't that of the edits: products[1] comes before products[3], and output_mapping
  // before micAzis. The last number is the difference of the two lengths: 4 - 0 = 4, 3 - 2 = 1 and
  // 4 - 2 = 2.
  const std::vector<std::string> expected = {
      "Tuning parameter manager: Warning: \"micEles\" at products[1].ap_tunings.micEles holds 0 values where 4 "
      "are taken: the last 4 set to 0",
      "Tuning parameter manager: Warning: \"output_mapping\" at products[3].ap_tunings.output_mapping holds 3 "
      "values where 2 are taken: the last 1 ignored",
      "Tuning parameter manager: Warning: \"micAzis\" at products[3].ap_tunings.micAzis holds 2 values where 4 "
      "are taken: the last 2 set to 0",
  };
  // Comparing the whole list also catches a surplus warning.
  EXPECT_EQ(logger.texts, expected);
  // The first load in this test gave a phone4mic too, so the values checked below also show that
  // the second load took its place.
  const KubCaptureDevicePtr phone = TuningParameterManager::getInstance().getDevice("phone4mic");
  ASSERT_TRUE(phone);
  const AP_Tunings& t = phone->config.ap_tunings;
  // The fixed arrays are copied into vectors, so that a failure prints every element. The end
  // offsets 4 and 2 must match the lengths of the arrays.
  EXPECT_EQ(std::vector<float>(t.micAzis, t.micAzis + 4), (std::vector<float>{1, 2, 0, 0}));
  EXPECT_EQ(std::vector<int>(t.output_mapping, t.output_mapping + 2), (std::vector<int>{7, 8}));
}

TEST(TuningRefusals, ValidDocumentsLoadAsBefore) {
  // Digests of every field these documents gave before wrong forms were refused (a change to the
  // bundled document changes its digest: take the new one from this test's output).
  Members every = DeviceMembers("every");
  // Fractions given to an array of ints are a valid form and aren't refused; the digest pins the
  // ints they load as.
  every = Set(every, "ap_tunings", Obj(Set(ApMembers(), "output_mapping", "[-3.7, 2.9]")));
  every = Set(every, "bf_tunings", Obj(Set(BfMembers(), "beams", Arr({Obj(BeamMembers())}))));
  every = Set(every, "sf_tunings", Obj(SfMembers()));
  every = Set(every, "noisemic", Obj(NoisemicMembers()));
  every = Set(every, "agc", Arr({Obj(AgcMembers(4, 0)), Obj(AgcMembers(6, 4))}));
  every = Set(every, "soundsource", Obj(Set(SoundsourceMembers(), "sectors", Arr({Obj(SectorMembers())}))));
  // 1e300 is beyond the range of a float, yet it is a number and the document still loads: the
  // range rule covers integers only.
  every = Set(every, "hptune", "[1, 0.5, 1e300]");
  every = Set(every, "customprocessing", "[1, 2]");
  every = Set(every, "actions", "{\"pre-init\":[\"a\"],\"post-init\":[\"b\",\"c\"]}");
  struct Case {
    const char* name;
    std::string document;
    uint64_t digest;
  };
  // The second document pairs the filled device with one left as DeviceMembers gives it, so the
  // digest also covers a device without the additions made above.
  const Case cases[] = {
      {"the bundled document", Bundled(), 16816809780421902321ull},
      {"every record", Doc({Obj(every), Obj(DeviceMembers("plain"))}), 14917043392487488791ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a mismatch gtest prints both numbers, and the first is the new digest. If it is 0 the
    // document failed to load, and that value must not be taken over.
    EXPECT_EQ(LoadDigest(c.document), c.digest);
  }
}

}  // namespace
