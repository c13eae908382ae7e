// Short-time Fourier transform: a 50 % overlapped, sine-windowed analysis with a real FFT and a
// windowed overlap-add synthesis, over several planar channels.
//
// One StftData serves either analysis or synthesis. Valid sizes: fftSize = 2 * hop, or fftSize
// 2048 with hop 960 (the 1920 windowed samples are padded with 128 zeros). Each spectrum has
// fftSize/2 + 1 bins. The forward FFT is unscaled and the inverse scaled by 1/fftSize; the window
// is applied once in analysis and once in synthesis, and sin^2 windows at 50 % overlap sum to 1,
// so a spectrum passed on unchanged gives the input delayed by exactly one hop.
//
// initSTFT allocates everything; stft and istft allocate nothing.
#pragma once

#include "buffers.h"
#include "fft.h"

struct StftData {
  float** input;     // [channels]: analysis reads hop samples from input[ch]; not owned
  float** history;   // [channels][hop]: previous input hop, or synthesis overlap tail
  float* window;     // [2 * hop]
  float* frame;      // [fftSize]
  FftHandle* fft;    // real FFT of fftSize points, kind 4
  int hop;
  int channels;
};

// Sets *out to a new object, or to null for an unsupported size pair, a channel count below 1 or a
// failed allocation. scaleWindow 1 (synthesis) multiplies the window by the FFT's
// forwardScale * inverseScale.
StftData* initSTFT(StftData** out, int fftSize, int hop, int channels, int scaleWindow);

// Copies `length` window values over the object's window when length == 2 * hop; otherwise (or
// with a null object or window) changes nothing.
void setSTFTWindow(StftData* s, float const* window, int length);

// Frees the object; null is accepted. Returns null.
StftData* freeSTFT(StftData* s);

// Analyses one hop of `channels` channels (at most the object's count) from s->input into
// out[0 .. channels-1]. A channel is bypassed (zero spectrum, history still advances) when
// bypassAll is set or channelEnable[ch] == 0.0; channelEnable may be null.
void stft(StftData* s, DSPSplitComplex* out, int channels, bool bypassAll,
          float const* channelEnable);

// Copies hop samples of input[channel] into history[channel] and zeroes the first `bins` values of
// out[channel].
void bypassChannel(int channel, int hop, StftData* s, int bins, DSPSplitComplex* out);

// Synthesises one hop per channel from in[ch] into out[ch][0 .. hop-1], overwriting. A channel
// whose spectrum and overlap tail are all zero gets silence without a transform.
void istft(StftData* s, DSPSplitComplex const* in, float* const* out, int channels);
// istft for a caller that knows which spectra are zero: live[ch] == 0 promises that in[ch] is all
// zero, and its bins are not scanned; live[ch] == kStftSilent promises besides that the channel's
// overlap tail is zero and out[ch] already holds silence, and the channel is passed over; null looks
// at every spectrum.
constexpr uint8_t kStftSilent = 2;
void istftLive(StftData* s, DSPSplitComplex const* in, float* const* out, int channels, uint8_t const* live);

// Four float lanes.
struct alignas(16) FVecT {
  float lane[4];
};

// out = a * b, or a * conj(b) when conjugate is 1, for `count` complex values. The outputs must
// not overlap the inputs (a and b may be the same arrays).
void vek_sigv_cpxmulvectors(float const* aRe, float const* aIm, float const* bRe, float const* bIm,
                            float* outRe, float* outIm, int count, int conjugate);
// The same on `count` four-lane vectors (4 * count complex values).
void vek_sigv_cpxmulvectors(FVecT const* aRe, FVecT const* aIm, FVecT const* bRe, FVecT const* bIm,
                            FVecT* outRe, FVecT* outIm, int count, int conjugate);

// Two ears' worth of sums of products: for p = 0 .. terms - 1 in turn, accLeft += a[p] * left[p]
// and accRight += a[p] * right[p], over `count` complex values. Every product is rounded before it
// is added (with vek_sigv_cpxmulvectors's formula), so the sums equal a multiply into a temporary
// followed by an add, term by term. The accumulators must not overlap the inputs.
void cpx_multiply_add_pairs(DSPSplitComplex const* a, DSPSplitComplex const* left, DSPSplitComplex const* right,
                            int terms, DSPSplitComplex const& accLeft, DSPSplitComplex const& accRight, int count);

// acc += a * conj(b).
inline void cpx_conj_multiply_add(float aRe, float aIm, float bRe, float bIm, float* accRe,
                                  float* accIm) {
  *accRe += aRe * bRe + aIm * bIm;
  *accIm += aIm * bRe - aRe * bIm;
}
