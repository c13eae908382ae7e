// Small inline tuning documents for the tuning tests: objects are lists of (key, JSON text)
// members, so a test can replace, drop, repeat or add members.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kubcapturedevice.h"
#include "tuningparser.h"

namespace tuningtest {

using Members = std::vector<std::pair<std::string, std::string>>;

// Turns ordered key and value lists into JSON text for the parser. Values are inserted verbatim,
// so a string value must bring its own quotes and a nested object must already have gone through
// Obj or Arr. The builders return complete member lists with small values; Set, Drop and Add take
// a list by value and return the changed copy, so calls can be nested without touching the source.
// Doc wraps finished device objects into a document, which a test gives to the registry or to
// Parse. Using a list instead of a map keeps member order and lets a key occur twice.
inline std::string Obj(const Members& m) {
  std::string s = "{";
  for (size_t i = 0; i < m.size(); ++i) {
    if (i) s += ",";
    s += "\"" + m[i].first + "\":" + m[i].second;
  }
  return s + "}";
}

// Joins items that are already JSON text: {"1", "2"} gives [1,2], and an empty list gives [].
inline std::string Arr(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ",";
    s += items[i];
  }
  return s + "]";
}

// Replaces the value of the first member with this key, or appends the member.
inline Members Set(Members m, const std::string& key, const std::string& value) {
  // Only the first match changes and it keeps its position; later members with the same key stay
  // as they are.
  for (auto& kv : m)
    if (kv.first == key) {
      kv.second = value;
      return m;
    }
  m.emplace_back(key, value);
  return m;
}
// Removes only the first member with this key, so a repeated key survives once. An absent key
// returns the list unchanged.
inline Members Drop(Members m, const std::string& key) {
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i].first == key) {
      // Erasing shifts the later members down, so the loop stops here instead of going on with a
      // stale index.
      m.erase(m.begin() + static_cast<long>(i));
      break;
    }
  return m;
}
// Never looks for an existing key, unlike Set, which makes it the way to build repeated keys.
// Dropping "actions" and adding "orientation" to a device keeps 14 members, two of them
// "orientation".
inline Members Add(Members m, const std::string& key, const std::string& value) {
  m.emplace_back(key, value);
  return m;
}

// Mixes the value shapes of this object: booleans, plain numbers, flat arrays and, for
// "monoFactorEquation", an array of arrays. A test that replaces a value must keep the shape
// unless the wrong shape is the point.
inline Members NoisewindMembers() {
  Members m = {{"disableNoiseWindProcessing", "false"},
               {"asrMode", "0"},
               {"micPairDistances", "[0.1]"},
               {"activeInputs", "[0,1]"},
               {"bandEstBandLimitsHz", "[500]"},
               {"bandEstSlowEstIIRfactor", "0.9"},
               {"bandEstEneTargetEstTh", "[1]"},
               {"bandEstEneTargetSlowEstTh", "[1]"},
               {"fullBandEstSlowEstIIRfactor", "0.9"},
               {"fullBandEstEneTargetEstTh", "[1]"},
               {"fullBandEstEneTargetSlowEstTh", "[1]"},
               {"eneMinTh", "[1]"},
               {"eneDifTh", "[1]"},
               {"eneMinStrongTh", "[1]"},
               {"eneDifStrongTh", "[1]"},
               {"hangTh", "[1]"},
               {"hangStrongTh", "[1]"},
               {"hangUITh", "[1]"},
               {"windLevelIncTh", "[1]"},
               {"windLevelDecTh", "[1]"},
               {"monoFactorEquation", "[[1,2]]"},
               {"monoFactorLimitFullBandProcessingTh", "0.5"},
               {"extendedSuppressionBandwidthHz", "4000"}};
  return m;
}

// "sectors" starts empty. To fill it, pass Arr({Obj(SectorMembers())}) to Set as the new value.
inline Members SoundsourceMembers() {
  return {{"source_num", "1"},          {"source_freq", "1000"},
          {"band_weights", "[1]"},      {"front_back_correction", "false"},
          {"azimuth_warping", "false"}, {"sectors", "[]"}};
}

// The five values all differ, so a reader that swaps two fields shows up in a comparison.
inline Members SectorMembers() {
  return {{"id", "1"}, {"azimuth", "10"}, {"elevation", "20"}, {"width", "30"}, {"height", "40"}};
}

// "input_mapping" has three entries to agree with "num_analysis_inputs", while the three
// microphone arrays have four entries each. The values within each microphone array differ, so a
// wrong order can be detected.
inline Members ApMembers() {
  return {{"maxshift_fb", "1"},
          {"spac_max_num_inputs", "3"},
          {"num_analysis_inputs", "3"},
          {"input_mapping", "[0,1,2]"},
          {"output_mapping", "[0,1]"},
          {"d", "0.15"},
          {"h", "0.015"},
          {"offset_left", "0"},
          {"offset_left_high", "0"},
          {"offset_right", "0"},
          {"offset_right_high", "0"},
          {"offset_right_mid", "0"},
          {"offset_right_high_mid", "0"},
          {"third_mic_on_camera_side", "0"},
          {"use_comb_signal", "0"},
          {"leftright_weight", "0.5"},
          {"frontback_weight", "0.5"},
          {"mid2side_scale", "1"},
          {"num_bands_shifted", "0"},
          {"alfafix", "0"},
          {"lr_corr_resolution", "1"},
          {"mic_4_up", "0"},
          {"down_up_ref_mic", "0"},
          {"widecorr_low", "0"},
          {"widecorr_high", "0"},
          {"subband_q_index", "0"},
          {"micAzis", "[1,2,3,4]"},
          {"micEles", "[5,6,7,8]"},
          {"micDists", "[0.1,0.2,0.3,0.4]"},
          {"z_rotate", "0"},
          {"frontback_switch", "0"},
          {"frontback_ref_mic", "0"},
          {"deviceEqBarkBands", "[1]"},
          {"deviceEqMicsBins", "[]"},
          {"spectrumType", "0"}};
}

// coeffsRe is raw JSON text for the whole array, so a caller can vary its length or content
// without a call to Set.
inline Members BeamMembers(const std::string& coeffsRe = "[1,2,3,4]") {
  return {{"azimuth", "10"},
          {"elevation", "0"},
          {"hf_channel", "0"},
          {"coeffs_re", coeffsRe},
          {"coeffs_im", "[0]"},
          {"steering_vectors_re", "[0]"},
          {"steering_vectors_im", "[0]"},
          {"affected_directions", "[1]"}};
}

// All three beam lists and both channel mappings start empty; beams built with BeamMembers go in
// through Set and Arr.
inline Members BfMembers() {
  return {{"supported_output_mode", "0"},
          {"robustBeamAlways", "true"},
          {"focusEq", "[]"},
          {"lowest_beaming_bin", "0"},
          {"beamformingMethod", "2"},
          {"focusLevelGain", "0"},
          {"stereo_beam_angle_diff", "0"},
          {"max_active_beam_count", "1"},
          {"focus_beam_mic_count", "4"},
          {"zoom_mono_switch_gain", "0"},
          {"focus_beam_fft_bin_count_applied", "0"},
          {"mic_ene_IIR_factor", "0"},
          {"mic_ene_regularization_limit", "0"},
          {"cov_IIR_factor", "0"},
          {"diag_max_value_portion", "0"},
          {"commonBeamHighestBin", "0"},
          {"left_channel_mapping", "[]"},
          {"right_channel_mapping", "[]"},
          {"beams", "[]"},
          {"beams_left_channel", "[]"},
          {"beams_right_channel", "[]"}};
}

// The numeric values count from 1 to 13 in member order, so each number identifies its own field
// and a mixed-up assignment is visible.
inline Members SfMembers() {
  return {{"spatialFilterElevationAttenuation", "true"},
          {"sector_transition_deg", "1"},
          {"subband_gain_boost", "2"},
          {"high_freq_suppression", "3"},
          {"out_of_focus_amplification_dB", "4"},
          {"focus_amplification_dB", "5"},
          {"focus_additional_amplification_dB", "6"},
          {"focus_smoothing_amplification_dB", "7"},
          {"focus_compensator_dB", "8"},
          {"ene_estimation_IIR_factor", "9"},
          {"filter_gain_limit", "10"},
          {"lowest_filter_band", "11"},
          {"highest_filter_band", "12"},
          {"number_of_history_frames", "13"}};
}

// The processor and mode numbers become plain JSON numbers: the defaults give "AgcProcessor":4 and
// "AgcMode":0. Nearly all other values are 1, so a test that must tell fields apart has to set its
// own.
inline Members AgcMembers(int processor = 4, int mode = 0) {
  return {{"AgcProcessor", std::to_string(processor)},
          {"AgcMode", std::to_string(mode)},
          {"pwBandFrequencyShape", "[1,2]"},
          {"frameCounterInit", "1"},
          {"fastGainDefault", "1"},
          {"fastGainIncrease", "1"},
          {"fastGainDecrease", "1"},
          {"fastHighPoint", "1"},
          {"fastKneePoint", "1"},
          {"fastGainMin", "1"},
          {"slowGainIncrease", "1"},
          {"slowGainDecrease", "1"},
          {"slowHighPoint", "1"},
          {"slowKneePoint", "1"},
          {"slowHysteresis", "1"},
          {"slowGainMin", "1"},
          {"bassPowerBands", "1"},
          {"bassMargin", "1"},
          {"bassRelease", "1"},
          {"satBandLimit", "[1]"},
          {"satMargin", "[1]"},
          {"satMarginDirShape", "[[1]]"},
          {"satRelease", "1"}};
}

// All four values differ, and "version" is a plain number while the others are one-element arrays.
inline Members NoisemicMembers() {
  return {{"minGain", "[1]"}, {"pwDeviation", "[2]"}, {"pwNoise", "[3]"}, {"version", "7"}};
}

// A device object with all 14 keys and minimal values.
inline Members DeviceMembers(const std::string& nickname = "dev", const std::string& uuid = "uuid-dev") {
  // The quotes are added here without escaping, so a nickname or uuid containing a quote or a
  // backslash would break the document. Absent parts take two forms, null for single objects and
  // [] for lists, while "noisewind" and "soundsource" are full objects. Keep the member count at
  // 14: the registry tests show that a device with one member fewer is not loaded.
  return {{"nickname", "\"" + nickname + "\""},
          {"uuid", "\"" + uuid + "\""},
          {"orientation", "0"},
          {"devicetype", "0"},
          {"ap_tunings", "null"},
          {"bf_tunings", "null"},
          {"sf_tunings", "null"},
          {"hptune", "[]"},
          {"noisemic", "null"},
          {"agc", "[]"},
          {"noisewind", Obj(NoisewindMembers())},
          {"soundsource", Obj(SoundsourceMembers())},
          {"customprocessing", "[0,0]"},
          {"actions", "{\"pre-init\":[],\"post-init\":[]}"}};
}

// The devices must already be object text from Obj. The description is quoted but not escaped, and
// an empty device list gives "products":[].
inline std::string Doc(const std::vector<std::string>& devices, const std::string& description = "test") {
  return "{\"description\":\"" + description + "\",\"products\":" + Arr(devices) + "}";
}

// Runs the parser alone.
struct ParseResult {
  // Parse overwrites this starting value with the parser's return value.
  int error = -100;
  std::string description;
  // Kept apart from the text because a missing description and an empty one both leave the string
  // empty.
  bool descriptionGiven = false;
  std::vector<KubCaptureDevicePtr> devices;
};
// Works on a fresh result and leaves the shared registry alone, so tests using it do not depend on
// earlier loads. The length is passed explicitly, so a zero byte inside the text does not shorten
// the input.
inline ParseResult Parse(const std::string& text) {
  ParseResult r;
  r.error = tuningparser::ParseTuningDocument(text.data(), text.size(), &r.description, &r.descriptionGiven,
                                              &r.devices);
  return r;
}

}  // namespace tuningtest
