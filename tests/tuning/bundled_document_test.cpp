// The bundled tuning document (tests/data/tuning_fixture.json): the beams of "phone4mic" are what
// the committed generator (tools/phonebeams, through phonefixture::GeneratePhoneBeams) writes, to
// the rounding of its five decimals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/phone/phone_beams.h"
#include "tuningparametermanager.h"

namespace {

// Five decimals: at most 5e-6 off, plus the float conversions on both sides.
constexpr float kTolerance = 6e-6f;

float LargestDifference(std::vector<float> const& a, std::vector<float> const& b) {
  float largest = 0.0f;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

}  // namespace

TEST(BundledDocument, PhoneBeamsAreTheGeneratorOutput) {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string const document = text.str();
  ASSERT_TRUE(TuningParameterManager::getInstance().loadTuningDocument(document.data(), document.size()));
  KubCaptureDevicePtr const phone = TuningParameterManager::getInstance().getDevice(phonefixture::kPhone4Mic);
  ASSERT_TRUE(phone);
  BF_tunings const& bf = phone->config.bf_tunings;
  EXPECT_EQ(bf.beamBinCount, phonefixture::kPhoneBeamBins);

  std::vector<Beam> const generated =
      phonefixture::GeneratePhoneBeams(phonefixture::BundledPhoneBeamOptions());
  ASSERT_EQ(bf.beams.size(), generated.size());
  for (size_t b = 0; b < generated.size(); ++b) {
    SCOPED_TRACE(b);
    Beam const& got = bf.beams[b];
    Beam const& want = generated[b];
    EXPECT_EQ(got.azimuth, want.azimuth);
    EXPECT_EQ(got.elevation, want.elevation);
    EXPECT_EQ(got.hf_channel, want.hf_channel);
    EXPECT_EQ(got.affected_directions, want.affected_directions);
    struct List {
      char const* name;
      std::vector<float> const& got;
      std::vector<float> const& want;
    };
    for (List const& l :
         {List{"coeffs_re", got.coeffs_re, want.coeffs_re}, List{"coeffs_im", got.coeffs_im, want.coeffs_im},
          List{"steering_vectors_re", got.steering_vectors_re, want.steering_vectors_re},
          List{"steering_vectors_im", got.steering_vectors_im, want.steering_vectors_im}}) {
      SCOPED_TRACE(l.name);
      ASSERT_EQ(l.got.size(), l.want.size());
      EXPECT_LE(LargestDifference(l.got, l.want), kTolerance);
    }
  }
  // Every beam steers; the first also carries the coefficients the bin count is measured on.
  EXPECT_EQ(bf.beams[0].coeffs_re.size(),
            static_cast<size_t>(phonefixture::kPhoneBeamMics * phonefixture::kPhoneBeamBins));
  EXPECT_EQ(bf.beams.back().steering_vectors_re.size(),
            static_cast<size_t>(phonefixture::kPhoneBeamMics * phonefixture::kPhoneBeamBins));
}
