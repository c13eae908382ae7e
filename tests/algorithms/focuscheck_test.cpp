// The focus tuning check: every refusal, and the constructors that share it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "beamformer.h"
#include "focuscheck.h"
#include "spatialfilter.h"

namespace {

// Each test starts from tunings that pass, breaks one value in a copy and expects
// checkFocusTunings to refuse it with a reason. The broken tuning then goes to the matching
// factory, MakeBeamformer or MakeSpatialFilter, which has to return null for the same fault. The
// untouched tunings are checked as well, so a refusal can be put down to the edit.
constexpr int kInputs = 4;
constexpr int kBins = 1025;
constexpr int kS = 9;

// Every list holds 4 microphones times kS values, 36 in all, so cutting off one value is enough to
// make it short. The affected directions are a pair of bounds, for example 68 and 112 for azimuth
// 90.
Beam ValidBeam(float azimuth) {
  Beam b;
  b.azimuth = azimuth;
  b.coeffs_re.assign(4 * kS, 0.25f);
  b.coeffs_im.assign(4 * kS, 0.0f);
  b.steering_vectors_re.assign(4 * kS, 1.0f);
  b.steering_vectors_im.assign(4 * kS, 0.0f);
  b.affected_directions = {static_cast<int>(azimuth) - 22, static_cast<int>(azimuth) + 22};
  return b;
}

// Several values sit close to their limits so that small edits cross them: K is 8 with S at 9, and
// 4 microphones use all 4 inputs. Method 0 is the adaptive case and method 1 the static one.
BF_tunings ValidBf(int method) {
  BF_tunings t;
  t.supported_output_mode = 0;
  t.beamformingMethod = method;
  t.max_active_beam_count = 2;
  t.focus_beam_mic_count = 4;
  t.focus_beam_fft_bin_count_applied = 8;
  t.beamBinCount = kS;
  t.lowest_beaming_bin = 2;
  t.commonBeamHighestBin = 4;
  t.stereo_beam_angle_diff = 60;
  t.left_channel_mapping = {0, 2};
  t.right_channel_mapping = {1, 3};
  t.beams = {ValidBeam(0), ValidBeam(90)};
  // Both side lists become separate copies of beams, so a case can break one list and leave the
  // other two valid.
  if (method == 1) t.beams_left_channel = t.beams_right_channel = t.beams;
  return t;
}

SF_tunings ValidSf() {
  SF_tunings s;
  s.number_of_history_frames = 8;
  s.lowest_filter_band = 3;
  s.highest_filter_band = 29;
  return s;
}

// The edit runs on a fresh ValidBf(method), so cases do not affect each other and their order does
// not matter.
struct BfCase {
  const char* name;
  int method;
  std::function<void(BF_tunings&)> edit;
};

TEST(FocusCheck, RefusesEachBrokenBeamformingValue) {
  BfCase const cases[] = {
      {"method 2", 0, [](BF_tunings& t) { t.beamformingMethod = 2; }},
      {"method -1", 1, [](BF_tunings& t) { t.beamformingMethod = -1; }},
      {"no microphones", 0, [](BF_tunings& t) { t.focus_beam_mic_count = 0; }},
      {"more microphones than inputs", 0, [](BF_tunings& t) { t.focus_beam_mic_count = 5; }},
      {"empty beams", 0, [](BF_tunings& t) { t.beams.clear(); }},
      {"K 0", 0, [](BF_tunings& t) { t.focus_beam_fft_bin_count_applied = 0; }},
      {"K above S", 0, [](BF_tunings& t) { t.focus_beam_fft_bin_count_applied = kS + 1; }},
      {"K above 1025", 0, [](BF_tunings& t) {
         // S is raised first, because with S still at 9 a K of 1026 would already be refused for
         // lying above S.
         t.beamBinCount = 2000;
         t.focus_beam_fft_bin_count_applied = 1026;
       }},
      {"lowest bin above K", 0, [](BF_tunings& t) { t.lowest_beaming_bin = 9; }},
      {"lowest bin negative", 0, [](BF_tunings& t) { t.lowest_beaming_bin = -1; }},
      {"mapping longer than M", 0, [](BF_tunings& t) { t.left_channel_mapping = {0, 1, 2, 3, 0}; }},
      {"mapping entry beyond inputs", 1, [](BF_tunings& t) { t.right_channel_mapping = {1, 4}; }},
      {"mapping entry negative", 0, [](BF_tunings& t) { t.right_channel_mapping = {-1, 3}; }},
      {"static hf beyond the list", 1, [](BF_tunings& t) { t.beams_left_channel[0].hf_channel = 2; }},
      {"static hf of a fallback list", 1, [](BF_tunings& t) {
         // With its own list empty, the right channel falls back to beams. For the static method
         // hf_channel is a position in the channel's mapping, so 3 is too high for the two entries
         // of {1, 3}, although it would be a valid input number for the adaptive method.
         t.beams_right_channel.clear();
         t.beams[1].hf_channel = 3;
       }},
      {"adaptive hf beyond inputs", 0, [](BF_tunings& t) { t.beams[1].hf_channel = 4; }},
      {"adaptive hf negative", 0, [](BF_tunings& t) { t.beams[0].hf_channel = -1; }},
      {"coefficients short", 1, [](BF_tunings& t) { t.beams[1].coeffs_im.resize(4 * kS - 1); }},
      {"left coefficients short", 1, [](BF_tunings& t) { t.beams_left_channel[0].coeffs_re.resize(3); }},
      {"steering short", 0, [](BF_tunings& t) { t.beams[0].steering_vectors_re.resize(4 * kS - 1); }},
      {"adaptive without steering", 0, [](BF_tunings& t) {
         // Both steering lists are emptied together, so this case is about absent vectors and not
         // about parts of unequal length.
         t.beams[1].steering_vectors_re.clear();
         t.beams[1].steering_vectors_im.clear();
       }},
      {"static right steering short", 1, [](BF_tunings& t) { t.beams_right_channel[1].steering_vectors_im.resize(5); }},
      {"right list shorter than the beam index reaches", 1, [](BF_tunings& t) { t.beams_right_channel.pop_back(); }},
      {"common top bin beyond the spectrum", 0, [](BF_tunings& t) { t.commonBeamHighestBin = kBins + 1; }},
      {"common top bin negative", 0, [](BF_tunings& t) { t.commonBeamHighestBin = -1; }},
      {"one affected direction", 0, [](BF_tunings& t) { t.beams[0].affected_directions = {10}; }},
      {"negative beam count", 0, [](BF_tunings& t) { t.max_active_beam_count = -1; }},
  };
  for (int method : {0, 1}) {
    std::string reason;
    BF_tunings const valid = ValidBf(method);
    SF_tunings const sf = ValidSf();
    EXPECT_TRUE(checkFocusTunings(&valid, &sf, kInputs, kBins, &reason)) << reason;
    EXPECT_NE(algorithm::Beamformer::MakeBeamformer(&valid, kOrientationDefault, kBins), nullptr);
    // The spatial filter tuning is required too: a valid beamforming tuning on its own is refused.
    EXPECT_FALSE(checkFocusTunings(&valid, nullptr, kInputs, kBins, &reason));
    if (method == 1) {
      // A mapped channel's coefficients cover its own two microphones by position.
      BF_tunings mapped = valid;
      // Each list shrinks from 36 to 18 values, 2 microphones times 9, matching the two entries of
      // the left mapping. The steering vectors keep their full length.
      for (Beam& b : mapped.beams_left_channel) b.coeffs_re.resize(2 * kS), b.coeffs_im.resize(2 * kS);
      EXPECT_TRUE(checkFocusTunings(&mapped, &sf, kInputs, kBins, &reason)) << reason;
    }
  }
  for (BfCase const& c : cases) {
    BF_tunings t = ValidBf(c.method);
    c.edit(t);
    SF_tunings const sf = ValidSf();
    std::string reason;
    EXPECT_FALSE(checkFocusTunings(&t, &sf, kInputs, kBins, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
    // Refusals that need no input channel count also keep the beamformer from being built.
    if (!checkBeamformerTunings(t, 0, kBins, nullptr)) {
      // The check above runs with an input count of 0. A tuning that passes it is wrong only in
      // relation to the real inputs, and such cases expect nothing of MakeBeamformer.
      EXPECT_EQ(algorithm::Beamformer::MakeBeamformer(&t, kOrientationDefault, kBins), nullptr) << c.name;
    }
  }
}

// With a beam count of zero the check passes although the beam lists are empty, yet MakeBeamformer
// still returns null. Passing the check therefore does not promise a beamformer. A null
// beamforming tuning is refused all the same.
TEST(FocusCheck, NoBeamsChecksNothingButTheSign) {
  BF_tunings t;  // a device without focus: everything zero
  SF_tunings const sf;
  std::string reason;
  EXPECT_TRUE(checkFocusTunings(&t, &sf, kInputs, kBins, &reason)) << reason;
  EXPECT_EQ(algorithm::Beamformer::MakeBeamformer(&t, kOrientationDefault, kBins), nullptr);
  EXPECT_FALSE(checkFocusTunings(nullptr, &sf, kInputs, kBins, &reason));
}

TEST(FocusCheck, RefusesEachBrokenSpatialFilterValue) {
  struct Case {
    const char* name;
    std::function<void(SF_tunings&)> edit;
  };
  // The valid bands run from 3 to 29. A lowest band of 30 is refused for passing the highest,
  // while 31 is refused as a highest band in itself.
  Case const cases[] = {
      {"no history", [](SF_tunings& s) { s.number_of_history_frames = 0; }},
      {"highest band 31", [](SF_tunings& s) { s.highest_filter_band = 31; }},
      {"highest band 0", [](SF_tunings& s) { s.highest_filter_band = 0; }},
      {"lowest band negative", [](SF_tunings& s) { s.lowest_filter_band = -1; }},
      {"lowest above highest", [](SF_tunings& s) { s.lowest_filter_band = 30; }},
  };
  BF_tunings const bf = ValidBf(0);
  std::vector<int> bands(32);
  // Gives 32 ascending bins, from 31 for b = 0 to 1023 for b = 31, all inside the 1025-bin
  // spectrum.
  for (int b = 0; b < 32; ++b) bands[b] = 32 * (b + 1) - 1;
  for (Case const& c : cases) {
    SF_tunings s = ValidSf();
    c.edit(s);
    std::string reason;
    EXPECT_FALSE(checkFocusTunings(&bf, &s, kInputs, kBins, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_EQ(algorithm::SpatialFilter::MakeSpatialFilter(&s, kInputs, bands), nullptr) << c.name;
  }
  SF_tunings const s = ValidSf();
  EXPECT_NE(algorithm::SpatialFilter::MakeSpatialFilter(&s, kInputs, bands), nullptr);
  // The tuning is valid here, but the band list has 31 entries where the accepted one has 32.
  EXPECT_EQ(algorithm::SpatialFilter::MakeSpatialFilter(&s, kInputs, std::vector<int>(31, 0)), nullptr);
  EXPECT_EQ(algorithm::SpatialFilter::MakeSpatialFilter(nullptr, kInputs, bands), nullptr);
}

}  // namespace
