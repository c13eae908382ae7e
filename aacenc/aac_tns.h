// AAC encoder temporal noise shaping (ISO/IEC 14496-3 subclause 4.6.9, AAC-LC limits): per-channel
// state from bitrate-dependent parameter sets, linear-prediction analysis of the weighted MDCT
// spectrum (Levinson-Durbin with a lag window), reflection-coefficient quantisation and the
// in-place analysis (moving-average) filter whose description the multiplexer writes as tns_data.
//
// Conventions: one filter at most per window, always upward (direction 0); orders at most 12 (long)
// and 7 (short); the filtered region ends at TNS_MAX_BANDS. PARCOR arrays are 1-based (parcor[0]
// unused), LPC arrays hold lpc[0] = 1. Band offsets hold numBands + 1 start lines of one window.
// Create allocates; every per-frame function works on the state and caller scratch only.
#pragma once

#include <cstdint>

#include "aac_records.h"

constexpr int kAacTnsMaxOrderLong = 12;
constexpr int kAacTnsMaxOrderShort = 7;
constexpr int kAacTnsMaxOrder = 12;
constexpr int kAacTnsWindows = 8;
constexpr int kAacTnsNoCoefficient = 0xFFFF;  // TruncateCoeffs: nothing kept

// One parameter set: coefficient resolution (bits), prediction-gain threshold, analysis start
// frequency (Hz) and lag-window bandwidth factor.
struct AACTnsParams {
  int16_t resolution;
  float gainThreshold;
  int32_t startFrequency;
  float bandwidthFactor;
};

extern const AACTnsParams tns_8000_mono_long, tns_8000_stereo_long, tns_8000_mono_short, tns_8000_stereo_short;
extern const AACTnsParams tns_16000_mono_long, tns_16000_stereo_long, tns_16000_mono_short, tns_16000_stereo_short;
extern const AACTnsParams tns_24000_mono_long, tns_24000_stereo_long, tns_24000_mono_short, tns_24000_stereo_short;
extern const AACTnsParams tns_32000_mono_long, tns_32000_stereo_long, tns_32000_mono_short, tns_32000_stereo_short;
extern const AACTnsParams tns_48000_mono_long, tns_48000_stereo_long, tns_48000_mono_short, tns_48000_stereo_short;
extern const AACTnsParams tns_64000_mono_long, tns_64000_stereo_long, tns_64000_mono_short, tns_64000_stereo_short;

// One row of tnsInfoTable: bitrate per channel range (bit/s) and its four sets.
struct AACTnsInfoRow {
  int32_t minBitrate, maxBitrate;  // 0, 0: any other bitrate
  const AACTnsParams* monoLong;
  const AACTnsParams* stereoLong;
  const AACTnsParams* monoShort;
  const AACTnsParams* stereoShort;
};
extern const AACTnsInfoRow tnsInfoTable[6];

// Quantiser tables for resolutions 1..4 (entry 0 is 0): (2^(r-1) -/+ 0.5) / (pi / 2) and reciprocals.
extern const float tnsQTable[5];
extern const float tnsQTableM[5];
extern const float tnsIQTable[5];
extern const float tnsIQTableM[5];

// TNS_MAX_BANDS of AAC-LC per sampling-frequency index (views on the AAC table module).
extern const uint8_t* const tnsMaxBandsLongLow;
extern const uint8_t* const tnsMaxBandsShortLow;

struct AACTnsFilter {
  int16_t startBand;
  int16_t topBand;
  int16_t length;  // numBands - startBand, counted down from the window's band count
  int16_t order;
  uint8_t direction;     // always 0
  uint8_t coefCompress;  // codes sent in resolution - coefCompress bits
  int8_t code[kAacTnsMaxOrder];
  float lpc[kAacTnsMaxOrder + 1];
  float parcor[kAacTnsMaxOrder + 1];
};

struct AACTnsWindow {
  uint8_t numFilters;  // n_filt, 0 or 1
  uint8_t resolution;  // coefficient resolution in bits
  uint8_t active;      // the last analysis found a prediction gain above the threshold
  float gain;          // prediction gain of the last analysis
  AACTnsFilter filter;
};

struct AACTnsInfo {
  int channel;
  AACTnsWindow window[kAacTnsWindows];
  int16_t maxOrderLong, maxOrderShort;
  int16_t maxBandLong, maxBandShort;              // TNS_MAX_BANDS
  int16_t encodeStartLong, encodeStartShort;      // bands at 3600 Hz / 3750 Hz
  int16_t analysisStartLong, analysisStartShort;  // bands at the sets' start frequencies
  int16_t analysisTopLong, analysisTopShort;      // bands at 16000 Hz
  // Band indices for the psychoacoustic model: scalefactor bands with the spreading model
  // (psyModelType 1), ERB bands (step 0.5) otherwise.
  int16_t psyStartLong, psyStartShort;  // at 380 Hz
  int16_t psyStopLong, psyStopShort;    // at 3600 Hz / 3750 Hz
  const AACTnsParams* longParams;
  const AACTnsParams* shortParams;
  float lagLong[kAacTnsMaxOrderLong + 1];
  float lagShort[kAacTnsMaxOrderShort + 1];
  // Start lines of the bands of one long block and of one short window.
  int16_t offsetLong[kAacMaxSfb + 1];
  int16_t offsetShort[kAacMaxSfb + 1];
  int16_t numBandsLong, numBandsShort;
  uint8_t present;  // some window of the frame carries a filter (tns_data_present)
  const AACTnsInfo* syncSource;  // second channel of a pair: the first channel's state
};

AACTnsInfo* CreateTNSInfo(int channel);  // zeroed state; null on failure
AACTnsInfo* CloseTNSInfo(AACTnsInfo* info);  // null accepted; returns null
// Set-up from the record's bitrate, channel count, sampleRate, frameLength and psyModelType.
// Returns 0, or 1 for a rate outside the twelve MPEG-4 rates.
int InitTNSInfo(const AACEncoderConfig* config, AACTnsInfo* info);

// Analysis of one long block (isLong) or short window `window` (the spectrum is only read): it holds
// the block's lines, short windows `lines` apart; bandOffsets the window's numBands + 1 start lines;
// scratch one window of floats (at least 1024 / 128).
void TNS_Analysis(AACTnsInfo* info, float* spectrum, int isLong, int numBands, int lines, int window,
                  const int16_t* bandOffsets, float* scratch);
// Filters the block or window in place when the analysis found it active; ORs into info->present.
void TNS_Encode(AACTnsInfo* info, float* spectrum, int isLong, int numBands, int lines, int window,
                const int16_t* bandOffsets, float* scratch);
// Both modes for one block kind: analyse 1 runs the analysis (as TNS_Analysis), 0 the filtering
// (as TNS_Encode). TNS_AnalysisShort works on window `window` (0..7), whose lines start at
// window x lines; bandOffsets are the window's own start lines.
void TNS_AnalysisLong(AACTnsInfo* info, float* spectrum, int numBands, const int16_t* bandOffsets, float* scratch,
                      int analyse);
void TNS_AnalysisShort(AACTnsInfo* info, float* spectrum, int numBands, int lines, int window,
                       const int16_t* bandOffsets, float* scratch, int analyse);
// B takes A's order, PARCOR coefficients and active flag of the window when both are active and
// their prediction gains differ by less than 3 % of B's gain.
void TNS_Sync(const AACTnsInfo* a, AACTnsInfo* b, int window);

// weighted[0 .. endLine - startLine) = spectrum / smoothed envelope over [startLine, endLine).
void CalcWeightedSpectrum(const float* spectrum, float* weighted, int startLine, int endLine);
// Lag-windowed autocorrelation (acf[0 .. order]) and Levinson-Durbin recursion: lpc[0 .. order]
// (lpc[0] = 1), parcor[1 .. order]. Returns the prediction gain r[0] / E (0 for a zero signal, -1
// when E reaches 0), also stored in acf[0].
float Levinson(const float* x, const float* lagWindow, int n, int order, float* lpc, float* parcor, float* acf);
// Quantises parcor[1 .. order] in place to the dequantised values, codes[0 .. order - 1] the codes.
// Returns 1 when every code magnitude is below 2^(resolution - 2) (coef_compress possible).
int QuantizeReflectionCoeffs(int order, int resolution, float* parcor, int8_t* codes);
// Step-up recursion; scratch is unused (kept for the interface), lpc[0 .. order].
void TNS_ParcorToLP(int order, const float* parcor, float* scratch, float* lpc);
// In place: y[n] = x[n] + sum lpc[m] x[n - m], upward (downward = 0) or downward. The history
// always starts at zero, so the state argument (kept for the interface) may be null.
void TNS_MAFilter(float* spectrum, int n, int downward, const float* lpc, float* state, int order);
// Zeroes parcor[order], parcor[order - 1], ... while |value| <= threshold; returns the index of the
// first one kept, or kAacTnsNoCoefficient.
int TruncateCoeffs(int order, float* parcor, float threshold);
// Truncates, quantises, converts and filters [start line, end line) of `spectrum` with the window's
// analysis result. Returns 1 when a filter was applied (the window's description is filled).
int TNS_OneAnalysisFilter(AACTnsWindow* window, float* spectrum, int startLine, int endLine, int maxOrder);

// tns_data_present of a channel's state (null: 0).
int TnsDataPresent(const void* tnsState);
