// AAC encoder per-band stereo and noise tools: mid/side coding (M/S), intensity stereo (IS) and
// perceptual noise substitution (PNS), with the fast DCT-II the noise decision uses.
//
// Codebook 13 marks a noise band, 15 intensity in phase and 14 intensity out of phase (the values
// of ISO/IEC 14496-3); the scalefactor slot of such a band holds the noise energy or the intensity
// position. Thresholds handled here are the stored inverse thresholds of the channel record (1/thr),
// so a factor applied to a stored value divides the threshold. Per-frame functions allocate nothing.
#pragma once

#include <cstdint>

#include "aac_records.h"

constexpr int kAacMaxDct2 = 64;

// Factors of the recursive DCT-II (even/odd split): for every stage length n = maxSize, maxSize/2,
// .., 2 the n/2 values 1 / (2 cos(pi (2i + 1) / (2n))), stored from offset n/2 - 1.
struct AACDCT2Table {
  int maxSize;
  float factor[kAacMaxDct2];
};

// Prepares the factors for sizes up to maxSize (a power of two, 2..64). Returns 0, or 1 when
// maxSize is not such a power (the table is then unusable).
int InitDCT2(AACDCT2Table* table, int maxSize);
// Unnormalised DCT-II of n points (a power of two, 2 <= n <= table->maxSize), in place:
// X[k] = sum_i x[i] cos(pi (2i + 1) k / (2n)).
void DCT2(const AACDCT2Table* table, float* values, int n);

// ---------------------------------------------------------------------------------------------
// Mid/side coding

struct AACMSInfo {
  uint8_t force;         // every eligible band is coded M/S
  float decisionFactor;  // M/S when PE_M + PE_S < factor x (PE_L + PE_R)
  float sideFactor;      // side stored threshold = factor x the mid one
  uint8_t lowRate;       // bitsPerSample below 1.2
  uint8_t active;        // any band of the frame coded M/S
  int16_t bandLimitLong;
  int16_t bandLimitShort;
  int16_t splitLong;   // MsThresholdAdj's split between its two band ranges
  int16_t splitShort;
  float energyLeft;   // SDFT band energy totals of the frame (below the band limit)
  float energyRight;
  float balanceAdjust;   // smoothed imbalance of MsThresholdAdj (MsThrQuant)
  float balanceSpectra;  // smoothed imbalance of MS_Spectra
  float mid[kAacFrameLines];   // work lines of one band
  float side[kAacFrameLines];
};

AACMSInfo* CreateMSInfo();
AACMSInfo* CloseMSInfo(AACMSInfo* info);  // null accepted; returns null
void InitMSInfo(AACMSInfo* info, const AACEncoderConfig* config, int rateIndex);
bool IsSideChannel(const AACChannelPair* pair, int band, int group);
void MS_Spectra(AACChannelPair* pair, AACMSInfo* info);
// Mean over the M/S bands of [first, end) of max(E1, E2) / min(E1 + 1e-9, E2 + 1e-9) of the two
// SDFT band energies held in the pair's arrays; ratios[] gets each band's value (0 elsewhere).
float GetMSWeightRatio(const AACChannelPair* pair, int group, int first, int end, float* ratios);
void MsThrProc(AACChannelPair* pair, int group, int first, int end, const float* ratios, float mean);
void MsThresholdAdj(AACChannelPair* pair);
// The energy balance of MsThresholdAdj alone: with both SDFT energy totals of the frame non-zero,
// the smoothed imbalance g = 0.3 max/min + 0.7 g_prev raises the stored thresholds of the quieter
// channel's non-special bands by min(g, 10) (its inverse thresholds are divided by it).
void MsThrQuant(AACChannelPair* pair);

// ---------------------------------------------------------------------------------------------
// Intensity stereo

constexpr uint8_t kAacIsLeft = 1;          // left channel dominant
constexpr uint8_t kAacIsRight = 2;         // right channel dominant
constexpr uint8_t kAacIsOutOfPhase = 16;   // cross-spectrum phase above 2.108 rad
constexpr uint8_t kAacIsStrongPhase = 32;  // above 2.858 rad

struct AACISInfo {
  uint8_t active;
  uint8_t outOfPhase;  // out-of-phase coding enabled
  int16_t startLong;
  int16_t startShort;
  uint8_t flags[kAacMaxGroups][kAacMaxSfb];  // per window group and band
  float ratio[kAacMaxGroups][kAacMaxSfb];
  float crossRe[kAacMaxGroups][kAacMaxSfb];  // cross spectrum of the out-of-phase analysis
  float crossIm[kAacMaxGroups][kAacMaxSfb];
};

AACISInfo* CreateISInfo();
AACISInfo* CloseISInfo(AACISInfo* info);  // null accepted; returns null
void InitISInfo(AACISInfo* info, const AACStereoParams* params, int frameLength, int rateIndex);
// Per window group g (energies summed over the group's windows by the caller).
void GetISFlags(AACISInfo* info, int group, int band, float energyLeft, float energyRight);
// Cross spectrum of the complex SDFT lines [first, end) of both channels, added to the band's sums.
void GetISOutOfPhaseComponents(AACISInfo* info, int group, int band, const float* left, const float* right,
                               int first, int end);
void MakeISOutOfPhaseDecision(AACISInfo* info, int group, int band);
void IS_Spectra(AACChannelPair* pair, AACISInfo* info);

// Pair model values: mid/side SDFT band energies and M/S thresholds per window (with M/S or
// intensity on), then with intensity stereo the out-of-phase analysis and the flags per window
// group. Channel thresholds are read as the model left them (1e20 = none).
void PsychStereoPair(AACChannelPair* pair, const AACSfbLayout* layout, uint32_t tools);

// ---------------------------------------------------------------------------------------------
// Noise substitution

struct AACPNSInfo {
  uint8_t mode;  // 1: two band ranges, 0: one
  float exponentFloor;
  float flatness[2];  // flatness limits of the first and the second range
  float weightStart[4];
  int16_t lowCut;
  int16_t midCutLong;
  int16_t midCutShort;
  const AACDCT2Table* dct;
  float smoothedGain[kAacMaxSfb];
  uint8_t history[kAacMaxSfb];  // two bits: noise in the last frames
};

AACPNSInfo* CreatePNSInfo(const AACDCT2Table* dct);
AACPNSInfo* ClosePNSInfo(AACPNSInfo* info);  // null accepted; returns null
void InitPNSInfo(AACPNSInfo* info, const AACPnsParams* params, const AACSfbInfo* bands, int rateIndex);
void PNS_Spectra(AACChannelData* channel, AACPNSInfo* info);
void PNS_StereoPair(AACChannelPair* pair);
// Noise energy of a band of `width` lines and MDCT band energy `energy` (> 0): 2 log2(energy).
float PnsNoiseEnergy(int width, float energy);

extern const int16_t pnsSfbLowCutBorderLong[12];
extern const int16_t pnsSfbMidCutBorderLong[12];
extern const int16_t pnsSfbMidCutBorderShort[12];
