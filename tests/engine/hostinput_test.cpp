// The cleaning of host PCM: every value a host may send, at every place in a buffer (inside and at
// the edges of the blocks the pass tests whole), comes out as the pass-or-zero rule says, counted:
// values up to +-kHostPcmBound pass unchanged, every other one (finite or not) becomes 0.
#include "hostinput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(CleanHostPcm, RepairsEveryValueAtEveryPlaceAndCountsIt) {
  float const inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value, cleaned;
    int nonFinite, outOfRange;
  } const cases[] = {
      {0.25f, 0.25f, 0, 0},
      {1.0f, 1.0f, 0, 0},
      {-1.0f, -1.0f, 0, 0},
      // Headroom above full scale passes untouched up to the bound; beyond it is damage.
      {1.0000001f, 1.0000001f, 0, 0},
      {-1.122f, -1.122f, 0, 0},
      {kHostPcmBound, kHostPcmBound, 0, 0},
      {-kHostPcmBound, -kHostPcmBound, 0, 0},
      {std::nextafter(kHostPcmBound, inf), 0.0f, 0, 1},
      {-std::nextafter(kHostPcmBound, inf), 0.0f, 0, 1},
      {1e30f, 0.0f, 0, 1},
      {-3.0e38f, 0.0f, 0, 1},
      {3.4e38f, 0.0f, 0, 1},
      {inf, 0.0f, 1, 0},
      {-inf, 0.0f, 1, 0},
      {std::nanf(""), 0.0f, 1, 0},
      {-0.0f, -0.0f, 0, 0},
  };
  for (int count : {1, 15, 16, 17, 40}) {
    for (int at = 0; at < count; ++at) {
      for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << count << " at " << at << " value " << c.value);
        std::vector<float> in(count);
        for (int i = 0; i < count; ++i) in[i] = 0.001f * (i - 20);
        in[at] = c.value;
        for (bool inPlace : {false, true}) {
          std::vector<float> buffer = in, out(count, 7.0f);
          PcmRepairCount repaired;
          repaired.outOfRange = 5;  // the pass adds to the counts
          CleanHostPcm(buffer.data(), inPlace ? buffer.data() : out.data(), count, repaired);
          std::vector<float> const& got = inPlace ? buffer : out;
          for (int i = 0; i < count; ++i) {
            float const want = i == at ? c.cleaned : in[i];
            ASSERT_EQ(got[i], want) << i;
            ASSERT_EQ(std::signbit(got[i]), std::signbit(want)) << i;
          }
          EXPECT_EQ(repaired.nonFinite, c.nonFinite);
          EXPECT_EQ(repaired.outOfRange, 5 + c.outOfRange);
        }
      }
    }
  }
}

}  // namespace
