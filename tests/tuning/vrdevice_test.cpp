// The built-in device table: lookups, per-band and microphone tables, position index lists, and
// the derived coefficient tables checked with simulated plane waves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "devconfig.h"
#include "transforms.h"
#include "vrdeviceconfig.h"
#include "vrdevicetables.h"

namespace {

using cd = std::complex<double>;
// Checks the built-in device records from name lookup through stored values to computed filter
// tables. Stored tables are compared by address or value, whereas the computed ones are judged by
// their effect. For those, Directions supplies wave directions, Positions places the microphones
// and PlaneWave produces the signals, which the tests weight with the table entries and compare
// with the known direction. The coefficient tables are flat arrays ordered by component, then
// microphone, then bin or band, and every index expression here relies on that order.
constexpr double kPi = 3.14159265358979323846;

TEST(BuiltinTable, Lookups) {
  const VrDeviceConfig* empty = FetchVrDeviceConfig("");
  EXPECT_EQ(empty->name, "undefinedDevice");
  EXPECT_NE(empty, FallbackVrDeviceConfig());  // a copy of the fallback
  // Names match exactly: a different case or a trailing space yields the fallback record itself,
  // not the copy that the empty name gets.
  EXPECT_EQ(FetchVrDeviceConfig("YR1"), FallbackVrDeviceConfig());
  EXPECT_EQ(FetchVrDeviceConfig("yr1 "), FallbackVrDeviceConfig());
  // The string is five characters long with a zero byte in the middle. It must not match "yr1", so
  // the comparison has to use the full length and not stop at the zero.
  EXPECT_EQ(FetchVrDeviceConfig(std::string("yr1\0x", 5)), FallbackVrDeviceConfig());

  const VrDeviceConfig* micEq = FetchVrDeviceConfig("yr1AnalysisMicEq");
  // The variants keep the base name, so the name field cannot tell a variant from the plain "yr1"
  // record; the flags and equaliser tables do.
  EXPECT_EQ(micEq->name, "yr1");
  EXPECT_TRUE(micEq->micEqIirEnabled);
  EXPECT_FALSE(micEq->externalStereoMics);
  EXPECT_EQ(micEq->micEq, PROCESSOR_EQ_MIC_FLAT);
  EXPECT_EQ(micEq->ambientEq, PROCESSOR_EQ_AMBIENT);

  const VrDeviceConfig* ext = FetchVrDeviceConfig("yr1ExtStereoMics");
  EXPECT_EQ(ext->name, "yr1");
  EXPECT_TRUE(ext->externalStereoMics);
  EXPECT_FALSE(ext->micEqIirEnabled);
  EXPECT_EQ(ext->micEq, PROCESSOR_EQ_MIC_FLAT);
  EXPECT_EQ(ext->ambientEq, PROCESSOR_EQ_MIC_FLAT);
}

TEST(BuiltinTable, BaseRecords) {
  const VrDeviceConfig* y = FetchVrDeviceConfig("yr1");
  const VrDeviceConfig* w = FetchVrDeviceConfig("wexol360p1");
  const VrDeviceConfig* u = FallbackVrDeviceConfig();
  EXPECT_EQ(y->name, "yr1");
  EXPECT_EQ(w->name, "wexol360p1");
  EXPECT_EQ(u->name, "undefinedDevice");
  EXPECT_EQ(y->highBandMethod, 0);
  EXPECT_EQ(w->highBandMethod, 0);
  EXPECT_EQ(u->highBandMethod, 2);
  EXPECT_EQ(y->micCount, 8);
  EXPECT_EQ(w->micCount, 4);
  EXPECT_EQ(u->micCount, 8);
  EXPECT_EQ(y->stereoMicPair[1], 6);
  EXPECT_EQ(w->stereoMicPair[1], 1);
  EXPECT_EQ(y->freqBandIndex, 16);
  EXPECT_TRUE(y->shRangeEnabled);
  EXPECT_TRUE(w->shRangeEnabled);
  EXPECT_FALSE(u->shRangeEnabled);
  EXPECT_EQ(y->shCoeffsBinCount, 133);
  EXPECT_EQ(w->shCoeffsBinCount, 17);
  EXPECT_EQ(y->shRangeHighHz, 1600.0f);
  EXPECT_EQ(y->shRangeLowHz, 100.0f);
  EXPECT_EQ(w->shRangeHighHz, 1800.0f);
  EXPECT_EQ(w->shRangeLowHz, 300.0f);
  EXPECT_EQ(u->shRangeHighHz, 0.0f);
  EXPECT_EQ(y->componentCount, 4);
  EXPECT_EQ(y->filterLength, 28);
  // The table fields are pointers, so these checks prove which table a record refers to. The
  // contents are checked in PerBandTablesAreExact.
  EXPECT_EQ(w->directionWeights, SHT_COEFFS_HF_BANDS_YR1);
  EXPECT_EQ(y->ratioBias, RATIO_BIAS_YR1);
  EXPECT_EQ(w->ratioBias, RATIO_BIAS_ZERO);
  EXPECT_EQ(u->ratioBias, RATIO_BIAS_UNDEFINED);
  EXPECT_EQ(y->lowBandCrossoverHz, 1254.0f);
  EXPECT_EQ(y->refCoherenceBandCount, 15);
  EXPECT_EQ(u->refCoherenceBandCount, 18);
  EXPECT_EQ(y->micSpacing, 0.1f);
  EXPECT_EQ(w->micSpacing, 0.06f);
  EXPECT_EQ(u->micSpacing, 0.064f);
  EXPECT_EQ(y->pairCount, 0);
  EXPECT_EQ(w->pairCount, 6);
  EXPECT_EQ(w->pairDistances, (std::vector<float>{0.0625f, 0.0625f, 0.079625f, 0.0625f, 0.079625f, 0.075f}));
  // Four microphones give 4 * 3 / 2 = 6 unordered pairs, matching pairCount and the number of
  // distances.
  EXPECT_EQ(w->pairs, (std::vector<std::vector<int>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  EXPECT_TRUE(w->hfDoaAnalysis);  // the wexol360p1 high-band hook
  EXPECT_FALSE(y->hfDoaAnalysis);
  EXPECT_EQ(w->micEq, PROCESSOR_EQ_MIC_AMB_WEXOL_360_P1);
  EXPECT_EQ(w->ambientEq, PROCESSOR_EQ_MIC_FLAT);
  EXPECT_EQ(u->micEq, PROCESSOR_EQ_MIC_YR1);
  EXPECT_EQ(y->noiseMicDefaults, &devconfig::noiseMicDefaultParameters);
  EXPECT_EQ(y->hpTuneMicGains, devconfig::hpTuneMicGainDefault);
  EXPECT_EQ(y->shtCoeffsReal, SHT_COEFFS_RE_YR1_BIT_EXACT);
  EXPECT_EQ(w->shtCoeffsImag, SHT_COEFFS_IM_WEXOL_360_P1);
  EXPECT_EQ(y->shCoeffsReal, VEK_SH_COEFFS_REAL);
  EXPECT_EQ(w->shCoeffsImag, WEXOL_360_P1_SH_COEFFS_IMAG);
  ASSERT_TRUE(y->setShMicEnergyWeights);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(y->micOrder[i], i);
    // The yr1 coordinates are plus or minus 1 and not unit vectors, which is why later tests scale
    // them to metres or divide by the square root of 3.
    EXPECT_EQ(std::fabs(y->micDirX[i]), 1.0f);
  }
  EXPECT_EQ(w->micDirY[1], -0.025f);
  EXPECT_EQ(w->micDirZ[3], -0.03f);
}

// Expands (count, value) pairs into a flat list: {{6, 0}, {7, 0.05f}} gives six zeros followed by
// seven entries of 0.05. The counts for a per-band table must add up to 32.
std::vector<float> Runs(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> v;
  for (const auto& r : runs) v.insert(v.end(), r.first, r.second);
  return v;
}

TEST(BuiltinTable, PerBandTablesAreExact) {
  struct Case {
    const char* name;
    const float* table;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"bias 1", RATIO_BIAS_YR1, Runs({{6, 0}, {7, 0.05f}, {5, 0.1f}, {7, 0.05f}, {1, 0}, {6, -0.02f}})},
      {"bias 2", RATIO_BIAS_UNDEFINED,
       Runs({{1, 0}, {16, -0.05f}, {1, 0.1f}, {1, 0.05f}, {1, 0.03f}, {12, 0}})},
      {"zero", RATIO_BIAS_ZERO, Runs({{32, 0}})},
      {"flat", PROCESSOR_EQ_MIC_FLAT, Runs({{32, 1}})},
      {"eq mic yr1", PROCESSOR_EQ_MIC_YR1,
       [] {
         // Three leading values, nine ones and the twenty values below make up the 32 bands.
         std::vector<float> v = {1.4125f, 1.3094f, 1.1031f};
         v.insert(v.end(), 9, 1.0f);
         for (float f :
              {0.988f,  0.9715f, 0.9446f, 0.9197f, 0.8842f, 0.854f,  0.8226f, 0.7972f, 0.7631f, 0.7358f,
               0.7034f, 0.6781f, 0.6468f, 0.6232f, 0.5949f, 0.5612f, 0.5152f, 0.4636f, 0.4185f, 0.3831f})
           v.push_back(f);
         return v;
       }()},
      {"eq ambient",
       PROCESSOR_EQ_AMBIENT,
       {1.0292f, 1.025f,  1.0208f, 1.0166f, 1.0124f, 1.0083f, 1.0041f, 0.9923f, 0.9846f, 0.977f,  0.9695f,
        0.962f,  0.9546f, 0.9472f, 0.9399f, 0.9326f, 0.9254f, 0.9183f, 0.9112f, 0.9042f, 0.9016f, 0.899f,
        0.8964f, 0.8938f, 0.8913f, 0.8887f, 0.8861f, 0.8836f, 0.881f,  0.8785f, 0.8785f, 0.8785f}},
      {"eq wexol",
       PROCESSOR_EQ_MIC_AMB_WEXOL_360_P1,
       {1.1986f, 1.1986f, 1.1986f, 1.1333f, 1.1636f, 1.1976f, 1.3035f, 1.377f,  1.4001f, 1.4355f, 1.4783f,
        1.2194f, 1.1523f, 1.1509f, 1.0194f, 0.9393f, 0.9023f, 0.8919f, 0.8579f, 0.8049f, 0.7613f, 0.7724f,
        0.8362f, 0.834f,  0.7298f, 0.677f,  0.6392f, 0.559f,  0.4864f, 0.4035f, 0.2179f, 0.1778f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops before the loop if an expected list was mistyped, since the loop reads 32 entries from
    // it.
    ASSERT_EQ(c.expected.size(), 32u);
    // Exact float comparison works because both sides are stored constants and nothing is
    // computed.
    for (int b = 0; b < 32; ++b) EXPECT_EQ(c.table[b], c.expected[b]) << b;
  }
}

TEST(BuiltinTable, EnergyWeights) {
  // Two entries more than the eight microphones need; the -1 filling reveals a write past the
  // requested count.
  float w[10];
  std::fill_n(w, 10, -1.0f);
  fSetShMicEnergyWeightsDefault(w, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], 0.125f);
  EXPECT_EQ(w[8], -1.0f);
  std::fill_n(w, 10, -1.0f);
  // A zero or negative count must write nothing, so all ten markers survive both calls.
  fSetShMicEnergyWeightsDefault(w, 0);
  fSetShMicEnergyWeightsDefault(w, -3);
  for (float v : w) EXPECT_EQ(v, -1.0f);
  // Goes through the function stored in the record: four microphones get 1/4 each and the fifth
  // entry stays untouched.
  FetchVrDeviceConfig("wexol360p1")->setShMicEnergyWeights(w, 4);
  EXPECT_EQ(w[3], 0.25f);
  EXPECT_EQ(w[4], -1.0f);
}

// Distances from a point to every table entry's unit direction, sorted.
std::vector<double> SortedDistances(bool twoCh, double x, double y, double z) {
  std::vector<double> d;
  int n = twoCh ? transforms::kMicPos2chCount : transforms::kMicPosNchCount;
  for (int i = 0; i < n; ++i) {
    const float* e = twoCh ? transforms::MIC_POSITION_TABLE.twoCh[i] : transforms::MIC_POSITION_TABLE.nCh[i];
    // Table entries hold azimuth and elevation in degrees. An entry of (90, 0) becomes the unit
    // vector (0, 1, 0).
    double az = e[0] * kPi / 180.0, el = e[1] * kPi / 180.0;
    double ex = std::cos(az) * std::cos(el), ey = std::sin(az) * std::cos(el), ez = std::sin(el);
    d.push_back(std::sqrt((x - ex) * (x - ex) + (y - ey) * (y - ey) + (z - ez) * (z - ez)));
  }
  // After sorting, d[0] is the nearest entry and d[1] the runner-up, which is all the margin
  // checks need.
  std::sort(d.begin(), d.end());
  return d;
}

TEST(BuiltinTable, PositionIndexLists) {
  const VrDeviceConfig* y = FetchVrDeviceConfig("yr1");
  const VrDeviceConfig* w = FetchVrDeviceConfig("wexol360p1");
  EXPECT_EQ(y->micPosIndexes2ch, (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(y->micPosIndexesNch, (std::vector<uint8_t>{14, 42, 10, 46, 2, 38, 6, 34}));
  EXPECT_EQ(w->micPosIndexes2ch, (std::vector<uint8_t>{12, 12}));
  EXPECT_EQ(w->micPosIndexesNch, (std::vector<uint8_t>{1, 33, 22, 27}));
  EXPECT_EQ(FallbackVrDeviceConfig()->micPosIndexesNch, y->micPosIndexesNch);
  // With no microphones the result is an empty list.
  EXPECT_TRUE(MicPosIndexesNch(y->micDirX, y->micDirY, y->micDirZ, 0).empty());

  // Margins between the nearest and the second-nearest entry: float rounding cannot flip them.
  for (const VrDeviceConfig* c : {y, w}) {
    SCOPED_TRACE(c->name);
    int n = c->micCount;
    double qx = 0, qy = 0, qz = 0;
    for (int k = 0; k < n; ++k) {
      qx += c->micDirX[k];
      qy += c->micDirY[k];
      qz += c->micDirZ[k];
    }
    // The sums become the centre of the array, and each microphone is then looked up by its offset
    // from that centre, so a shifted array gives the same indexes.
    qx /= n;
    qy /= n;
    qz /= n;
    for (int k = 0; k < n; ++k) {
      std::vector<double> d =
          SortedDistances(false, c->micDirX[k] - qx, c->micDirY[k] - qy, c->micDirZ[k] - qz);
      // The offsets are not normalised. For wexol360p1 they are a few hundredths long against
      // entries of length 1, so all distances lie close to 1 and the gap between the best two is
      // small.
      EXPECT_GE(d[1] - d[0], 0.001) << k;
    }
    // The two-channel table is searched with the offset of microphone 0 from the midpoint of the
    // stereo pair, not from the centre of the array.
    int a = c->stereoMicPair[0], b = c->stereoMicPair[1];
    double mx = (c->micDirX[a] + c->micDirX[b]) * 0.5, my = (c->micDirY[a] + c->micDirY[b]) * 0.5,
           mz = (c->micDirZ[a] + c->micDirZ[b]) * 0.5;
    std::vector<double> d = SortedDistances(true, c->micDirX[0] - mx, c->micDirY[0] - my, c->micDirZ[0] - mz);
    EXPECT_GE(d[1] - d[0], 0.001);
  }
}

TEST(BuiltinTable, WexolCorrectionTablesAreZero) {
  for (float v : WEXOL_AZI_CORRECTION_COEFFS_SIN) EXPECT_EQ(v, 0.0f);
  for (float v : WEXOL_ELE_CORRECTION_COEFFS_COS) EXPECT_EQ(v, 0.0f);
  for (float v : WEXOL_ENE_CORRECTION_COEFFS_DB_SPHERICAL_HARMONICS_8TH_ORDER) EXPECT_EQ(v, 0.0f);
  // Dividing the array size by the element size gives the length, so a table that was shortened or
  // extended fails even if it is still all zero.
  EXPECT_EQ(sizeof(WEXOL_AZI_CORRECTION_COEFFS_SIN) / sizeof(float), 160u);
  EXPECT_EQ(sizeof(WEXOL_ENE_CORRECTION_COEFFS_DB_SPHERICAL_HARMONICS_8TH_ORDER) / sizeof(float), 2592u);
}

// ---- derived tables, by simulated plane waves X_i = exp(+j kappa u.r_i)

struct Dir {
  double x, y, z;
};

// Spreads n unit vectors evenly over the sphere: z falls in equal steps while the azimuth advances
// by the golden angle. For n = 300, z starts at 1 - 1/300 and drops by 2/300 each time. The
// half-step offset keeps every point off the poles.
std::vector<Dir> Directions(int n) {
  std::vector<Dir> d;
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - z * z);
    d.push_back({r * std::cos(golden * i), r * std::sin(golden * i), z});
  }
  return d;
}

// Microphone positions in metres: yr1's cube scaled to a half-edge of 0.05 m.
std::vector<Dir> Positions(const VrDeviceConfig* c, double scale) {
  // The scale turns the record's coordinates into metres. Callers pass 0.05 for yr1 and 1.0 for
  // wexol360p1, whose coordinates are used as they stand.
  std::vector<Dir> p;
  for (int i = 0; i < c->micCount; ++i)
    p.push_back({c->micDirX[i] * scale, c->micDirY[i] * scale, c->micDirZ[i] * scale});
  return p;
}

std::vector<cd> PlaneWave(const std::vector<Dir>& pos, const Dir& u, double hz) {
  // Wave number in radians per metre for a sound speed of 343 m/s; at 343 Hz it is 2 pi, one full
  // turn per metre.
  double kappa = 2.0 * kPi * hz / 343.0;
  std::vector<cd> x;
  // Unit amplitude with a phase taken from the position along u, so microphones nearer the source
  // lead. The sign must agree with the one the tables were derived for, or the recovered
  // directions would flip.
  for (const Dir& r : pos) x.push_back(std::polar(1.0, kappa * (u.x * r.x + u.y * r.y + u.z * r.z)));
  return x;
}

// Only the first vector is normalised: u must have length 1, and the first vector must not be zero
// because its length is the divisor.
double AngleDeg(double ax, double ay, double az, const Dir& u) {
  double n = std::sqrt(ax * ax + ay * ay + az * az);
  double c = (ax * u.x + ay * u.y + az * u.z) / n;
  // Rounding can push the cosine slightly beyond 1 for parallel vectors, and acos would then
  // return NaN; the clamp prevents that.
  return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / kPi;
}

// Both values are maxima over all tested directions, so one bad direction is enough to exceed a
// limit.
struct EncodingResult {
  double maxAngleDeg = 0, maxComponentError = 0;
};

// Intensity direction and component error of the encoding filters at bin k.
EncodingResult CheckEncoding(const VrDeviceConfig* c, double scale, int k) {
  EncodingResult res;
  const int m = c->micCount, f = c->filterLength;
  std::vector<Dir> pos = Positions(c, scale);
  for (const Dir& u : Directions(300)) {
    // Bins are 46.875 Hz apart here, so bin 5 is 234.375 Hz and bin 10 is 468.75 Hz.
    std::vector<cd> x = PlaneWave(pos, u, k * 46.875);
    cd s[4];
    for (int p = 0; p < 4; ++p) {
      s[p] = 0.0;
      for (int i = 0; i < m; ++i) {
        // Example for yr1 with 8 microphones and 28 bins: component 1, microphone 2, bin 5 is
        // entry (8 + 2) * 28 + 5 = 285.
        int at = (p * m + i) * f + k;
        s[p] += cd(c->shtCoeffsReal[at], c->shtCoeffsImag[at]) * x[i];
      }
    }
    // Intensity as the analysis forms it: Re(S0) Re(Sp) + Im(S0) Im(Sp).
    double ix = (s[0] * std::conj(s[1])).real(), iy = (s[0] * std::conj(s[2])).real(),
           iz = (s[0] * std::conj(s[3])).real();
    res.maxAngleDeg = std::max(res.maxAngleDeg, AngleDeg(ix, iy, iz, u));
    // A perfect encoder returns 1 for the omni component and the direction's x, y and z for the
    // dipoles. The error is the size of a complex difference, so a phase error counts as well as a
    // wrong level.
    const double ideal[4] = {1.0, u.x, u.y, u.z};
    for (int p = 0; p < 4; ++p)
      res.maxComponentError = std::max(res.maxComponentError, std::abs(s[p] - ideal[p]));
  }
  return res;
}

TEST(DerivedTables, EncodingFilters) {
  const VrDeviceConfig* y = FetchVrDeviceConfig("yr1");
  const VrDeviceConfig* w = FetchVrDeviceConfig("wexol360p1");
  EncodingResult y5 = CheckEncoding(y, 0.05, 5), y10 = CheckEncoding(y, 0.05, 10),
                 w10 = CheckEncoding(w, 1.0, 10);
  // The angle limit for yr1 widens from 0.5 degrees at bin 5 to 1.5 at bin 10, because dipoles
  // formed from phase differences get less accurate as the wavelength shrinks towards the size of
  // the array.
  EXPECT_LE(y5.maxAngleDeg, 0.5);
  EXPECT_LE(y10.maxAngleDeg, 1.5);
  EXPECT_LE(y5.maxComponentError, 0.03);
  EXPECT_LE(w10.maxAngleDeg, 0.5);
  RecordProperty("yr1_bin5_deg", std::to_string(y5.maxAngleDeg));
  RecordProperty("yr1_bin10_deg", std::to_string(y10.maxAngleDeg));
  RecordProperty("wexol_bin10_deg", std::to_string(w10.maxAngleDeg));
  // Bin 27 is the last of yr1's 28 filter bins. Its error is only printed and has no limit.
  std::printf(
      "encoding filters: yr1 bin 5 %.3f deg (component error %.4f), bin 10 %.3f deg, bin 27 %.3f deg; "
      "wexol bin 10 %.3f deg\n",
      y5.maxAngleDeg, y5.maxComponentError, y10.maxAngleDeg, CheckEncoding(y, 0.05, 27).maxAngleDeg,
      w10.maxAngleDeg);
  // Layout: omni 1/M, dipoles purely imaginary, bin 0 silent for the dipoles.
  for (const VrDeviceConfig* c : {y, w}) {
    const int m = c->micCount, f = c->filterLength;
    for (int i = 0; i < m; ++i) {
      EXPECT_FLOAT_EQ(c->shtCoeffsReal[i * f + 3], 1.0f / m);
      EXPECT_EQ(c->shtCoeffsImag[i * f + 3], 0.0f);
      for (int p = 1; p < 4; ++p) {
        EXPECT_EQ(c->shtCoeffsReal[(p * m + i) * f + 7], 0.0f);
        EXPECT_EQ(c->shtCoeffsImag[(p * m + i) * f + 0], 0.0f);
      }
    }
  }
}

TEST(DerivedTables, DirectionWeights) {
  const VrDeviceConfig* y = FetchVrDeviceConfig("yr1");
  const float* dw = y->directionWeights;
  // The omni weights are 1/8 in every band, a plain average over the eight microphones.
  for (int b = 0; b < 32; ++b)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dw[(0 * 8 + i) * 32 + b], 0.125f);
  double worst = 0;
  for (const Dir& u : Directions(300)) {
    // Samples the first band, one in the middle and the last.
    for (int b : {0, 13, 31}) {
      double v[3] = {0, 0, 0};
      for (int i = 0; i < 8; ++i) {
        // The cube corners (+-1, +-1, +-1) have length sqrt(3), so dividing by it gives the unit
        // direction each microphone faces.
        double n = std::sqrt(3.0);
        double di[3] = {y->micDirX[i] / n, y->micDirY[i] / n, y->micDirZ[i] / n};
        // Simulates a cardioid: gain 1 towards the source, 0.5 from the side and 0 from behind.
        // Squaring it gives the energy that the weights are applied to.
        double g = 0.5 + 0.5 * (u.x * di[0] + u.y * di[1] + u.z * di[2]);
        double e = g * g;
        for (int p = 1; p < 4; ++p) v[p - 1] += e * dw[(p * 8 + i) * 32 + b];
      }
      // Only the direction is judged, since AngleDeg normalises the length away. With weights
      // proportional to the corner directions, the cube's symmetry cancels the constant and
      // squared terms of the energy and leaves a vector along u, so the limit of 0.1 degrees can
      // be tight.
      worst = std::max(worst, AngleDeg(v[0], v[1], v[2], u));
    }
  }
  EXPECT_LE(worst, 0.1);
}

TEST(DerivedTables, ShSynthesisRows) {
  const VrDeviceConfig* y = FetchVrDeviceConfig("yr1");
  // The bins are not evenly spaced. The expected values fit steps of 93.75 Hz from bin 1 to bin 8
  // and 187.5 Hz from bin 9 on: 937.5 + 123 * 187.5 = 24000 at bin 132, the last of yr1's 133.
  EXPECT_DOUBLE_EQ(ShSynthesisBinHz(0), 0.0);
  EXPECT_DOUBLE_EQ(ShSynthesisBinHz(1), 140.625);
  EXPECT_DOUBLE_EQ(ShSynthesisBinHz(3), 328.125);
  EXPECT_DOUBLE_EQ(ShSynthesisBinHz(8), 796.875);
  EXPECT_DOUBLE_EQ(ShSynthesisBinHz(9), 937.5);
  EXPECT_DOUBLE_EQ(ShSynthesisBinHz(132), 24000.0);
  // Returns the worst complex error over 300 directions and four channels at one bin. The
  // frequency has to come from ShSynthesisBinHz, as the fixed spacing used in CheckEncoding does
  // not apply to these tables.
  auto channelError = [&](const VrDeviceConfig* c, double scale, int bin) {
    const int m = c->micCount, n = c->shCoeffsBinCount;
    std::vector<Dir> pos = Positions(c, scale);
    double worst = 0;
    for (const Dir& u : Directions(300)) {
      std::vector<cd> x = PlaneWave(pos, u, ShSynthesisBinHz(bin));
      // The dipole order differs from CheckEncoding, which expects x, y, z; swapping the two would
      // report large errors for correct tables.
      const double ideal[4] = {1.0, u.y, u.z, u.x};  // ACN W, Y, Z, X
      for (int q = 0; q < 4; ++q) {
        cd s = 0.0;
        for (int i = 0; i < m; ++i) {
          // For yr1, channel 1, microphone 2, bin 3 is entry (8 + 2) * 133 + 3 = 1333.
          int at = (q * m + i) * n + bin;
          s += cd(c->shCoeffsReal[at], c->shCoeffsImag[at]) * x[i];
        }
        worst = std::max(worst, std::abs(s - ideal[q]));
      }
    }
    return worst;
  };
  // Only this yr1 value at bin 3 has a limit; the figures for 797 Hz and for wexol360p1 are
  // printed for information.
  double e328 = channelError(y, 0.05, 3);
  EXPECT_LE(e328, 0.03);
  std::printf("SH synthesis: yr1 channel error %.4f at 328 Hz, %.4f at 797 Hz; wexol %.4f at 328 Hz\n", e328,
              channelError(y, 0.05, 8), channelError(FetchVrDeviceConfig("wexol360p1"), 1.0, 3));
  // Bin 0: W = 1/M, dipoles silent.
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(y->shCoeffsReal[(0 * 8 + i) * 133 + 0], 0.125f);
    EXPECT_EQ(y->shCoeffsImag[(1 * 8 + i) * 133 + 0], 0.0f);
  }
  // Nothing is zero-filled by accident: every dipole row carries energy above bin 0.
  for (int q = 1; q < 4; ++q) {
    double e = 0;
    // Sums absolute values at bin 50, because microphones on opposite sides can carry opposite
    // signs that would cancel in a plain sum.
    for (int i = 0; i < 8; ++i) e += std::fabs(y->shCoeffsImag[(q * 8 + i) * 133 + 50]);
    EXPECT_GT(e, 0.0) << q;
  }
}

}  // namespace
