// Filter-bank binaural modules: rendering through 36 virtual loudspeakers to two ears.
//
//   PanData                    pans positioned sources in the STFT domain onto the virtual
//                              loudspeakers through a direction-to-gain grid, with a per-band power
//                              normalisation between amplitude (p = 1) and energy (p = 2) panning;
//   AmbSynthData               spreads each source's ambience onto the decorrelator channels with a
//                              cardioid weight;
//   DecorrData                 filters each decorrelator channel with its own long filter (uniformly
//                              partitioned FFT convolution) and adds it to one target channel,
//                              cross-fading a change of target over one hop;
//   ConvToBinData              convolves every virtual-loudspeaker signal with its left and right HRTF
//                              (FFT overlap-add) and sums them into two ear signals;
//   DistanceLowpassFilterData  attenuates distant sources with a per-distance, per-bin gain row.
//
// Conventions. Angles are RADIANS (float): azimuth counter-clockwise from the front (+pi/2 left),
// elevation up. N is a module's FFT size, H its hop, B = N/2 + 1 the bins of a real spectrum. Every
// spectrum is a DSPSplitComplex of B bins. The FFTs are the engine's real transforms (kind 4);
// every inverse output is multiplied by the handle's forwardScale * inverseScale, so a forward and
// inverse pair returns its input.
//
// Life cycle (the same for every module):
//   DecorrData* d = nullptr;
//   initDecorrData(&d, 512, 4096, 12, 1);       // throws on failure (below)
//   ReadDecorrFilters(d->filters, 2049, 12);    // the owner fills the filter tables
//   updateDecorrFilters(d);                     // and has them cut into partitions
//   decorrelateAndAdd(d, out, in);              // per hop; allocates nothing
//   d = freeDecorrData(d);                      // null accepted, returns null
// An init function checks its sizes first and throws std::invalid_argument (with *out set to null)
// for sizes it cannot serve. It then stores the zeroed record in *out at once and allocates with the
// throwing allocator: an exhausted heap or a negative count raises std::bad_alloc (or a subclass)
// and leaves in *out a partial record that the free function releases. Owners keep each record in
// an owning pointer whose deleter is the free function. The process functions do not check their
// arguments: the caller passes channel tables of the record's sizes. One record serves one thread.
#pragma once

#include <cstdint>

#include "buffers.h"
#include "fft.h"

// ---------------------------------------------------------------------------------------------
// Built-in constants.

constexpr int kPanBands = 32;
// Last bin of each panning band for N = 1024: band 0 covers bins 0 and 1, band b the bins after
// entry b - 1 up to and including entry b; the 32 bands cover bins 0 .. 512.
extern const int32_t PAN_BAND_LIMIT_BINS[kPanBands];

constexpr int kSynthNormBands = 15;
// Power-normalisation exponents of the lowest bands, shared with the parametric synthesis panning:
// gains g_k become g_k / (sum g_k^p)^q. Band 0 is nearly amplitude normalisation (p, q ~ 1), band 14
// nearly energy normalisation (p ~ 2, q ~ 0.5). q is the stored value, not 1 / p.
extern const float SYNTH_NORM_EXPONENTS[kSynthNormBands];
extern const float SYNTH_NORM_INVERSE_EXPONENTS[kSynthNormBands];

// Distance rows of the low-pass gain table; row d serves distances that round to d.
constexpr int kDistanceRows = 100;

// ---------------------------------------------------------------------------------------------
// Binaural conversion: count virtual loudspeakers -> two ears. Built for N = 2H: an HRTF of more
// than N - H + 1 taps wraps around.

struct ConvToBinData {
  DSPSplitComplex* hrtfLeft;   // [count] left-ear HRTF spectra, B bins; filled by the owner
  DSPSplitComplex* hrtfRight;  // [count] right-ear HRTF spectra, B bins; filled by the owner
  DSPSplitComplex accumLeft;   // left-ear accumulator, B bins
  DSPSplitComplex accumRight;  // right-ear accumulator, B bins
  DSPSplitComplex spectrum;    // spectrum of the current channel, B bins
  DSPSplitComplex product;     // spectrum times one HRTF, B bins; stays zero: the products are
                               // multiplied straight into the accumulators
  float* tailLeft;             // [H] overlap tail of the left ear, zero at start
  float* tailRight;            // [H] overlap tail of the right ear, zero at start
  FftHandle* fft;              // real transform of N points
  float* timeIn;               // [N] input block; only its first H samples are written
  float* timeOut;              // [N] inverse-transform output
  int32_t count;               // virtual loudspeakers
  int32_t hop;                 // H
};

// Record for `count` loudspeakers, FFT size N (`fftSize`) and hop H (`hop`). Throws
// std::invalid_argument unless H >= 1 and N = 2H, and when the FFT layer cannot serve N.
void initConvToBinData(ConvToBinData** out, int count, int fftSize, int hop);

// One hop: in[count][H] loudspeaker signals -> outLeft[H], outRight[H] (overwritten). The output
// is the overlap-add of the full convolutions, so it lags nothing: sample 0 of an impulse's response
// appears at the impulse's own sample. A silent loudspeaker signal costs no transform.
void convertToBinaural(ConvToBinData* record, float const* const* in, float* outLeft, float* outRight);

// The two halves of convertToBinaural, for an owner that adds further ear spectra of the same
// 2H-point transform (and the same scale factors) before the inverse: accumulateBinaural clears
// accumLeft and accumRight and adds every loudspeaker's HRTF products into them; finishBinaural
// inverse-transforms each accumulator once and overlap-adds it with that ear's tail into outLeft[H],
// outRight[H] (overwritten). Zero accumulators give the tails without a transform.
void accumulateBinaural(ConvToBinData* record, float const* const* in);
void finishBinaural(ConvToBinData* record, float* outLeft, float* outRight);
// accumulateBinaural for an owner that knows which loudspeaker signals are silent: live[k] == 0
// promises that in[k] is all zero, and it is passed over unread.
void accumulateBinauralLive(ConvToBinData* record, float const* const* in, uint8_t const* live);

ConvToBinData* freeConvToBinData(ConvToBinData* record);

// ---------------------------------------------------------------------------------------------
// Decorrelation: K decorrelator channels, each filtered with its own filter of up to N - H + 1 taps
// and added to out[target[i]].
//
// The first N - H + 1 taps of the filter are cut into P partitions of H taps, each transformed on
// 2H points; every hop's input spectrum (2H points, the hop zero-padded) is kept in a
// frequency-domain delay line of P slots, and one hop of output is the inverse transform of the sum
// of the P products, plus the second half of the previous hop's inverse transform. When N is a
// multiple of H, tap N - H lies exactly P = N / H - 1 hops back and is applied in the time domain
// to the input of P hops ago (so a tail ends exactly when the overlap-add's does); otherwise
// P = ceil((N - H + 1) / H). That is the linear convolution with those taps, which an N-point
// overlap-add of H-sample hops also gives; taps beyond N - H would wrap around there and are left
// out here. Per channel and hop: one forward and one inverse 2H-point transform and P complex
// multiply-adds of H + 1 bins.

struct DecorrData {
  int32_t* target;          // [K] output channel of each decorrelator channel
  int32_t* previousTarget;  // [K] output channel before the last change of target
  uint8_t* moveFlags;       // [K] 1: cross-fade from previousTarget to target in the next call
  float* fadeIn;            // [H] sin^2(i * pi / 2H): 0 at i = 0, just below 1 at H - 1
  float* fadeOut;           // [H] 1 - fadeIn
  DSPSplitComplex* filters; // [K] filter spectra, B bins; filled by the owner
  FftHandle* fft;           // real transform of N points (turns `filters` into partitions)
  float** tails;            // [K][N - H] overlap tail of each channel, zero at start: the first H
                            // samples hold the second half of the last inverse transform, the
                            // rest stays zero
  DSPSplitComplex spectrum; // work spectrum, B bins (unused per hop)
  DSPSplitComplex product;  // work product, B bins: its first H + 1 bins sum one hop's products
  float* timeIn;            // [N] input block; only its first H samples are written
  float* timeOut;           // [N] inverse-transform output
  int32_t count;            // K
  int32_t hop;              // H
  int32_t fftSize;          // N
  FftHandle* partitionFft;           // real transform of 2H points
  DSPSplitComplex* partitionFilters; // [K] P spectra of H + 1 bins, partition p at p (H + 1)
  DSPSplitComplex* delayLine;        // [K] P input spectra of H + 1 bins, slot s at s (H + 1)
  uint8_t* liveSlots;                // [K][P] 1 where a delay-line slot holds a non-silent hop
  float* lastTap;                    // [K] tap N - H of each filter when applied in the time domain
  float** history;                   // [K][P H] the input of the last P hops, slot s at s H
  int32_t* liveOrder;                // [2 P] work: delay-line slots, then partitions, of one hop's live pairs
  int32_t partitions;                // P
  int32_t newest;                    // delay-line slot of the current hop
  uint8_t filtersReady;              // partitionFilters made from filters
  uint8_t lastTapLate;               // 1: tap N - H applied in the time domain (N a multiple of H)
};

// Record for K channels (`count`), hop H and FFT size N. With mapFlag set, K = 8 targets
// 10, 8, 5, 3, 32, 30, 27, 25 and K = 12 targets 4, 7, 10, 13, 15, 17, 19, 21, 23, 24, 27, 30
// (virtual-loudspeaker indices); every other case targets 0 .. K - 1. previousTarget = target,
// no move flags. Throws std::invalid_argument unless H >= 1 and N >= 2H, and when the FFT layer
// cannot serve N or 2H.
void initDecorrData(DecorrData** out, int hop, int fftSize, int count, int mapFlag);

// Cuts the filled `filters` into the partition spectra (1 + P transforms per channel). Owners call
// it once they have filled or changed `filters`; decorrelateAndAdd calls it on its first hop when
// the owner has not. Allocates nothing.
void updateDecorrFilters(DecorrData* record);

// One hop: filters in[K][H] and ADDS the results onto out[target[i]][H] (never clears `out`). A
// channel whose move flag is set adds y * fadeIn to its target and y * fadeOut to its previous
// target. The module never changes target, previousTarget or moveFlags itself; indices must lie
// inside the caller's output table. A channel whose input and delay line are silent costs no
// transform.
void decorrelateAndAdd(DecorrData* record, float* const* out, float const* const* in);

DecorrData* freeDecorrData(DecorrData* record);

// ---------------------------------------------------------------------------------------------
// Panning onto the gain grid: 180 azimuth steps of 2 degrees by elevation steps of 5 degrees from
// -90; column c is azimuth index c mod 180 and elevation index c div 180.

// The power norms of a source depend only on its positive grid gains: a source whose gains are the
// same, bit for bit, as last frame's reuses its norms (up to kPanNormCacheGains gains).
constexpr int kPanNormCacheSlots = 16;
constexpr int kPanNormCacheGains = 8;
constexpr int kPanNormCacheFloats = 1 + kPanNormCacheGains + 15;

struct PanData {
  float** gainTable;           // [count][tableLength] gain of each loudspeaker per grid column; filled by the owner
  float* normExponent;         // [normBands] p per band; set by init, read only
  float* normInverseExponent;  // [normBands] q per band; set by init, read only
  int32_t* bandLimits;         // [bandCount] last bin of each band (PAN_BAND_LIMIT_BINS)
  float** gains;               // [count][bandCount] gains of the last source panned, for the loudspeakers of
                               // nonzero grid gain (work array)
  float* binGains;             // [fftSize / 2 + 8] one loudspeaker's band gains spread over the bins, then
                               // padding (work array)
  float* columnGains;          // [count] the grid gains of one source's column (work array)
  float* normCache;            // [kPanNormCacheSlots][kPanNormCacheFloats] work: per source slot (source index
                               // mod kPanNormCacheSlots) the count n of positive grid gains last met (-1: none
                               // kept), those n gains in loudspeaker order, then the normBands norms they give
  int32_t count;               // virtual loudspeakers
  int32_t fftSize;             // N
  int32_t bandCount;
  int32_t normBands;           // leading bands that get the power normalisation
  int32_t tableLength;         // columns per gainTable row
};

// Throws std::invalid_argument unless 1 <= bandCount <= 32, 0 <= normBands <= min(15, bandCount - 1)
// and 1 <= tableLength <= 6660. The virtual-loudspeaker renderer uses (36, 1024, 32, 15, 6660).
void initPanData(PanData** out, int count, int fftSize, int bandCount, int normBands, int tableLength);

// Overwrites out[count] (bins 0 .. N/2) with the nIn sources in[nIn] panned to their directions
// azimuth[nIn], elevation[nIn] (RADIANS) at sourceGain[nIn] (linear), times bandGain[bandCount]
// per band. A non-finite angle counts as 0; a direction whose grid column falls outside the table
// uses column 0. Only loudspeakers with a gain other than 0 (and not NaN) in band normBands
// receive anything, and only bins up to the last band's limit; a negative source or band gain
// negates what it pans.
void panSources(PanData* record, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out,
                float const* azimuth, float const* elevation, float const* sourceGain, float const* bandGain);

// panSources for an owner that keeps the outputs from call to call, so that only the outputs that
// held a source are cleared: on entry written[count] = 0 promises that out[k] is all zero (bins 0
// .. N/2); on return written[k] is 1 exactly where a source was panned to out[k], and every other
// output is all zero. The same outputs as panSources.
void panSourcesTracked(PanData* record, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out,
                       float const* azimuth, float const* elevation, float const* sourceGain,
                       float const* bandGain, uint8_t* written);

PanData* freePanData(PanData* record);

// ---------------------------------------------------------------------------------------------
// Ambient spreading onto `count` decorrelator channels.

struct AmbSynthData {
  float* x;         // [count] unit vector of each decorrelator channel's direction
  float* y;         // [count]
  float* z;         // [count]
  float* binGains;  // [fftSize / 2 + 8] the band gains spread over the bins, and padding (work array)
  int32_t count;    // decorrelator channels
  int32_t fftSize;  // N
};

void initAmbSynthData(AmbSynthData** out, int fftSize, int count);

// Channel j gets the direction of virtual loudspeaker decorr->target[j], looked up in
// azimuth[36], elevation[36] (RADIANS), for j < count (at most both records' counts). A target
// outside 0 .. 35 leaves that channel's direction unchanged.
void computeFixedAmbSynthData(AmbSynthData* record, DecorrData const* decorr, int count,
                              float const* azimuth, float const* elevation);

// Overwrites out[count] (bins 0 .. N/2) with the nIn sources in[nIn], each weighted per channel j
// by the cardioid w = ((s_i . d_j) / 2 + 1/2) * ambientGain[i] (s_i = (x[i], y[i], z[i]), the
// source's unit vector) and per band by bandGain[b]; band b covers the bins after
// bandLimits[b - 1] up to bandLimits[b] (band 0 from bin 0). Bins beyond N/2 are not touched.
void synthesizeAmbient(AmbSynthData* record, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out,
                       float const* x, float const* y, float const* z, float const* ambientGain,
                       float const* bandGain, int32_t const* bandLimits, int bandCount);

AmbSynthData* freeAmbSynthData(AmbSynthData* record);

// ---------------------------------------------------------------------------------------------
// Distance low-pass: row d attenuates bin j (f = j / N * fs Hz) by
// (1.3977390e-6 f^2 + 0.0017093407 f + 0.75293523) * max(d - 10, 0) / 1000 dB; rows 0 .. 10 are 1.

struct DistanceLowpassFilterData {
  float** rows;     // [100][B] linear gains
  int32_t fftSize;  // N
};

// Throws std::invalid_argument when N < 1.
void initDistanceLowpassFilter(DistanceLowpassFilterData** out, int fftSize, int sampleRate_Hz);

// In place on spectra[n]: channel i with flags[i] nonzero and distance[i] > 10 is multiplied bin by
// bin by row int(distance[i] + 0.5), with distance + 0.5 clamped to 0 .. 99 first. A NaN distance
// is not filtered; +inf uses row 99.
void applyDistanceLowpassFilter(DistanceLowpassFilterData* record, DSPSplitComplex* spectra,
                                float const* distance, uint8_t const* flags, int n);

DistanceLowpassFilterData* freeDistanceLowpassFilter(DistanceLowpassFilterData* record);
