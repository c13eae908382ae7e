// AAC transform kernels shared by the AAC encoder's analysis filter bank and the AAC decoder's
// synthesis filter bank: an in-place radix-2 complex FFT, its 15 x 2^k grouping for the transforms
// of 960-sample frames, a real FFT built on it, the three twiddle
// stages of the shifted DFT from which the MDCT is derived, the spectrum interleaver, and the sine
// and Kaiser-Bessel-derived (KBD) windows of ISO/IEC 14496-3 subclause 4.6.11.3.2.
//
// Buffers hold interleaved complex values (re, im, re, im, ...). No function allocates except the
// one-time window construction behind aacKbdWindow/aacSineWindow (function-local statics, thread-safe).
// Every twiddle recurrence runs in double; samples are float.
#pragma once

#include <cmath>
#include <cstdint>

// The twiddles of FFT2's butterfly stages, as the floats FFT2 uses: visit(halfSpan, m, wr, wi)
// for each stage (half span 1, 2, 4, ..., n / 2) and each butterfly m < halfSpan of it, in that
// order. The step e^(sign j 2 pi / span) has cosine 1 - 2 sin^2(pi / span) and the sine of the
// previous stage's half angle; the recurrence runs in double. Anything that must match FFT2 to
// the bit (the decoder's table-driven kernel) takes its twiddles from here.
template <class Visit>
inline void FFT2Twiddles(int n, int sign, Visit visit) {
  constexpr double kTwiddlePi = 3.14159265358979323846;
  const double s = sign < 0 ? -1.0 : 1.0;
  double prevHalf = std::sin(s * kTwiddlePi);  // sin(sign pi): the first stage's step sine
  for (int span = 2; span <= n; span <<= 1) {
    const double half = std::sin(s * kTwiddlePi / span);
    const double wpr = -2.0 * half * half;
    const double wpi = prevHalf;
    prevHalf = half;
    const int halfSpan = span >> 1;
    double wr = 1.0, wi = 0.0;
    for (int m = 0; m < halfSpan; ++m) {
      visit(halfSpan, m, float(wr), float(wi));
      const double t = wr;
      wr += wr * wpr - wi * wpi;
      wi += wi * wpr + t * wpi;
    }
  }
}

// In-place complex FFT of n points (n a power of two, 1 <= n <= 65536), interleaved floats [2n].
// sign -1: forward, X[k] = sum_m x[m] e^(-j 2 pi m k / n); +1: inverse kernel e^(+j...).
// Unscaled: FFT2(-1) followed by FFT2(+1) returns n x input.
void FFT2(float* buffer, int n, int sign);

// In-place complex FFT of count = groups x points values (points a power of two) by decimation in
// time over `groups` interleaved sequences: sequence g (values g, g + groups, ...) is transformed by
// FFT2 into work, then X[k] = sum_g e^(sign j 2 pi g k / count) F_g[k mod points], accumulated in
// double. work holds [2 count] floats. groups 1 is FFT2 itself; unscaled like FFT2. groups above
// 16 leave the buffer as it is.
void FFTGroups(float* buffer, float* work, int groups, int points, int sign);
// FFTGroups with the twiddle step e^(sign j 2 pi / count) given as (cos_step, sin_step).
void FFTGroupsStep(float* buffer, float* work, int groups, int points, int sign, double cos_step,
                   double sin_step);

// In-place complex FFT of n points, unscaled like FFT2: n a power of two (FFT2), or n = 15 x 2^k
// with n <= 1024 (FFTGroups with 15 groups, work area on the stack), as the 1920- and 240-sample
// transforms of 960-sample frames need. Any other n leaves the buffer as it is.
void FFTMixed(float* buffer, int n, int sign);

// In-place FFT of n real points (n a power of two, n >= 4) through FFT2 of n/2 points, [n] floats.
// sign 1: runs FFT2(n/2, +1) and separates the half spectra; buffer[0] = DC term, buffer[1] = Nyquist
// term, then complex bins 1 .. n/2-1 of the e^(+j) kernel. Any other sign is the inverse of that.
// Scaling: RealFFT(+1) then RealFFT(-1) returns (n/2) x input (the 0.5 factors of the separation).
void RealFFT(float* buffer, int n, int sign);

// Shifted DFT: M real samples x[0..M-1] in, M/2 complex values out, in place ([M] floats). M/2 is
// any size FFTMixed takes (1024 and 128, 960 and 120 for the AAC blocks).
// With u = 1/M the output is S[k] = sum_n x[n] e^(-j 2 pi (n + M/4 + 1/2)(k + 1/2) / M), k < M/2,
// so 2 Re S[k] is the ISO/IEC 14496-3 MDCT of a windowed block of length M.
void SDFT(float* buffer, int M, double u);
// Its stages: z[m] *= e^(-j 2 pi u m), m < M/2.
void PreTwiddle(float* buffer, int M, double u);
// Separation of the even and odd half-length spectra with the rotation pi u (2k + 1).
void PostTwiddle1(float* buffer, int M, double u);
// z[k] *= e^(-j psi (2k + 1)), psi = pi u (M/4 + 0.5), k < M/2.
void PostTwiddle2(float* buffer, int M, double u);

// Interleaves n blocks of `count` complex values: destination complex k*n + m = source complex
// m*count + k (m < n, k < count). source [2*count*n], destination [2*count*n]; they must not overlap.
void OrderSpectra(const float* source, float* destination, int count, int n);

// Rising window halves of the full window lengths 2048/256 (n = 1024/128) and 1920/240 (n = 960/120).
// Sine: w[i] = sin(pi (i + 0.5) / (2n)). KBD: alpha 4 for n = 1024 and 960, alpha 6 for 128 and 120,
// computed once in double from the ISO/IEC 14496-3 definition and stored as float.
// Return null for any other n. The falling half is read backwards: w[n - 1 - i].
const float* aacSineWindow(int n);
const float* aacKbdWindow(int n);

// KBD rising half of length n with parameter alpha, in double (the definition behind aacKbdWindow):
// w[i] = sqrt(sum_{p<=i} W'(p) / sum_{p<=n} W'(p)), W'(p) = I0(pi alpha sqrt(1 - ((p - n/2)/(n/2))^2)).
void aacComputeKbdWindow(double* window, int n, double alpha);
