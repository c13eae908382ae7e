// AAC encoder records shared by every stage (element table, channel elements, channel records, the
// three-frame input ring, stereo narrowing) and the small helpers several stages call: band
// energies, perceptual entropy, short-block regrouping (ISO/IEC 14496-3 subclause 4.5.2.3.5, grouped
// spectral data order), sorting and the ERB frequency scale (Glasberg and Moore 1990).
//
// Conventions: window sequences 0 only-long, 1 long-start, 2 eight-short, 3 long-stop; window shapes
// 0 sine, 1 KBD; per-band arrays are [group][band]; thresholds are held as inverses (1e-20 = none).
// Records are plain data; per-frame helpers allocate nothing. CreateModBuffer allocates.
#pragma once

#include <cstdint>

#include "aacenc/aac_encoder_config.h"

constexpr int kAacMaxGroups = 8;      // window groups (and windows) of an eight-short block
constexpr int kAacMaxSfb = 52;        // per-window band slots (51 long bands at most)
constexpr int kAacNumHcb = 12;        // codebook slots 0..11 of the bit counts
constexpr int kAacFrameLines = 1024;  // spectrum store per channel
constexpr int16_t kAacUnsetScalefactor = 256;
constexpr int32_t kAacUnusableBits = 1000000;
constexpr float kAacNoThreshold = 1e20f;

enum AACWindowSequence : uint8_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

// One scalefactor-band layout of a block type.
struct AACSfbLayout {
  int16_t numSfb;
  const uint16_t* bandEnd;        // [numSfb] end line (exclusive) of each band, long or per window
  int16_t bandWidth[kAacMaxSfb];  // [numSfb]
  int16_t numWindows;
  int16_t numGroups;
  int16_t groupLen[kAacMaxGroups];
};

// Band layouts of the coding rate (built by AACSfbInfoInit).
struct AACSfbInfo {
  AACSfbLayout longLayout;
  AACSfbLayout shortLayout;
  AACSfbLayout* slot[4];  // per window sequence: long, long, short, long
};

// Side cost of a section of n bands (noiseless coding, InitNoiselessCounter).
struct AACNoiselessCounter {
  int16_t numEntries;
  int16_t sideBits[kAacMaxSfb];
};

struct AACChannelData {
  int16_t frameLength;
  int16_t numSfb;  // bands per window of the current block
  int16_t maxSfb;  // coded band limit
  uint8_t windowSequence;
  uint8_t windowShape;
  int16_t numWindowGroups;
  int16_t groupLen[kAacMaxGroups];
  int16_t sfbOffset[kAacMaxGroups][kAacMaxSfb + 1];  // start line of band b of group g (grouped order)
  // spectrum[0]: MDCT spectrum (|x|^0.75 from the threshold stage on), [1] the untransformed lines,
  // [2] the dequantised lines; [1024] each.
  float* spectrum[3];
  int16_t quantSpec[kAacFrameLines];
  uint8_t codebook[kAacMaxGroups][kAacMaxSfb];
  int16_t scalefactor[kAacMaxGroups][kAacMaxSfb];  // 256 = unset; IS position / noise energy for 14/15/13
  int16_t globalGain;
  int16_t sfbPeakIndex[kAacMaxGroups][kAacMaxSfb];  // line of the band's largest quantised magnitude
  uint8_t sfbFixed[kAacMaxGroups][kAacMaxSfb];      // 1: keep the band's counts
  int32_t sfbBits[kAacMaxGroups][kAacMaxSfb][kAacNumHcb];
  float sfbEnergy[kAacMaxGroups][kAacMaxSfb];
  float sfbInvThr[kAacMaxGroups][kAacMaxSfb];
  float sfbPe[kAacMaxGroups][kAacMaxSfb];
  int16_t sfbActiveLines[kAacMaxGroups][kAacMaxSfb];
  float pe;
  // Psychoacoustic results per window (long: row 0), regrouped per window group by the tools stage.
  float sfbSdftEnergy[kAacMaxGroups][kAacMaxSfb];    // band energy of the shifted-DFT power spectrum
  float sfbSpreadEnergy[kAacMaxGroups][kAacMaxSfb];  // spreaded energy
  float sfbMinSnr[kAacMaxGroups][kAacMaxSfb];        // minimum signal-to-noise ratio
  // Quantiser state per window group and band.
  float sfbNoise[kAacMaxGroups][kAacMaxSfb];        // sum of squared quantisation errors
  float sfbPeakValue[kAacMaxGroups][kAacMaxSfb];    // largest |x|^0.75 of the band
  int16_t sfbMinScalefactor[kAacMaxGroups][kAacMaxSfb];
  float formFactor[kAacMaxGroups][kAacMaxSfb];  // sum of sqrt|x| over the band's lines
  float bitShare;                               // share of the element budget (then the bit target)
  float peTotal;                                // pe + 40, the channel's weight in the frame
  float* sdft;                                  // shifted-DFT work buffer, [2 * frameLength]
  const AACEncoderConfig* config;
  const void* quantTables[2];              // the quantiser's tables
  const AACNoiselessCounter* counters[2];  // long and short section costs
  void* tnsState;
  void* pnsState;
};

struct AACChannelPair {
  AACChannelData channel[2];
  void* msState;
  void* isState;
  uint8_t commonWindow;
  uint8_t msMaskPresent;  // M/S flag: 0 none, 1 per band (msUsed), 2 all bands
  uint8_t msUsed[kAacMaxGroups][kAacMaxSfb];
  // Pair model results per window (long: row 0), regrouped per window group by the tools stage:
  // the M/S thresholds (inverted there like the channels' thresholds) and the mid [0] and side [1]
  // SDFT band energies.
  float msThr[kAacMaxGroups][kAacMaxSfb];
  float msEnergy[2][kAacMaxGroups][kAacMaxSfb];
};

struct AACChannelElement {
  uint8_t isCpe;
  uint8_t instanceTag;
  AACChannelData* single;  // SCE or LFE
  AACChannelPair* pair;    // CPE
};

struct AACEncoderCore {
  int16_t longLineLimit;
  int16_t shortLineLimit;
  uint8_t shortBandLimit;
  uint8_t longBandLimit;
  uint8_t numElements;
  uint8_t elementType[kAacMaxElements];
  AACChannelElement* element[kAacMaxElements];
  void* adaptState;  // threshold-adaptation state
};

// Three-frame input ring; order[0] names the newest slot.
struct AACModBuffer {
  int frameLength;
  int numFrames;
  float* data;  // [numFrames * frameLength]
  int order[3];
};

struct AACStereoPreProcess {
  int enabled;
  float a;
  float b;
};

struct AACSortItem {
  float key;
  int16_t value;
};

AACModBuffer* CreateModBuffer(int frameLength, int numFrames);  // numFrames must be 3; null on failure
AACModBuffer* CloseModBuffer(AACModBuffer* ring);               // frees; null accepted; returns null
void WriteModBuffer(AACModBuffer* ring, const float* frame);    // rotate, copy in (null: rotate only)
void WriteModBuffer2(AACModBuffer* ring, const int16_t* samples, int stride);
float* GetModBuffer(AACModBuffer* ring, int age);  // 0 newest .. 2 oldest (clamped)
void ReadModBuffer(AACModBuffer* ring, float* destination, int age);

void InitStereoPreProcessing(AACStereoPreProcess* state, int channels, float attenuationDb);
void ApplyStereoPreProcess(const AACStereoPreProcess* state, int16_t* interleavedPcm, int frameLength);

bool IsSpecialHCbBand(int codebook);
float GetEnergy(const float* values, int n);
int FindMaxCoef(const int16_t* values, int n);
float FindMaxFltCoef(const float* values, int n, int* index);
float bits2pe(float bits);
void InsertionSort(AACSortItem* items, int first, int end);
float PerceptualEntropyLines(const float* lines, int n, int* activeCount, float weight);
void SfbMDCTEnergy(AACChannelData* channel);
void SfbAllowedNoise(const AACChannelData* channel, float (*values)[kAacMaxSfb]);
// values: [8][kAacMaxSfb], rows per window in, rows per group out (in place).
void SfbMapShortThreshold(const AACChannelData* channel, float (*values)[kAacMaxSfb]);
// Reorders channel->spectrum[0] (eight windows of frameLength/8 lines) into grouped order and sets
// channel->sfbOffset; layout is the short-window layout. Long blocks get the plain long offsets.
void SortShortBlocks(AACChannelData* channel, const AACSfbLayout* layout);
float AACEvalPE(AACChannelData* channel, int useAlternative);

double erb2hz(double e);
int GetERBBandIndex(double frequency, double step);
int GetERBBandFrequencies(double* out, int n, double fmax);
