// First-order ambisonics to two ears: fixed per-channel, per-ear filters applied by FFT overlap-add.
//
// Input channels are W, Y, Z, X (ACN order, SN3D, see shencoding.h); ear 0 is the left ear, ear 1
// the right ear. Each ear signal is the sum over the channels of the channel convolved with that
// ear's filter for it:
//   out_e = sum_c h_e,c * in_c,   e = 0, 1,  c = 0 .. (order + 1)^2 - 1.
// Every filter's impulse response fits in 512 taps, so one transform of 2N = 1024 points per frame
// of N = 512 samples gives the exact linear convolution; the overlap tail of each ear carries into
// the next frame.
//
// The filters (SH_TO_BINAURAL_FILTER_REAL/_IMAG) are derived once, on first use, from the 36
// virtual-loudspeaker HRTFs of the built-in set (ReadHrtfFilters), so this renderer and the
// virtual-loudspeaker renderers share one head. The derivation, in double precision:
//   1. a mode-matching decoder D = Y (Y^T Y)^-1 over the 36 loudspeaker directions, Y being their
//      36 x 4 first-order SN3D matrix; F_e,c(k) = sum_v D[v][c] T_e,v(k), with T = H below bin 43
//      (2016 Hz) and, from bin 43 on,
//        T_e,v(k) = |H_e,v(k)| exp(j (arg sum_c F_e,c(k-1) Y_c(v) - 2 pi tau / 1024)):
//      a first-order decoder cannot follow the HRTF phase up there, so it matches the magnitudes
//      with a phase that runs on smoothly from the bin below, with the set's bulk delay tau (the
//      peak of the summed ears of the loudspeaker nearest the front, 40 samples). The high
//      frequencies thus arrive with the low ones, and a frontal source keeps the polarity of its
//      HRTF (held at a constant phase instead, they came out inverted, and an ambisonic and a
//      loudspeaker rendering of one source partly cancelled);
//   2. channel weights: Z times 0.35 (the set reaches only +-47 degrees of elevation, which leaves
//      Z poorly determined), and Y, Z, X times sin^2(pi/2 min(f / 420 Hz, 1)), fading them out
//      towards DC, where both ears receive the same pressure;
//   3. a diffuse-field equalisation: one real gain per bin on all eight filters,
//      g(k) = sqrt(sum_v,e |H_e,v(k)|^2 / sum_v,e |sum_c F_e,c(k) Y_c(v)|^2), at most 2 (6 dB), and 1
//      where the denominator is 0, times a common level of 1.1 (W passes DC at about 0.79);
//   4. left-right symmetry: F_L,c := (F_L,c + s_c F_R,c) / 2, F_R,c := s_c F_L,c with
//      s = (+1, -1, +1, +1), so a W-only field and a frontal source give identical ears;
//   5. one common circular shift of all eight impulse responses that puts the peak of the frontal
//      left-ear response (W + X) at sample kShBinauralFilterFrontalPeak, a half-cosine taper over
//      samples 480..511 and zeros from sample 512; what that cuts off (the start of the ringing of
//      the low fade, mostly) changes each response's sum, which a raised cosine over taps 0..511
//      puts back to the derived value of bin 0; then the transform back to 513 bins.
// Left ear: W is 0.79 at DC and largest (1.13) near 13.5 kHz, Y 0 at DC and largest (1.80) near
// 840 Hz, Z 0 at DC and largest (0.34) near 7.2 kHz, X 0 at DC and largest (0.76) near 17.9 kHz;
// the frontal response W + X peaks at +0.88, as the frontal HRTF does at +0.87.
// [1] M. A. Poletti, "Three-dimensional surround sound systems based on spherical harmonics",
//     J. Audio Eng. Soc. 53(11), 2005 (mode matching).
// [2] B. Bernschuetz et al., "Binaural reproduction of plane waves with reduced modal order",
//     Acta Acustica 100(5), 2014 (diffuse-field equalisation of low-order rendering).
// [3] C. Schoerkhuber, M. Zaunschirm, R. Hoeldrich, "Binaural rendering of Ambisonic signals via
//     magnitude least squares", DAGA 2018 (magnitude matching above a cut-on frequency).
//
// Usage:
//   ShBinauralFFTFilterData* f = nullptr;
//   initShBinauralFFTFilterData(&f, 1, 512);          // null on failure
//   per frame: processShBinauralFFTFilter(f, in, out);
//   f = freeShBinauralFFTFilterData(f);
// Init allocates (and computes the shared filter table on its first call); process allocates
// nothing. The table is computed in a thread-safe static and read-only afterwards; one record
// serves one thread.
#pragma once

#include <cstdint>

#include "buffers.h"
#include "fft.h"

// The built-in filters are made for frames of this many samples (transforms of twice as many).
constexpr int kShBinauralFilterFrame = 512;
// Bins of each filter spectrum: a real transform of 1024 points (46.875 Hz apart at 48000 Hz).
constexpr int kShBinauralFilterBins = kShBinauralFilterFrame + 1;  // 513
// First-order channels W, Y, Z, X.
constexpr int kShBinauralFilterChannels = 4;
// Values per table: [ear 2][SH channel 4][bin 513]; element (e, c, k) is e * 2052 + c * 513 + k.
constexpr int kShBinauralFilterTableSize = 2 * kShBinauralFilterChannels * kShBinauralFilterBins;
// Sample at which the frontal response (W + X, either ear) peaks: the bulk delay of the filters.
constexpr int kShBinauralFilterFrontalPeak = 50;

// The filter spectra, real and imaginary parts, [2][4][513] as above: unnormalised DFTs of 1024
// points of impulse responses whose taps 512..1023 are zero. Computed on first use; null when the
// built-in HRTF set cannot be read (then no record can be made).
float const* SH_TO_BINAURAL_FILTER_REAL();
float const* SH_TO_BINAURAL_FILTER_IMAG();

// Figures of the derivation above, for inspection: the largest diffuse-field equalisation gain, the
// common shift (samples, positive delays), and the largest share of one response's energy that the
// shift and the taper removed (0..1). Zeros when the table could not be computed.
struct ShBinauralFilterDesign {
  double maxEqualisationGain;
  int32_t shift_samples;
  double maxEnergyRemoved;
};
ShBinauralFilterDesign const& shBinauralFilterDesign();

struct ShBinauralFFTFilterData {
  int32_t numSh;                  // (order + 1)^2: 1 or 4
  int32_t frameLength;            // N = 512
  float** overlap;                // [2][N] overlap tail per ear, zero at start
  float* timeBuffer;              // [2N] transform input and output
  DSPSplitComplex* inputSpectra;  // [numSh] spectrum of each input channel, N + 1 bins
  float* accumRe;                 // [N + 1] ear accumulator, real part
  float* accumIm;                 // [N + 1] imaginary part
  float* productRe;               // [N + 1] one filter times one input spectrum, real part
  float* productIm;               // [N + 1] imaginary part
  DSPSplitComplex** filters;      // [2][numSh] filter spectra, N + 1 bins, copied from the table
  FftHandle* fft;                 // real transform of 2N points
  float outputScale;              // forwardScale * inverseScale of the handle (1.0)
};

// Sets *out to a record for `order` (0 or 1: channel W alone, or W, Y, Z, X) and `frameLength`
// samples, or to null: for order 2 or more or a negative order, for a frame length other than 512,
// when the filter table is missing, and when an allocation fails (nothing is leaked). `out` may be
// null (nothing happens).
void initShBinauralFFTFilterData(ShBinauralFFTFilterData** out, int order, int frameLength);

// One frame: in[numSh][N] -> out[2][N] (overwritten; left then right). The input is only read and
// may not alias the output. The caller passes tables of the record's sizes.
void processShBinauralFFTFilter(ShBinauralFFTFilterData* data, float const* const* in, float* const* out);

// Releases the record, its buffers and the FFT handle; null accepted. Returns null.
ShBinauralFFTFilterData* freeShBinauralFFTFilterData(ShBinauralFFTFilterData* data);
