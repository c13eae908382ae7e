// Complex transforms of the decoder's IMDCT: IComp (a count-point transform as `groups`
// interleaved FFT2 transforms and their combination) and the radix-2 kernel behind it.
//
// The kernel computes exactly what FFT2 (aac_transform.h) computes, sample for sample: the same
// bit-reversal order, the same twiddle recurrence rounded to the same floats, the same butterfly
// arithmetic. It only keeps the twiddles and the order in tables built once, and works on split
// real and imaginary arrays so that a butterfly stage runs over contiguous lines.
#ifndef AACDEC_AACDEC_FFT_H_
#define AACDEC_AACDEC_FFT_H_

#include <cstdint>

// The largest kernel size (the 2048-sample IMDCT's quarter length).
constexpr int kFftMaxPoints = 512;

// Tables of one radix-2 kernel size (8 <= n <= 512, a power of two).
struct FftPlan {
  int n;
  uint16_t reverse[kFftMaxPoints];  // bit-reversed index of each position
  // Twiddle of butterfly m in the stage of half span h (h = 1, 2, 4, ...) at h - 1 + m: the
  // floats FFT2 with direction +1 uses.
  float wr[kFftMaxPoints];
  float wi[kFftMaxPoints];
};

// The plan of n = 64 or 512 points, built on first use (thread-safe; no heap); null otherwise.
const FftPlan* kub_fft_plan(int n);

// Inverse-kernel (e^(+j)) transform in place of plan->n points held as re[n], im[n] already in
// bit-reversed order (re[plan->reverse[k]] holds input k). Unscaled; equals FFT2(+1) exactly.
void kub_fft_split(const FftPlan* plan, float* re, float* im);

// Complex transform of count = groups x points interleaved values (data[2 count]) with the kernel
// e^(+j 2 pi m k / count), unscaled. Sequence g (values g, g + groups, ...) is transformed with
// FFT2 (direction 1) and the results are combined with the twiddle step cos_step + j sin_step =
// e^(j 2 pi / count), accumulated in double. work holds [2 count] floats; groups 1 transforms
// data in place and leaves work untouched. points a power of two, groups 1..16; other shapes
// leave data as it is. The result equals FFTGroups(data, work, groups, points, 1) exactly when
// the step is cos and sin of 2 pi / count in double.
void IComp(float* data, float* work, int count, int groups, int points, double cos_step,
           double sin_step);

#endif  // AACDEC_AACDEC_FFT_H_
