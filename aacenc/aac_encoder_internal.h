// AAC encoder instance and the per-frame stages behind AACEncodeFrame: the Bark spreading
// psychoacoustic model, threshold adaptation and bit budget, scalefactor estimation, quantisation
// with rate control, and the raw_data_block / ADTS multiplexer (ISO/IEC 14496-3 subclause 4.4.2,
// 4.5.2; ISO/IEC 13818-7 adts_fixed_header and adts_variable_header).
//
// Conventions: per-band arrays are [group][band]; from the tools stage until quantisation a band's
// threshold is held as its inverse (1e-20 = none); inside the psychoacoustic model 1e20 marks a
// band without a threshold. Per-frame functions allocate nothing.
#pragma once

#include <cstdint>

#include "aac_bitstream.h"
#include "aac_block_switch.h"
#include "aac_filterbank.h"
#include "aac_huffman.h"
#include "aac_loudness.h"
#include "aac_records.h"
#include "aac_stereo.h"
#include "aac_tns.h"
#include "aacenc/aac_encoder.h"

// Calls f(group, band) for every coded band (below max_sfb) that is not special (13-15).
template <typename F>
void ForCodedBands(const AACChannelData* channel, F&& f) {
  for (int g = 0; g < channel->numWindowGroups; ++g) {
    for (int b = 0; b < channel->maxSfb; ++b) {
      if (!IsSpecialHCbBand(channel->codebook[g][b])) f(g, b);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Psychoacoustic model (Bark spreading model)

constexpr int kAacPsyLongBands = 51;
constexpr int kAacPsyShortBands = 15;

struct AACPsyConfig {
  float thrRatio;  // long set only; used for both block kinds
  int16_t numActiveBands;
  float riseLimit;
  float riseFloor;
  float thrQuiet[kAacMaxSfb];
  int16_t lowpassLine;
  float clipEnergy;
  float slopeDown[kAacMaxSfb];
  float slopeUp[kAacMaxSfb];
  float spreadDown[kAacMaxSfb];
  float spreadUp[kAacMaxSfb];
  float minSnr[kAacMaxSfb];
  float bark[kAacMaxSfb];
  int16_t numBands;
};

// Two-frame threshold memory of one channel: pre-echo control (by scalefactor band) and the
// loudness model (by ERB band).
struct AACMooreModel {
  float previous[kAacMaxErbBands];  // p1, last frame
  float older[kAacMaxErbBands];     // p2, the frame before
};

struct AACPsychInfo {
  float invFrameLength;
  float invShortLength;
  AACPsyWindowState window[kAacMaxElements];
  AACPsyConfig longConfig;
  AACPsyConfig shortConfig;
  AACMooreModel memory[kAacMaxChannels];
  AACMooreData moore;  // loudness model (psyModelType 0 and 2)
};

// bandwidthHz: the coded audio bandwidth. Returns null when allocation fails or the layout is empty.
// longBandLimit, shortBandLimit: the coded band counts of the two block kinds (loudness model).
AACPsychInfo* CreatePsychInfo(const AACSfbInfo* bands, const AACEncoderConfig* config, int longBandLimit,
                              int shortBandLimit);
AACPsychInfo* ClosePsychInfo(AACPsychInfo* info);  // null accepted; returns null
void psyMainInit(AACPsychInfo* info, const AACSfbInfo* bands, int sampleRate, int bitrate, int channels,
                 int bandwidth);
void initThrQuiet(AACPsyConfig* config, const AACSfbLayout* layout);

// Spreading on caller arrays: thr[b] = max(thr[b], thr[b-1] up[b]) upwards, then
// thr[b] = max(thr[b], thr[b+1] down[b]) downwards.
void PsychSpreadingThr2(float* values, const float* up, const float* down, int numBands);
// Full threshold of one window from the scaled SDFT band energies (in place of thr).
void PsychSpreadingThr(const AACPsyConfig* config, const AACPsyConfig* ratioConfig, const float* sdftEnergy,
                       float* thr, float* spreadEnergy, AACMooreModel* memory, int numBands, int isLong);

struct AACEncoder;
int AAC_PsychModel(AACEncoder* encoder);
void TfAnalysisSCE(AACEncoder* encoder, AACChannelData* channel, AACModBuffer* ring,
                   const AACPsyWindowState* window);
void TfAnalysisCPE(AACEncoder* encoder, AACChannelPair* pair, AACModBuffer* const* rings,
                   const AACPsyWindowState* window);
void ShortTf(const float* block, float* sdft, int N, const uint8_t* shapes, const AACFilterBankTables* tables);
void LongBlockThreshold(AACEncoder* encoder, AACChannelData* channel, AACMooreModel* memory);
void ShortBlockThreshold(AACEncoder* encoder, AACChannelData* channel, AACMooreModel* memory, int window);
void PsychSCE(AACEncoder* encoder, AACChannelData* channel, AACMooreModel* memory);
void PsychCPE(AACEncoder* encoder, AACChannelPair* pair, AACMooreModel* memory);

// ---------------------------------------------------------------------------------------------
// Scalefactor estimation and threshold smoothing

void PowSpectra(AACChannelData* channel);
void PowSpectraLines(float* lines, float* untransformed, int n);
void SmoothThresholds(AACChannelData* channel);
void SmoothThresholds2(AACChannelData* channel);
// energySelector 0: MDCT band energy, 1: SDFT band energy. msMask may be null.
void EstimateSfcAAC(AACChannelData* channel, const float (*formFactors)[kAacMaxSfb], int energySelector,
                    const uint8_t (*msMask)[kAacMaxSfb]);
void SfcAAC(AACChannelData* channel, int16_t (*minScalefactors)[kAacMaxSfb], int vbrMode);
int SfcLimit(AACChannelData* channel);
int TestQuantizerNoZeroOutput(int sf, float value);
int GetMinScf(float maxQuantised, float maxLine);
float AACEvalQuantPE(AACChannelData* channel);

// ---------------------------------------------------------------------------------------------
// Threshold adaptation and bit budget

// Bit-reservoir parameters of one block kind: the share saved (save) or spent (spend) runs linearly
// from its max to its min (save) or min to max (spend) between the two fill levels.
struct AACReservoirParams {
  float saveFillLow, saveFillHigh, saveMin, saveMax;
  float spendFillLow, spendFillHigh, spendMin, spendMax;
};

struct AACThresholdState {
  AACReservoirParams reservoirLong, reservoirShort;
  float peLow, peHigh;
  float peBias;
  uint8_t adjustMinSnr;
  int16_t startBandLong, startBandShort;
  float snrRedFloor, snrRatioStart, snrRatioEnd, snrRedSlope, snrRedBase;
  float grantedPePrev;
  int32_t usedBitsPrev;
  float peCorrection;
};

struct AACPeChannel {
  float pe, constPart, activeLines;
  float logEnergy[kAacMaxGroups][kAacMaxSfb];
  float lineEstimate[kAacMaxGroups][kAacMaxSfb];
  float bandPe[kAacMaxGroups][kAacMaxSfb];
  float bandConst[kAacMaxGroups][kAacMaxSfb];
  float bandActive[kAacMaxGroups][kAacMaxSfb];
};

struct AACPeData {
  float pe, constPart, activeLines;
  float offset;
  AACPeChannel channel[2];
};

// The bit-budget values of the instance.
struct AACBitBudget {
  int32_t maxBitsPerFrame;
  int32_t averageBytes;  // per frame
  int32_t reservoirSize;
  int32_t reservoirFullness;
  float reservoirFactor;
};

void AAC_ThresholdInit(AACThresholdState* state, int bitratePerChannel, float meanPe);
int AAC_ThresholdChange(AACEncoder* encoder, int budget);
void AAC_ThresholdUpdate(AACThresholdState* state, int bits);
void AdjustThresholdsAPI(AACThresholdState* state, AACChannelData* const* channels, int msFlag,
                         const uint8_t (*msMask)[kAacMaxSfb], int numChannels, float averageBits,
                         const AACBitBudget* budget, int sideBits, int energySelector, AACPeData* pe,
                         int psyModelType);
void AdjustThresholdsImpl(AACThresholdState* state, AACChannelData* const* channels, float (*thr)[kAacMaxGroups][kAacMaxSfb],
                          int msFlag, const uint8_t (*msMask)[kAacMaxSfb], int numChannels, float averageBits,
                          const AACBitBudget* budget, int sideBits, int energySelector, AACPeData* pe);
void calcPe(AACPeData* pe, AACChannelData* const* channels, const float (*thr)[kAacMaxGroups][kAacMaxSfb],
            int numChannels, int energySelector);

// ---------------------------------------------------------------------------------------------
// Quantisation and rate control

struct AACQuantTables {
  float pow43[256];  // |q|^(4/3)
  float gain[256];   // 0, then 2^((sf - 100) / 4)
};

struct AACNoiseItem {
  float value;    // noise over threshold
  int32_t index;  // group * 64 + band
};

constexpr int kAacMaxNoiseItems = 120;

// Per-channel work area of the quantiser.
struct AACQuantMapper {
  int count;
  AACNoiseItem item[kAacMaxNoiseItems];
  int16_t bandFloor[kAacMaxGroups][kAacMaxSfb];
  uint8_t frozen[kAacMaxGroups][kAacMaxSfb];
  int16_t trialQuant[kAacFrameLines];
  float trialDequant[kAacFrameLines];
};

// Guard statistics of the rate loops (for tests and diagnostics).
struct AACQuantStats {
  int32_t lastPasses;  // passes of the last element
  int32_t maxPasses;   // largest pass count seen
  int32_t extraPasses;  // passes added after the final count did not fit
};

constexpr int kAacMaxQuantPasses = 1024;
constexpr int kAacMaxQuantValue = 8191;

int32_t SetIndexValue(int group, int band);
int GetIndexValue(int32_t index, int* group);
void InitQuantMapper(AACQuantMapper* mapper);

float QuantAACLines(const float* in, int16_t* out, int n, int sf, float rounding);
void QuantizeAACBand(AACChannelData* channel, int group, int band, float rounding);
void QuantizeAACSpectra(AACChannelData* channel, float rounding);
void DeQuantAACLines(const AACQuantTables* tables, const int16_t* in, float* out, int n, int sf);
void DeQuantizeAACBand(AACChannelData* channel, int group, int band);
void DeQuantizeAACSpectra(AACChannelData* channel);
float AACNoiseLines(const float* a, const float* b, int n);
float AACNoiseBand(AACChannelData* channel, int group, int band);
void AACNoiseSpectra(AACChannelData* channel);
float ProcessAACSfbBand(AACChannelData* channel, int sf, int16_t* quantised, float* dequantised, int group,
                        int band, float rounding);
void AcceptAACSfbBand(AACChannelData* channel, const int16_t* quantised, const float* dequantised, int group,
                      int band);
int GetGlobalGain(const AACChannelData* channel);
int AmplifyScalefactors(AACChannelData* channel, int d);
int GainChangeFactor(AACChannelData* channel, int* flag, int* gain, int limit);
int AACMapNoiseValues(AACChannelData* channel, AACNoiseItem* items, int* anyAbove);
// The two scalefactor minimisations of PrepareAACQuant, on the chain of coded bands (below max_sfb,
// not special, scalefactor set, not quantised to zeros; group-major). Bit changes are estimated:
// scalefactor difference code lengths plus the band's PE model 0.7 x active lines x
// f(E - 0.375 (sf - 100)), its change truncated to hundredths.
// Single: a band (not the first of its group, with a following band) between neighbours p and n
// (the global gain before the chain's first band) tries d - 1, d - 2, ... above
// max(floor, min(p, n)), at or above max(p, n) - 60 and below its upper limit; candidates whose
// estimate plus the bits already spent is at most 9 are quantised, the lowest distortion below the
// band's best (100000 at first) wins, and each scan restarts after a change until a scan changes
// nothing. Multiple: clears the bands at or above max_sfb, then lowers runs of bands above a level
// (from the largest scalefactor down) to that level when the accepted estimates stay below 5, no
// band's distortion exceeds its allowed noise and the run's distortion falls. Both keep every
// quantised value within the escape range. Return the number of changes.
int MinimizeSingleDPCM(AACChannelData* channel, const AACHuffmanTables* tables);
int MinimizeMultipleDPCM(AACChannelData* channel, const AACHuffmanTables* tables);
int PrepareAACQuant(AACChannelData* channel, const AACHuffmanTables* tables, AACQuantMapper* mapper,
                    int* anyAbove, float rounding, int mapNoise, int minimiseDpcm, int keepGain);
int BitCountAACSpectra(AACChannelData* channel, const AACHuffmanTables* tables, int limit, int fullCount,
                       int final);
int DistortionQuant(AACEncoder* encoder, AACChannelData* const* channels, int numChannels, int msFlag,
                    const uint8_t (*msMask)[kAacMaxSfb], int budget, float bitsPerSample);
// Variable-rate loop: per band the coarsest scalefactor whose noise stays below the threshold, then
// uniform coarsening while the element exceeds budget. Returns the element's bits.
int QuantVBR(AACEncoder* encoder, AACChannelData* const* channels, int numChannels, int budget);
int FastQuant(AACEncoder* encoder, AACChannelData* first, AACChannelData* second, int numBands, int budget,
              int adjustGain, int gainLimit, float bitsPerSample, int dequantiseAfter);
int AAC_Quantize(AACEncoder* encoder, int budget);
// Makes the channel's coded scalefactors valid for a decoder: every value within
// [max(0, band floor), 255], |q| <= 8191 and coded differences within +-60; returns the channel bits.
int FinaliseAACChannel(AACChannelData* channel, const AACHuffmanTables* tables);

// ---------------------------------------------------------------------------------------------
// Multiplexer

int AAC_Bitmux(AACEncoder* encoder, uint8_t* out, int outSize, const uint8_t* dseBytes, int dseLength,
               int bufferCount, int write);
int WriteICS(AACChannelData* channel, const AACHuffmanTables* codebooks, AACBitStream* bs, int writeIcsInfo,
             int noSpectralData, int write);
int WriteICSInfo(const AACChannelData* channel, AACBitStream* bs, int write);
int WriteTNSData(AACBitStream* bs, const void* tns, int isLong, int write);
int WriteSCE(AACChannelData* channel, int tag, const AACHuffmanTables* codebooks, AACBitStream* bs,
             int noSpectralData, int write);
int WriteCPE(AACChannelPair* pair, int tag, const AACHuffmanTables* codebooks, AACBitStream* bs,
             int noSpectralData, int write);
int WriteDataStreamElement(AACBitStream* bs, int tag, int count, const uint8_t* bytes, int write);
int WriteFilElement(AACBitStream* bs, int count, const uint8_t* bytes, int write);
int WriteExtensionPayload(AACBitStream* bs, int count, int type);
int GetGroupBits(const int16_t* groupLengths, int groupCount);

// ---------------------------------------------------------------------------------------------
// Instance

struct AACEncoder {
  const AACEncoderConfig* config;
  AACFilterBankTables windows;
  AACHuffmanTables* huffman;
  AACSfbInfo sfbInfo;
  AACQuantTables* quantTables;
  AACModBuffer* ring[kAacMaxChannels];
  AACEncoderCore core;
  AACChannelData* channel[kAacMaxChannels];  // coded channels in element order
  AACNoiselessCounter counters[2];
  AACBitBudget budget;
  AACThresholdState threshold;
  AACPeData peData[kAacMaxElements];
  AACQuantMapper* mapper[2];
  AACQuantStats quantStats;
  AACPsychInfo* psych;
  AACWindowSwitchControl* windowSwitch;
  AACStereoPreProcess narrowing;
  AACDCT2Table* dct;  // noise substitution's DCT-II (only with tools bit 2)
  float totalPe;
  int rawBlockCounter;
  int pendingAdtsBytes;
  int muxElements;
  uint8_t muxElementType[kAacMaxElements];
  int16_t* inputScratch;  // one narrowed frame of interleaved PCM
};

AACEncoder* CreateAACEncoder(const AACEncoderConfig* config);
AACEncoder* CloseAACEncoder(AACEncoder* encoder);
int CreateAACEncoderCore(AACEncoder* encoder, const AACEncoderConfig* config);
void CloseAACEncoderCore(AACEncoderCore* core);
AACChannelElement* CreateChannelElement(int kind);
AACChannelElement* CloseChannelElement(AACChannelElement* element);
int CreateAACSceTools(AACChannelData* channel, const AACEncoderConfig* config, const AACDCT2Table* dct,
                      uint32_t tools);
// One coded channel of an element of elementType (0 SCE, 1 CPE, 3 LFE): binds it to the instance's
// configuration, quantiser tables and section costs and creates its tool states from the record's
// tools (TNS bit 0, never on an LFE; PNS bit 2, which needs encoder->dct). Returns 0, or 1 when a
// state cannot be made or set up (release the channel's states with CloseAACSceTools).
int SCECreate(AACEncoder* encoder, AACChannelData* channel, uint8_t elementType);
// Band offsets of one block: group g (of numGroups, lengths groupLen[g] windows) starts where group
// g - 1 ended, band b of the group spans groupLen[g] x bandWidth[b] lines, and the lines above the
// layout's last band in each window close the group. A long block is one group of one window.
// offsets[g][0 .. numSfb] are the start lines. Returns 0, or 1 when the groups do not cover the
// layout's windows exactly or the layout does not fit the frame (nothing written then).
int InitSfbParameters(const AACSfbLayout* layout, int frameLength, int numGroups, const int16_t* groupLen,
                      int16_t (*offsets)[kAacMaxSfb + 1]);
void CloseAACSceTools(AACChannelData* channel);
int CreateAACCpeTools(AACChannelPair* pair, uint32_t tools);
void CloseAACCpeTools(AACChannelPair* pair);
int AAC_Tools(AACEncoder* encoder);
