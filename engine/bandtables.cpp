/*
 * Holds the band edge rows and turns them into bin limits, frequencies and band centres, and also
 * supplies correlation tables, equaliser gains and microphone positions from a tuning. Row readers
 * check the index first and then work on constant data, so the only state is the set of sine and
 * cosine tables, built once and read-only afterwards. Bin and frequency conversions are paired:
 * the half bin added on the way to Hz lets truncation find the same bin on the way back.
 */
#include "bandtables.h"

#include <algorithm>
#include <cmath>

#include "../tuning/kubcapturedevice.h"

// Edges never decrease along a row, which keeps band limits in order. In row 0, edges 14 and 15
// are both 20, so the limits of bands 13 and 14 are both 19 and band 14 holds no bin.
const int32_t FREQ_BAND_EDGE_TABLE[kFreqBandTableRows][kFreqBandEdges] = {
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  20,  26,
     29, 33, 37, 44, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  27,
     27, 40, 40, 40, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  23,
     29, 33, 37, 44, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     26, 33, 37, 44, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 29, 37, 44, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 47, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 33, 44, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 37, 51, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 44, 44, 61, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 44, 51, 51, 80, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 44, 51, 61, 61, 98, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 44, 51, 61, 80, 80, 115, 130, 196, 280, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 44, 51, 61, 80, 98, 115, 130, 196, 260, 350, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 44, 51, 61, 80, 98, 115, 130, 160, 280, 280, 550, 750, 1000},
    {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  12,  14,  16,  18,  20,  23,  26,
     29, 33, 37, 44, 51, 61, 80, 98, 115, 130, 160, 280, 350, 550, 750, 1000},
    {1,  3,  5,   7,   9,   11,  14,  17,  20,  24,  28,  32,  37,  43,  50,  58, 68,
     79, 94, 114, 137, 165, 203, 256, 331, 352, 374, 509, 509, 510, 511, 512, 513},
    {1,  2,  3,  4,  5,  6,   8,   10,  12,  14,  17,  20,  23,  27,  32,  37, 43,
     50, 57, 66, 76, 88, 101, 116, 134, 153, 176, 202, 232, 265, 304, 348, 513},
    {1,   2,   3,   4,   5,   18,  35,  52,  69,  86,  103, 120, 138, 155, 172, 189, 206,
     223, 240, 257, 274, 291, 308, 325, 342, 428, 513, 684, 700, 700, 700, 700, 1000},
};

const float DEVICE_EQ_BARK_FREQUENCIES_HZ[24] = {60,   150,  250,  350,  450,  570,  700,   840,
                                                 1000, 1170, 1370, 1600, 1850, 2150, 2500,  2900,
                                                 3400, 4000, 4800, 5800, 7000, 8500, 10500, 13500};

namespace {

constexpr float kSampleRate = 48000.0f;

bool RowValid(int row) { return row >= 0 && row < kFreqBandTableRows; }

// Truncation toward zero, clamped to the int range (converting an out-of-range float is undefined);
// a NaN gives 0. Frequencies may come from a tuning document.
int TruncToInt(float v) {
  // A NaN fails both range comparisons below and would reach the cast, so it has to be caught
  // first.
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return 2147483647;  // the largest float below 2^31
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// The angles are computed in double and narrowed only at the end, so the error does not grow with
// k. The negated sine makes each cosine and sine pair the value of exp(-j 2 pi k / M); at k = 512
// and M = 2048 the sine entry is -1.
CorrelationTables BuildCorrelationTables() {
  CorrelationTables t;
  const double kTwoPi = 6.283185307179586;
  for (int k = 0; k < kCorrelationTableLength; ++k) {
    t.sin2048[k] = static_cast<float>(-std::sin(kTwoPi * k / 2048.0));
    t.cos2048[k] = static_cast<float>(std::cos(kTwoPi * k / 2048.0));
    t.sin4096[k] = static_cast<float>(-std::sin(kTwoPi * k / 4096.0));
    t.cos4096[k] = static_cast<float>(std::cos(kTwoPi * k / 4096.0));
    t.sin8192[k] = static_cast<float>(-std::sin(kTwoPi * k / 8192.0));
    t.cos8192[k] = static_cast<float>(std::cos(kTwoPi * k / 8192.0));
  }
  return t;
}

// Built during static initialisation; GetCorrelationTables also works before that.
const CorrelationTables& kCorrelationTablesAtLoad = GetCorrelationTables();

}  // namespace

const CorrelationTables& GetCorrelationTables() {
  // A function-local static is initialised once, even with several threads calling, and on first
  // use, so static initialisers in other translation units can call this in any order.
  static const CorrelationTables tables = BuildCorrelationTables();
  return tables;
}

// With 1025 bins the divisor is 2048, so bin 19 gives 19.5 * 48000 / 2048 = 457.03 Hz.
std::vector<float> binsToHz(std::vector<int> const& bins, int nBins) {
  std::vector<float> hz(bins.size());
  float divisor = static_cast<float>(2 * (nBins - 1));
  for (size_t i = 0; i < bins.size(); ++i)
    hz[i] = (static_cast<float>(bins[i]) + 0.5f) * kSampleRate / divisor;
  // For bin 1024 the formula would give 24011.7 Hz, above half the sample rate; the replacement
  // equals the value for bin 1023, 1023.5 * 48000 / 2048. It is applied to the last entry whatever
  // bin that holds.
  if (nBins == 1025 && !hz.empty()) hz.back() = 23988.281f;
  return hz;
}

// Undoes binsToHz: 457.03 Hz with 1025 bins gives 19.5, truncated to 19. The loop condition is
// written as i + 1 < size so that an empty vector does not wrap around, and the last entry is set
// apart from its frequency.
std::vector<int> hzToBins(std::vector<float> const& hz, int nBins) {
  std::vector<int> bins(hz.size());
  for (size_t i = 0; i + 1 < hz.size(); ++i) {
    bins[i] = TruncToInt(hz[i] * static_cast<float>(nBins - 1) * 2.0f / kSampleRate);
  }
  if (!bins.empty()) bins.back() = nBins - 1;
  return bins;
}

std::vector<int> getFreqBandLimitsBins(int row) {
  if (!RowValid(row)) return {};
  std::vector<int> limits(kFreqBands);
  for (int b = 0; b < kFreqBands - 1; ++b) limits[b] = FREQ_BAND_EDGE_TABLE[row][b + 1] - 1;
  // The final edge of a row is not used here. Row 0 ends with 1000, yet its last band reaches up
  // to bin 1024.
  limits[kFreqBands - 1] = (row == 15 || row == 16) ? 512 : 1024;
  return limits;
}

std::vector<float> getFreqBandLimitsHz(int row, int nBins) {
  if (!RowValid(row)) return {};
  return binsToHz(getFreqBandLimitsBins(row), nBins);
}

int getBandCenterFrequencies(AP_Tunings const* t, float* out, int count) {
  if (t == nullptr || out == nullptr || !RowValid(t->subband_q_index) || count < 1 || count > kFreqBands)
    return -1;
  const int32_t* e = FREQ_BAND_EDGE_TABLE[t->subband_q_index];
  for (int i = 0; i < count - 1; ++i) {
    // Each centre is the midpoint of two neighbouring edges: edges 1 and 2 give 1.5 * 48000 / 2048
    // = 35.16 Hz.
    out[i] = static_cast<float>(e[i] + e[i + 1]) / 2.0f * kSampleRate / 2048.0f;
  }
  // The last requested band is taken to reach bin 1024, also when count is below 32. For row 0 and
  // count 32 this is (750 + 1024) / 2 = 887 bins, about 20789 Hz.
  out[count - 1] = static_cast<float>(e[count - 1] + 1024) / 2.0f * kSampleRate / 2048.0f;
  return 0;
}

std::vector<float> getDeviceEqGains(AP_Tunings const* t, float const* freqsHz, int count) {
  if (t == nullptr || freqsHz == nullptr || count <= 0) return {};
  const float* g = t->deviceEqBarkBands;
  const float* F = DEVICE_EQ_BARK_FREQUENCIES_HZ;
  std::vector<float> gains(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    float f = freqsHz[i];
    // Frequencies beyond either end take the end gain, with no extrapolation. This also leaves the
    // search below with a frequency between F[0] and F[23], so j - 1 and j are both valid entries.
    if (f <= F[0]) {
      gains[i] = g[0];
    } else if (f >= F[23]) {
      gains[i] = g[23];
    } else {
      int j = 1;
      while (j < 23 && F[j] < f) ++j;
      // For 200 Hz the search stops at j = 2, so a = (200 - 150) / 100 = 0.5 and the result is the
      // mean of g[1] and g[2].
      float a = (f - F[j - 1]) / (F[j] - F[j - 1]);
      gains[i] = g[j] * a + g[j - 1] * (1.0f - a);
    }
  }
  return gains;
}

int getMicPositions(AP_Tunings const* t, float* azi, float* ele, float* dist, int count) {
  if (t == nullptr || count < 0 || count > 4 || t->spac_max_num_inputs < count) return -1;
  for (int i = 0; i < count; ++i) {
    azi[i] = t->micAzis[i];
    ele[i] = t->micEles[i];
    dist[i] = t->micDists[i];
  }
  return 0;
}

const float* getSinTable(AP_Tunings const* t) {
  const CorrelationTables& c = GetCorrelationTables();
  // Exact comparison works because 1.0 and 0.5 have exact float forms. A null tuning reads as 0
  // and so selects the 8192-point table. The returned pointer refers to static storage and must
  // not be freed.
  float r = t != nullptr ? t->lr_corr_resolution : 0.0f;
  if (r == 1.0f) return c.sin2048;
  if (r == 0.5f) return c.sin4096;
  return c.sin8192;
}

const float* getCosTable(AP_Tunings const* t) {
  const CorrelationTables& c = GetCorrelationTables();
  float r = t != nullptr ? t->lr_corr_resolution : 0.0f;
  if (r == 1.0f) return c.cos2048;
  if (r == 0.5f) return c.cos4096;
  return c.cos8192;
}

int numAnalysisInputs(AP_Tunings const* t) { return t != nullptr ? t->num_analysis_inputs : 0; }

// Bands must be filled in rising order, since each one starts where the previous ended. With 1025
// bins at 48000 Hz, edges of 100 and 200 Hz come to 4.77 and 9.03 after the rounding term, giving
// bands [0, 4) and [4, 9) with centres 50 and 150 Hz. Centres come from the unclamped edges, so
// clamping a band does not move its centre.
void determineStftBinLimitsAndCenterFrequenciesHz(float const* edgesHz, int sampleRate, int count, int nBins,
                                                  int* lowBins, int* highBins, float* centersHz) {
  for (int i = 0; i < count; ++i) {
    int const high = TruncToInt(
        edgesHz[i] * static_cast<float>(nBins - 1) / (static_cast<float>(sampleRate) * 0.5f) + 0.50001f);
    lowBins[i] = i == 0 ? 0 : highBins[i - 1];
    // Edges come from outside bytes: keep every band inside the spectrum and never reversed, so
    // a band loop over [low, high) stays within nBins bins.
    highBins[i] = std::min(std::max(high, lowBins[i]), std::max(nBins, lowBins[i]));
    centersHz[i] = i == 0 ? edgesHz[0] / 2.0f : (edgesHz[i - 1] + edgesHz[i]) / 2.0f;
  }
}
