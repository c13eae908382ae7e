// Direction analysis of phone-type microphone arrays: one frame of equalised microphone spectra
// (2048-point STFT, 1025 bins, 48000 Hz) in, per band (32 bands of the band-edge row
// AP_Tunings::subband_q_index) an azimuth and elevation (radians), a direct-to-total ratio and the
// band energy out (SpatialMetaData).
//
// The main pair (channels 0 and 1, spacing d) gives a per-band time difference of arrival by a
// weighted cross-correlation over sub-sample lags of lr_corr_resolution samples; an optional
// vertical pair (down_up_ref_mic and 3, spacing h) gives the elevation; a third microphone
// (channel 2) resolves the front/back ambiguity of the main pair. The ratio compares the peak
// coherence with the coherence a diffuse field gives for the main pair's spacing.
//
// Spectra arguments are indexed by analysis channel and hold at least 1025 bins each (700 for the
// correlation kernels, row[32] for the combined signal). Every work array is local and of fixed
// size; nothing allocates per frame. The free functions clamp the tuning values they index with
// (band-edge row, correlation bins, lag counts), so direct calls stay in bounds whatever the
// tuning; checkAnalysisMobileTunings tells a processor which values cannot be used.
#pragma once

#include <string>
#include <vector>

#include "../engine/buffers.h"
#include "../tuning/kubcapturedevice.h"
#include "../rendering/spatialmetadata.h"

struct FIO_GROUP;

constexpr int kMobileSpacBands = 32;
// A band whose delay is this value has no estimate in the frame.
constexpr int kMobileSpacNoDelay = 100;
// Lags of the main-pair search: index 40 is lag 0.
constexpr int kMobileSpacLagCentre = 40;
constexpr int kMobileSpacLags = 81;
// Largest maxshift_fb the front/back search serves (its wide-band array is on the stack).
constexpr int kMobileSpacMaxShiftFb = 128;
// Largest |offset| of the front/back search.
constexpr int kMobileSpacMaxFbOffset = 30;
// Size of the block initMobileSpacTraceData allocates.
constexpr int kMobileSpacTraceBytes = 31360;

// The four spectrum parts of a microphone pair: first microphone, then second.
struct SpacMicPair {
  float* re1;
  float* im1;
  float* re2;
  float* im2;
};

struct AnalysisDataMobile {
  AP_Tunings* tunings;        // owned copy; subband_q_index 17 for 960-sample frames
  void* traceData;            // always null (no operation attaches a trace block)
  float* diffuseCoherence;    // [32]: 1 in band 0, sin(a)/a with a = 2 pi fc(b) d / 340 above
  float* combinedEq;          // [bins], or null without deviceEqMicsBins
  unsigned char mainPairEnabled;
  unsigned char secondPairEnabled;
  unsigned char frontBackEnabled;
  int main0;
  int main1;
  int second0;
  int second1;
  int fb0;
  int fb1;
  int bins;                   // bin count the record was built for (length of combinedEq)
};

// Builds the record from a copy of *tunings for spectra of `bins` bins. *out (also returned) is
// null when tunings is null, bins < 1, the band-edge row is outside 0..17 (after the 960-frame
// override to 17), a non-empty deviceEqMicsBins is shorter than spac_max_num_inputs x bins or
// spac_max_num_inputs is below 1 with one, or an allocation fails.
AnalysisDataMobile* initAnalysisDataMobile(AnalysisDataMobile** out, AP_Tunings const* tunings, int bins,
                                           bool frame960);
// Frees the trace block, the tuning copy, both arrays and the record; null accepted. Returns null.
AnalysisDataMobile* freeAnalysisDataMobile(AnalysisDataMobile* state);

// Analyses one frame into out (32 entries at least; otherwise nothing is written). Bands without
// an estimate keep their direction and lose 0.025 of ratio.
void directionAnalysisMobileFreqDomain(AnalysisDataMobile* state, SpatialMetaData* out,
                                       DSPSplitComplex const* spectra);

// Delay estimation of one pair with spacing s (metres): delays[b] in lag steps for bands 3..29
// (kMobileSpacNoDelay or 0 for bands without an estimate: 100 when coherence is given, else 0),
// coherence[b] the normalised peak. Returns 81 - lo, lo the first lag index searched.
int spacDelayCorAnalysis(SpacMicPair const& pair, int delays[kMobileSpacBands], float* coherence,
                         AP_Tunings const* tunings, void* traceData, float s);

// Cross-correlation of Q = X1 conj(X2) over lags -negativeLags .. positiveLags: lag j adds
// sum Re(Q (cosTable + i sinTable)^j), the powers formed step by step, at index centre + j. Without
// band edges (or per-band arrays) bins lowBin .. highBin - 1 add to wideband only. With them the
// bins run from bandEdges[firstBand] to the larger of bandEdges[lastBand] and highBin; each bin adds
// to the array of the band holding it and, within [lowBin, highBin), to wideband (bins below
// bandEdges[firstBand] are never used). Bins are limited to the 700 of the correlation tables;
// the caller's arrays hold centre + max lag + 1 entries and are added to, not cleared.
void correlationWbPb(float const* re1, float const* im1, float const* re2, float const* im2, float const* sinTable,
                     float const* cosTable, int negativeLags, int positiveLags, float* wideband, float** perBand,
                     int centre, int lowBin, int highBin, int const* bandEdges, int firstBand, int lastBand);

// The reference signal of the front/back search into re/im (row[32] bins, at most 1024): a copy of
// channel frontback_ref_mic, or with use_comb_signal (reference 0 or 1) the delay-compensated mean
// of the main pair in the first num_bands_shifted bands (bins below row[0] then 0).
void spacGetCombinedSignal(DSPSplitComplex const* spectra, float* re, float* im, int const delays[kMobileSpacBands],
                           AP_Tunings const* tunings);

// Front/back decision per band (1 front, 0 back); adds +-alfafix to the delays of bands with an
// estimate.
void spacDetermineFrontBack(SpacMicPair const& pair, int delays[kMobileSpacBands], int frontBack[kMobileSpacBands],
                            void* traceData, AP_Tunings const* tunings);

// energies[b] = mean over channels of the band's bin energies (bands edges: bandEdges[b] ..
// bandEdges[b + 1] - 1).
void calculateBandEnergies(DSPSplitComplex const* spectra, int const* bandEdges, int channels, int bands,
                           float* energies);

// Turns the per-band estimates into directions and ratios in out.
void convertMobileSpacData(AnalysisDataMobile const* state, int const frontBack[kMobileSpacBands],
                           int const delays[kMobileSpacBands], int const delays2[kMobileSpacBands],
                           float const coherence[kMobileSpacBands], SpatialMetaData* out);

// 32 per-band lags to whole degrees for spacing s (metres): 200 without an estimate, else
// -180..180 (frontBack may be null: every band in front).
void traceAlfaOrElfa(int const delays[kMobileSpacBands], int const* frontBack, int angles[kMobileSpacBands], float s);

// Per-microphone equalisation of spectra[0 .. spac_max_num_inputs - 1] and the combined
// equalisation of the pair, in place, over `bins` bins (at most the record's). Nothing changes
// without deviceEqMicsBins.
void applyPerMicEQ(AnalysisDataMobile const* state, DSPSplitComplex* spectra, SpacMicPair const& pair, int bins);

// A zero-filled trace block of kMobileSpacTraceBytes into *out (null when the allocation fails).
void initMobileSpacTraceData(void** out);
void freeMobileSpacTraceData(void* block);

// Per band and lag hooks of the delay and front/back searches; they record nothing.
void traceFrequencyBandCorrelationEstimates(void* traceData, int band, int lag, float estimate);
void traceFrequencyBandCorrelationEstimatesFrontBack(void* traceData, int band, int lag, float estimate);
// Trace group of the record: declares no signal and returns 0.
int DirAnaMobileTraceGroup(FIO_GROUP* group);

// Checks the AP_Tunings values the analysis reads for a device with inputChannels input channels.
// False with every unusable value listed in *reason ("; "-separated); values the analysis serves
// in a reduced form (a main pair wider than the lag search) are added to *warnings. reason and
// warnings may be null.
bool checkAnalysisMobileTunings(AP_Tunings const* tunings, int inputChannels, std::string* reason,
                                std::vector<std::string>* warnings);
