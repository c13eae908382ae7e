// Frequency-band tables, band helpers and the transforms:: geometry helpers.
#include "bandtables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../../tuning/kubcapturedevice.h"
#include "transforms.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(BandTables, LimitsBins) {
  EXPECT_EQ(getFreqBandLimitsBins(0),
            (std::vector<int>{1,  2,  3,  4,  5,  6,  7,  8,  9,   11,  13,  15,  17,  19,  19,  25,
                              28, 32, 36, 43, 50, 60, 79, 97, 114, 129, 195, 279, 349, 549, 749, 1024}));
  std::vector<int> r15 = getFreqBandLimitsBins(15);
  // Stops the test on a wrong size, because the next line steps back six entries from the end.
  ASSERT_EQ(r15.size(), 32u);
  EXPECT_EQ(std::vector<int>(r15.end() - 6, r15.end()), (std::vector<int>{508, 508, 509, 510, 511, 512}));
  EXPECT_EQ(getFreqBandLimitsBins(16).back(), 512);
  EXPECT_EQ(getFreqBandLimitsBins(17).back(), 1024);
  for (int row = 0; row < 18; ++row) {
    SCOPED_TRACE(row);
    std::vector<int> b = getFreqBandLimitsBins(row);
    ASSERT_EQ(b.size(), 32u);
    // Each limit is one below the edge that starts the next band; in row 0 the first limit is 1,
    // so the table's second edge is 2. Band 31 is left out because its limit does not follow this
    // rule: row 0 ends at 1024 itself.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(b[i], FREQ_BAND_EDGE_TABLE[row][i + 1] - 1);
  }
  // Rows outside the table give empty results.
  for (int row : {18, -1, 1000, -2147483647 - 1}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(getFreqBandLimitsBins(row).empty());
    EXPECT_TRUE(getFreqBandLimitsHz(row, 1025).empty());
  }
}

TEST(BandTables, LimitsHz) {
  std::vector<float> hz = getFreqBandLimitsHz(0, 1025);
  ASSERT_EQ(hz.size(), 32u);
  // With 1025 bins the spacing is 48000 / 2048 = 23.4375 Hz and a limit lies half a bin above its
  // index. Row 0 ends at bin 1024, yet the result is that of bin 1023: 1023.5 * 23.4375 =
  // 23988.28.
  EXPECT_EQ(hz.back(), 23988.281f);
  EXPECT_FLOAT_EQ(hz[0], 35.15625f);
  std::vector<float> hz513 = getFreqBandLimitsHz(16, 513);
  ASSERT_EQ(hz513.size(), 32u);
  // The 513-bin spectrum has no such cap: bin 512 gives 512.5 * 46.875 = 24023.4, slightly above
  // half the sample rate.
  EXPECT_FLOAT_EQ(hz513.back(), (512 + 0.5f) * 48000.0f / 1024.0f);
}

TEST(BandTables, BinsAndHz) {
  EXPECT_TRUE(binsToHz({}, 1025).empty());
  EXPECT_EQ(binsToHz({1023}, 1025), (std::vector<float>{23988.281f}));
  EXPECT_EQ(binsToHz({1024}, 1025), (std::vector<float>{23988.281f}));
  EXPECT_EQ(binsToHz({1, 2}, 513), (std::vector<float>{1.5f * 48000 / 1024, 2.5f * 48000 / 1024}));
  // The last entry becomes 1024 whatever its frequency, and here the only entry is also the last.
  EXPECT_EQ(hzToBins({12345.0f}, 1025), (std::vector<int>{1024}));
  // Other entries are rounded down: 1000 / 23.4375 = 42.67 gives 42 and 2000 / 23.4375 = 85.33
  // gives 85. The final 5 Hz is replaced by 1024.
  EXPECT_EQ(hzToBins({1000.0f, 2000.0f, 5.0f}, 1025), (std::vector<int>{42, 85, 1024}));
  EXPECT_TRUE(hzToBins({}, 1025).empty());
}

TEST(BandTables, BandCenters) {
  AP_Tunings t;
  // The centres are taken from the table row that this field selects.
  t.subband_q_index = 0;
  float out[32];
  ASSERT_EQ(getBandCenterFrequencies(&t, out, 32), 0);
  // A centre is the mean of the band's two edges in bins, times the bin spacing: 1.5 * 23.4375 =
  // 35.16 Hz.
  EXPECT_FLOAT_EQ(out[0], (1 + 2) / 2.0f * 48000 / 2048);
  EXPECT_FLOAT_EQ(out[30], (550 + 750) / 2.0f * 48000 / 2048);
  EXPECT_FLOAT_EQ(out[31], (750 + 1024) / 2.0f * 48000 / 2048);  // the last band ends at 1024
  // Row 16 (513-bin spectra) is still divided by 2048.
  t.subband_q_index = 16;
  ASSERT_EQ(getBandCenterFrequencies(&t, out, 3), 0);
  EXPECT_FLOAT_EQ(out[0], (1 + 2) / 2.0f * 48000 / 2048);
  // The end at 1024 belongs to the last band asked for, not to band 31. With three bands
  // requested, the third runs from 3 to 1024 and its centre is 513.5 * 23.4375 = 12035 Hz.
  EXPECT_FLOAT_EQ(out[2], (3 + 1024) / 2.0f * 48000 / 2048);
  for (int row : {18, -1}) {
    SCOPED_TRACE(row);
    t.subband_q_index = row;
    float sentinel[32];
    // Marks the array so the loop below can show that a refused row writes nothing.
    std::fill_n(sentinel, 32, -7.0f);
    EXPECT_EQ(getBandCenterFrequencies(&t, sentinel, 32), -1);
    for (float v : sentinel) EXPECT_EQ(v, -7.0f);
  }
}

TEST(BandTables, DeviceEqGains) {
  AP_Tunings t;
  // Gives band i the gain (i + 1) / 2, from 0.5 up to 12, so an expected gain reveals which bands
  // it came from.
  for (int i = 0; i < 24; ++i) t.deviceEqBarkBands[i] = static_cast<float>(i + 1) * 0.5f;
  // Covers both sides of the table, exact centres and a point in between. The order is mixed on
  // purpose: each gain depends on its own frequency, not on its neighbours in the list.
  const float f[] = {10, 60, 65, 13500, 20000, 150, 1000};
  std::vector<float> g = getDeviceEqGains(&t, f, 7);
  ASSERT_EQ(g.size(), 7u);
  EXPECT_EQ(g[0], 0.5f);
  EXPECT_EQ(g[1], 0.5f);
  // 65 Hz lies 5 Hz into the 90 Hz gap between the centres 60 and 150, so the gain moves 5/90 of
  // the way from 0.5 to 1.0, to about 0.528.
  EXPECT_FLOAT_EQ(g[2], 0.5f + (1.0f - 0.5f) * 5.0f / 90.0f);
  // From the last centre upward the gain is held at the last band's value, just as 10 Hz takes
  // that of the first band.
  EXPECT_EQ(g[3], 12.0f);
  EXPECT_EQ(g[4], 12.0f);
  EXPECT_FLOAT_EQ(g[5], 1.0f);
  EXPECT_FLOAT_EQ(g[6], 4.5f);
  EXPECT_TRUE(getDeviceEqGains(&t, f, 0).empty());
}

TEST(BandTables, MicPositions) {
  AP_Tunings t;
  t.spac_max_num_inputs = 3;
  for (int i = 0; i < 4; ++i) {
    t.micAzis[i] = 10.0f * i;
    t.micEles[i] = 1.0f * i;
    t.micDists[i] = 0.1f * i;
  }
  float a[8], e[8], d[8];
  std::fill_n(a, 8, -5.0f);
  EXPECT_EQ(getMicPositions(&t, a, e, d, 4), -1);  // above spac_max_num_inputs: nothing written
  EXPECT_EQ(a[0], -5.0f);
  EXPECT_EQ(getMicPositions(&t, a, e, d, 3), 0);
  EXPECT_EQ(a[2], 20.0f);
  EXPECT_EQ(e[2], 2.0f);
  EXPECT_FLOAT_EQ(d[2], 0.2f);
  // A request for three positions writes three entries and leaves the fourth alone.
  EXPECT_EQ(a[3], -5.0f);
  // Raises the configured limit above four, so that the refusal of five below can come only from
  // the size of the record.
  t.spac_max_num_inputs = 8;
  std::fill_n(a, 8, -5.0f);
  EXPECT_EQ(getMicPositions(&t, a, e, d, 5), -1);  // the record holds four positions
  EXPECT_EQ(getMicPositions(&t, a, e, d, -1), -1);
  EXPECT_EQ(a[0], -5.0f);
  EXPECT_EQ(getMicPositions(&t, a, e, d, 4), 0);
  // Zero positions is a valid request and succeeds, unlike a negative count.
  EXPECT_EQ(getMicPositions(&t, a, e, d, 0), 0);
}

TEST(BandTables, CorrelationTables) {
  struct Case {
    float resolution;
    double m;
  };
  // The resolution picks the period of the tables: 1 gives 2048, 0.5 gives 4096 and 0.25 gives
  // 8192. The values 0 and 2 fall back to 8192.
  for (const Case& c :
       std::vector<Case>{{1.0f, 2048}, {0.5f, 4096}, {0.25f, 8192}, {0.0f, 8192}, {2.0f, 8192}}) {
    SCOPED_TRACE(c.resolution);
    AP_Tunings t;
    t.lr_corr_resolution = c.resolution;
    const float* s = getSinTable(&t);
    const float* co = getCosTable(&t);
    for (int k : {0, 1, 100, 512, 699}) {
      // The sine is stored negated: with a period of 2048, entry 512 is -1. The comparison is
      // exact, so the entries must be computed in double and rounded to float once.
      EXPECT_EQ(s[k], static_cast<float>(-std::sin(2 * kPi * k / c.m))) << k;
      EXPECT_EQ(co[k], static_cast<float>(std::cos(2 * kPi * k / c.m))) << k;
    }
  }
  AP_Tunings t;
  t.num_analysis_inputs = 5;
  EXPECT_EQ(numAnalysisInputs(&t), 5);
}

TEST(BandTables, StftBinLimits) {
  const float edges[] = {100.0f, 200.0f};
  int low[2], high[2];
  float centers[2];
  // Edges go to the nearest bin: 100 / 23.4375 = 4.27 gives 4 and 200 / 23.4375 = 8.53 gives 9.
  // Centres are midpoints in Hz between neighbouring edges, with 0 below the first, hence 50 and
  // 150.
  determineStftBinLimitsAndCenterFrequenciesHz(edges, 48000, 2, 1025, low, high, centers);
  EXPECT_EQ(high[0], 4);
  EXPECT_EQ(high[1], 9);
  EXPECT_EQ(low[0], 0);
  EXPECT_EQ(low[1], 4);
  EXPECT_EQ(centers[0], 50.0f);
  EXPECT_EQ(centers[1], 150.0f);
}

// Edges from outside bytes: past 24 kHz, NaN, negative or falling edges stay inside the
// spectrum and never give a reversed band; in-range edges keep their bins.
TEST(BandTables, StftBinLimitsClampIntoSpectrum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> edges;
    std::vector<int> high;
  };
  // An edge that is NaN or lower than its predecessor repeats the previous bin, or 0 at the start:
  // after 500 Hz at bin 21, both 100 and -50 stay at 21. Edges too high for the spectrum stop at
  // 1025, the bin count.
  const std::vector<Case> cases = {
      {{100.0f, 200.0f, 24000.0f}, {4, 9, 1024}},
      {{100.0f, 30000.0f, 40000.0f}, {4, 1025, 1025}},
      {{nan, 200.0f, nan}, {0, 9, 9}},
      {{inf, 1e30f, -inf}, {1025, 1025, 1025}},
      {{500.0f, 100.0f, -50.0f}, {21, 21, 21}},
  };
  for (const Case& c : cases) {
    int n = static_cast<int>(c.edges.size());
    std::vector<int> low(n), high(n);
    std::vector<float> centers(n);
    determineStftBinLimitsAndCenterFrequenciesHz(c.edges.data(), 48000, n, 1025, low.data(), high.data(),
                                                 centers.data());
    EXPECT_EQ(high, c.high) << c.edges[0] << " " << c.edges[1] << " " << c.edges[2];
    for (int i = 0; i < n; ++i) {
      // Bands join without gaps, so a repeated edge yields an empty band with low equal to high.
      EXPECT_EQ(low[i], i == 0 ? 0 : high[i - 1]);
      EXPECT_LE(low[i], high[i]);
      EXPECT_LE(high[i], 1025);
    }
  }
}

TEST(BandTables, BarkFrequencies) {
  EXPECT_EQ(DEVICE_EQ_BARK_FREQUENCIES_HZ[0], 60.0f);
  EXPECT_EQ(DEVICE_EQ_BARK_FREQUENCIES_HZ[11], 1600.0f);
  EXPECT_EQ(DEVICE_EQ_BARK_FREQUENCIES_HZ[23], 13500.0f);
  // The order must be strictly rising, since gains are interpolated over the distance between
  // neighbouring centres and equal centres would make that distance zero.
  for (int i = 1; i < 24; ++i)
    EXPECT_GT(DEVICE_EQ_BARK_FREQUENCIES_HZ[i], DEVICE_EQ_BARK_FREQUENCIES_HZ[i - 1]);
}

TEST(Transforms, Wrapping) {
  struct Case {
    float (*fn)(float);
    float in, out;
  };
  // wrap_m90_90 folds back at the limit instead of jumping to the other end: 100 becomes 80. The
  // other two remove whole turns, and the ends matter: 360 becomes 0, while 540 becomes 180 and
  // not -180.
  const std::vector<Case> cases = {
      {transforms::wrap_m90_90, 100, 80},     {transforms::wrap_m90_90, -100, -80},
      {transforms::wrap_m90_90, 180, 0},      {transforms::wrap_m90_90, -180, 0},
      {transforms::wrap_m90_90, 90, 90},      {transforms::wrap_m90_90, -90, -90},
      {transforms::wrap_m90_90, 45, 45},      {transforms::wrap_0_360, -10, 350},
      {transforms::wrap_0_360, 370, 10},      {transforms::wrap_0_360, 360, 0},
      {transforms::wrap_m180_180, 190, -170}, {transforms::wrap_m180_180, -190, 170},
      {transforms::wrap_m180_180, 180, 180},  {transforms::wrap_m180_180, 540, 180},
      {transforms::wrap_m180_180, -45, -45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_FLOAT_EQ(c.fn(c.in), c.out);
  }
}

TEST(Transforms, Conversions) {
  float az, el, r;
  // The zero vector has no direction, so both angles are defined as 0.
  transforms::cartesian2Spherical(az, el, r, 0, 0, 0);
  EXPECT_EQ(az, 0.0f);
  EXPECT_EQ(el, 0.0f);
  EXPECT_EQ(r, 0.0f);
  transforms::cartesian2Spherical(az, el, r, 0, 0, 2);
  EXPECT_EQ(az, 0.0f);
  EXPECT_FLOAT_EQ(el, static_cast<float>(kPi / 2));
  EXPECT_EQ(r, 2.0f);
  // This overload returns the angles without a radius. The y axis lies at azimuth +90 degrees.
  transforms::cartesian2Spherical(az, el, 0, 1, 0);
  EXPECT_FLOAT_EQ(az, static_cast<float>(kPi / 2));
  EXPECT_EQ(el, 0.0f);
  float x, y, z;
  transforms::spherical2Cartesian(x, y, z, 0.3f, -0.4f, 2.0f);
  transforms::cartesian2Spherical(az, el, r, x, y, z);
  EXPECT_NEAR(az, 0.3f, 1e-6);
  EXPECT_NEAR(el, -0.4f, 1e-6);
  EXPECT_NEAR(r, 2.0f, 1e-6);
  // Without a radius argument the point lies on the unit sphere.
  transforms::spherical2Cartesian(x, y, z, 0.0f, 0.0f);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(transforms::distanceCartesian(0, 0, 0, 3, 4, 0), 5.0f);
  EXPECT_NEAR(transforms::distanceSpherical(0, 0, 1, static_cast<float>(kPi), 0, 1), 2.0f, 1e-6);
  // The tolerance is wider here because a square root enlarges a tiny rounding remainder: 1e-7
  // turns into about 3e-4.
  EXPECT_NEAR(transforms::distanceSpherical(0.2f, 0.1f, 1, 0.2f, 0.1f, 1), 0.0f, 1e-3);
}

TEST(Transforms, PositionTable) {
  // The nCh entries checked here show the layout: a single entry at 90, three rings of 16 that
  // start at 1, 17 and 33 with first angles 35.26, 0 and -35.26, and a single entry at -90.
  const transforms::MicPositionTable& t = transforms::MIC_POSITION_TABLE;
  EXPECT_EQ(t.twoCh[0][3], 135.0f);
  EXPECT_EQ(t.twoCh[11][3], 0.0f);
  EXPECT_EQ(t.twoCh[12][0], 90.0f);
  EXPECT_EQ(t.nCh[0][0], 90.0f);
  EXPECT_EQ(t.nCh[1][0], 35.26f);
  EXPECT_EQ(t.nCh[1][1], 22.5f);
  EXPECT_EQ(t.nCh[16][1], 0.0f);  // k = 16 stores 0, not 360
  EXPECT_EQ(t.nCh[17][0], 0.0f);
  EXPECT_EQ(t.nCh[32][1], 0.0f);
  EXPECT_EQ(t.nCh[33][0], -35.26f);
  EXPECT_EQ(t.nCh[48][1], 0.0f);
  EXPECT_EQ(t.nCh[49][0], -90.0f);
  EXPECT_EQ(t.nCh[49][1], 5.688644e-08f);

  float a1, e1, r1, a2, e2, r2;
  transforms::micPosIndexTwoCh2Spherical(a1, e1, r1, a2, e2, r2, 4);
  // The table holds degrees and the outputs are radians. Column 0 goes to the first azimuth and
  // column 3 to the second elevation.
  EXPECT_FLOAT_EQ(a1, -35.26f * 0.017453292f);
  EXPECT_FLOAT_EQ(e2, 135.0f * 0.017453292f);
  EXPECT_EQ(r1, 1.0f);
  transforms::micPosIndexTwoCh2Spherical(a1, e1, r1, a2, e2, r2, 13);
  // Radius 0 marks an index outside the table. Callers can tell it from a real position, which has
  // radius 1; the last valid indices are 12 here and 49 for nCh.
  EXPECT_EQ(r1, 0.0f);
  transforms::micPosIndexNCh2Spherical(a1, e1, r1, 49);
  EXPECT_FLOAT_EQ(a1, -90.0f * 0.017453292f);
  EXPECT_EQ(r1, 1.0f);
  transforms::micPosIndexNCh2Spherical(a1, e1, r1, 50);
  EXPECT_EQ(r1, 0.0f);
}

TEST(Transforms, NearestIndex) {
  EXPECT_EQ(transforms::nearestMicPosIndex2chCartesian(0, 1, 0), 12);
  EXPECT_EQ(transforms::nearestMicPosIndexNchCartesian(0, 1, 0), 0);
  EXPECT_EQ(transforms::nearestMicPosIndexNchCartesian(0, -1, 0), 49);
  EXPECT_EQ(transforms::nearestMicPosIndexNchSpherical(static_cast<float>(kPi / 2), 0, 1), 0);
  EXPECT_EQ(transforms::nearestMicPosIndex2chSpherical(static_cast<float>(kPi / 2), 0, 1), 12);
  // Elevations beyond +-90 are used literally: (0, -180) is the direction (-1, 0, 0), so entry 2
  // is the nearest two-microphone entry to the back.
  EXPECT_EQ(transforms::nearestMicPosIndex2chCartesian(-1, 0, 0), 2);
  // (0, 22.5k) for k = 1..16 lies on the x-z great circle: 45 degrees up toward the front is k = 2.
  EXPECT_EQ(transforms::nearestMicPosIndexNchCartesian(0.7071f, 0, 0.7071f), 18);
}

}  // namespace
