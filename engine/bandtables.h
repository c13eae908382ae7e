// Frequency-band tables and band helpers.
//
// FREQ_BAND_EDGE_TABLE holds 18 rows of 33 bin edges; a row is selected by a band-table index
// (AP_Tunings::subband_q_index or the index carried in the spatial metadata). The upper limit
// (inclusive, 0-based bin) of band b < 31 is row[b + 1] - 1; band 31 ends at bin 1024, or 512 in
// rows 15 and 16 (spectra of 513 bins). A repeated edge gives an empty band.
//
// Every conversion assumes 48000 Hz; a spectrum of nBins bins belongs to an FFT of
// 2 (nBins - 1) points. The row index comes from untrusted data, so the table readers check it:
// a row outside 0..17 gives an empty result (or -1). Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <vector>

struct AP_Tunings;

constexpr int kFreqBandTableRows = 18;
constexpr int kFreqBandEdges = 33;
constexpr int kFreqBands = 32;
extern const int32_t FREQ_BAND_EDGE_TABLE[kFreqBandTableRows][kFreqBandEdges];

// The 24 frequencies (Hz) of AP_Tunings::deviceEqBarkBands.
extern const float DEVICE_EQ_BARK_FREQUENCIES_HZ[24];

// The six correlation tables of 700 floats: sine tables hold -sin(2 pi k / M), cosine tables
// cos(2 pi k / M), for M = 2048 (lr_corr_resolution 1), 4096 (0.5) and 8192 (any other value).
// Computed once, at start-up.
constexpr int kCorrelationTableLength = 700;
struct CorrelationTables {
  float sin2048[kCorrelationTableLength];
  float cos2048[kCorrelationTableLength];
  float sin4096[kCorrelationTableLength];
  float cos4096[kCorrelationTableLength];
  float sin8192[kCorrelationTableLength];
  float cos8192[kCorrelationTableLength];
};
const CorrelationTables& GetCorrelationTables();

// hz[i] = (bins[i] + 0.5) 48000 / (2 (nBins - 1)); for nBins 1025 the last value is 23988.281.
std::vector<float> binsToHz(std::vector<int> const& bins, int nBins);
// bins[i] = trunc(hz[i] (nBins - 1) 2 / 48000); the last entry is always nBins - 1.
std::vector<int> hzToBins(std::vector<float> const& hz, int nBins);
// The 32 band upper limits (bins) of a row; empty for a row outside 0..17.
std::vector<int> getFreqBandLimitsBins(int row);
// binsToHz of getFreqBandLimitsBins(row); empty for a row outside 0..17.
std::vector<float> getFreqBandLimitsHz(int row, int nBins);
// out[0..count-1]: band centres (Hz) of row t->subband_q_index, always divided by 2048 (the only
// caller analyses 1025-bin spectra). count is at most 32. Returns 0; -1 (out untouched) for a
// null argument, a row outside 0..17 or a count outside 1..32.
int getBandCenterFrequencies(AP_Tunings const* t, float* out, int count);
// One gain per frequency, interpolated linearly from t->deviceEqBarkBands.
std::vector<float> getDeviceEqGains(AP_Tunings const* t, float const* freqsHz, int count);
// Copies the first count microphone positions (degrees, degrees, metres). Returns -1 (writing
// nothing) when count > spac_max_num_inputs, count > 4 or count < 0; 0 otherwise.
int getMicPositions(AP_Tunings const* t, float* azi, float* ele, float* dist, int count);
// The correlation sine or cosine table for t->lr_corr_resolution (700 floats).
const float* getSinTable(AP_Tunings const* t);
const float* getCosTable(AP_Tunings const* t);
int numAnalysisInputs(AP_Tunings const* t);
// For i < count: highBins[i] = trunc(edgesHz[i] (nBins - 1) / (sampleRate 0.5) + 0.50001),
// lowBins[0] = 0 and lowBins[i] = highBins[i - 1]; centersHz[0] = edgesHz[0] / 2 and
// centersHz[i] = (edgesHz[i - 1] + edgesHz[i]) / 2.
// Each highBins[i] is then clamped into [lowBins[i], nBins], so no band reaches past the spectrum.
void determineStftBinLimitsAndCenterFrequenciesHz(float const* edgesHz, int sampleRate, int count, int nBins,
                                                  int* lowBins, int* highBins, float* centersHz);
