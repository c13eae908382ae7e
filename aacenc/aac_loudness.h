// AAC encoder loudness model: an ERB-domain threshold model (Glasberg and Moore 1990 ERB scale,
// rounded-exponential filters with a level-dependent lower slope). From one window's power spectrum
// of the psychoacoustic shifted DFT it forms bands half an ERB wide, their excitation pattern and a
// masking level per ERB band, limits its rise against the two previous frames, spreads it back onto
// the spectral lines and sums it per scalefactor band, lowered for tonal bands.
//
// Conventions: powers are in the model's scaled domain ((re^2 + im^2) x 2^-18 long, x 2^-12 short);
// 1e20 marks a band without a threshold. InitPsychMooreData builds everything once per encoder;
// the per-window functions work on the data's arrays and allocate nothing.
#pragma once

#include <cstdint>

#include "aac_records.h"

constexpr int kAacMaxErbBands = 99;
constexpr int kAacRoexWeights = 18;
constexpr int kAacRoexReach = 8;

// One row per sampling-frequency index 0..11 (96000 .. 8000 Hz).
struct AACErbRateRow {
  float maxERB;         // highest ERB number of the rate's band table (about that of rate / 2)
  float limit;          // maxERB + 0.5
  int16_t twiceMaxErb;  // 2 maxERB
  int16_t numBands;     // 2 maxERB + 1
  int16_t refBand;      // reference band of the roex filter
};
extern const AACErbRateRow AAC_ERBSampleRateInfo[12];

// ERB bands on the bins of one FFT size (2048 long, 256 short).
struct AACErbBinMap {
  int16_t first[kAacMaxErbBands];
  int16_t last[kAacMaxErbBands];
  float wFirst[kAacMaxErbBands];  // share of the first bin that lies in the band
  float wLast[kAacMaxErbBands];   // share of the last bin
  int16_t numBands;               // bands in use up to the coded bands
  int16_t lineLimit;              // power-spectrum lines the model needs
  int16_t numBins;                // N / 2, the lines of the block kind
};

struct AACMooreData {
  int32_t sampleRate;
  const AACErbRateRow* row;
  int16_t numBands;  // K of the row
  float roex[kAacRoexWeights];
  uint8_t reach[kAacRoexReach];
  float centre[kAacMaxErbBands];
  float slope[kAacMaxErbBands];  // roex slope at each band centre
  float invBandwidth[kAacMaxErbBands + 1];  // band edges until initialisation ends
  AACErbBinMap map[2];                      // [0] long, [1] short
  float lineSpacingLong, lineSpacingShort;  // Hz per line
  // Work areas of one window.
  float power[kAacFrameLines];
  float lines[kAacFrameLines];
  float tonality[kAacMaxSfb];
};

struct AACMooreModel;

// Fills `data` for sampleRate with the band layouts and coded band counts of both block kinds.
// Returns 1, or 0 for a rate outside the twelve MPEG-4 rates or an empty layout.
int InitPsychMooreData(AACMooreData* data, const AACSfbInfo* bands, int longBandLimit, int shortBandLimit,
                       int sampleRate);
void ClosePsychMoreData(AACMooreData* data);  // clears the data; null accepted
AACMooreModel* CreatePsychMooreModel(const AACMooreData* data);  // zeroed memory; null on failure
int ClosePsychMooreModel(AACMooreModel* model);                  // null accepted; returns 0

// Band edges (numBands + 1, zero-filled) and centres (numBands) at ERB step 0.5.
void Init_ERBlev(AACMooreData* data);
// Bins of FFT size N (2048 or 256; 1920 or 240 for 960-sample frames) onto the ERB bands into map.
void Init_ERBlev2(const AACMooreData* data, AACErbBinMap* map, int N);
// Roex weights around the row's reference band, the slope at every band centre and the reach of
// the lowest eight bands.
void InitRoexFilter(AACMooreData* data);
// ERB band powers P[0 .. numBands) of a bin power spectrum (at least 1 each).
void erblev3(const float* power, const AACErbBinMap* map, int numBands, float* P);
// log10 of the excitation of bands 0 .. numBands - 1 from their powers P; work[3 numBands].
void newloud(const AACMooreData* data, const float* P, int numBands, float* logExcitation, float* work);

// Thresholds of window `window` into channel->sfbInvThr[window] (1e20: none): power holds the
// window's line powers, lines is overwritten; offset is the level offset (0.9 long, 1.2 short);
// tonality the per-band offsets (log10 units); layout the block kind's bands.
void LoudnessThreshold(const float* power, float* lines, const AACMooreData* data, AACMooreModel* memory,
                       AACChannelData* channel, float offset, float bitsPerSample, const float* tonality,
                       const AACSfbLayout* layout, int window, int isLong);

// Tonality offsets of one window: -5 min(m, 1), m = -log10(geometric / arithmetic mean of the
// band's line powers) / 6, for bands starting below 8000 Hz; 0 above and for bands of zero mean.
void LoudnessTonality(const float* sdft, const AACSfbLayout* layout, float lineSpacing, float* tonality);
