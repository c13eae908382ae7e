// The simulated eight-microphone capture device: response tables and overlap-add convolution.
#include "veksimulator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <vector>

// The yr1 microphone equaliser of the capture analysis, whose magnitude the responses divide out.
#include "allocation_note.h"
#include "fft.h"
#include "miceqiir.h"

// Unit directions to the eight corners of a cube, x front, y left, z up, with the four lower
// corners first. The row number is the microphone index j used for spectra, overlaps and response
// indices.
const float kVekSimulatorMicAxes[kVekSimulatorMics][3] = {
    {0.5774f, 0.5774f, -0.5774f},  {-0.5774f, 0.5774f, -0.5774f}, {-0.5774f, -0.5774f, -0.5774f},
    {0.5774f, -0.5774f, -0.5774f}, {0.5774f, 0.5774f, 0.5774f},   {-0.5774f, 0.5774f, 0.5774f},
    {-0.5774f, -0.5774f, 0.5774f}, {0.5774f, -0.5774f, 0.5774f}};

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSphereRadius_m = 0.08;
constexpr double kSpeedOfSound_mps = 343.0;
constexpr double kSampleRate_Hz = 48000.0;
// Sound reaches the near side of the sphere about 0.08 / 343 * 48000 = 11 samples before it would
// reach the centre, so this delay keeps that early part at positive times.
constexpr int kCentreDelay_samples = 100;  // the sphere's centre in the impulse response
constexpr int kFadeStart_samples = 448;    // raised-cosine fade over 448..511, zero from 512
constexpr int kKeep_samples = kVekSimulatorFrameSize;

// In-place radix-2 complex FFT of a power-of-two length, double precision. Forward is the
// unscaled e^(-j 2 pi k n / N) sum; the inverse uses e^(+j ...) and scales by 1/N.
void fftDouble(std::vector<Complex>& a, bool inverse) {
  size_t const n = a.size();
  // Bit-reversal reordering: j counts with its bits mirrored, for length 8 as 4, 2, 6, 1, 5, 3, 7.
  // The test i < j swaps each pair once; without it a second swap would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass merges pairs of half-length transforms, so len / 2 must already be complete when len
  // is processed.
  for (size_t len = 2; len <= n; len <<= 1) {
    double const angle = (inverse ? 2.0 : -2.0) * kPi / static_cast<double>(len);
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        Complex const w = std::polar(1.0, angle * static_cast<double>(k));
        Complex const u = a[start + k];
        Complex const v = a[start + k + len / 2] * w;
        a[start + k] = u + v;
        a[start + k + len / 2] = u - v;
      }
    }
  }
  if (inverse) {
    for (Complex& v : a) v /= static_cast<double>(n);
  }
}

// |B(e^jw)| / |A(e^jw)| of the yr1 microphone equaliser at bin k of a 1024-point transform.
double equaliserMagnitude(int k) {
  double const w = 2.0 * kPi * k / kVekSimulatorFftSize;
  Complex num(0.0, 0.0), den(0.0, 0.0);
  for (int m = 0; m <= micEqIIR_order; ++m) {
    Complex const e = std::polar(1.0, -w * m);
    num += static_cast<double>(micEqIIR_YR1_B[m]) * e;
    den += static_cast<double>(micEqIIR_YR1_A[m]) * e;
  }
  return std::abs(num) / std::abs(den);
}

// Per bin, the modal weights (2n + 1) (-i)^n i / (x^2 h_n'(x)) for n = 0 .. x + 20.
std::vector<std::vector<Complex>> modalWeights() {
  std::vector<std::vector<Complex>> weights(kVekSimulatorBins);
  Complex const i(0.0, 1.0);
  // Bin 0 is left with an empty list because x would be 0 there and the formulas divide by it;
  // ResponseTables supplies that bin itself.
  for (int k = 1; k < kVekSimulatorBins; ++k) {
    double const f = kSampleRate_Hz * k / kVekSimulatorFftSize;
    // x is the wave number times the sphere radius and sets the series length. Bin 1 has x of
    // about 0.07 and 21 terms, bin 512 about 35.2 and 56 terms.
    double const x = 2.0 * kPi * f * kSphereRadius_m / kSpeedOfSound_mps;
    int const terms = static_cast<int>(std::floor(x + 20.0)) + 1;
    // h_n of the first kind by upward recurrence, h_{n+1} = (2n + 1) / x h_n - h_{n-1}.
    std::vector<Complex> h(terms + 1);
    Complex const e = std::polar(1.0, x);
    h[0] = -i * e / x;
    h[1] = -e * (x + i) / (x * x);
    // Upward recurrence suits h_n because its magnitude grows with n once n exceeds x. At bin 1 it
    // reaches about 1e48 by n = 20, beyond the range of float, so this has to stay in double.
    for (int n = 1; n < terms; ++n) h[n + 1] = (2.0 * n + 1.0) / x * h[n] - h[n - 1];
    std::vector<Complex>& wk = weights[k];
    wk.resize(terms);
    Complex minusIPower(1.0, 0.0);  // (-i)^n
    for (int n = 0; n < terms; ++n) {
      // Uses h_0' = -h_1 and h_n' = h_{n-1} - (n + 1) / x h_n; the first form avoids reading
      // h[-1].
      Complex const derivative = n == 0 ? -h[1] : h[n - 1] - (n + 1.0) / x * h[n];
      wk[n] = (2.0 * n + 1.0) * minusIPower * i / (x * x * derivative);
      minusIPower *= Complex(0.0, -1.0);
    }
  }
  return weights;
}

// Pressure responses on a rigid sphere, where row r is for a source r degrees away from the
// microphone axis. Each row is summed as a series per bin, taken to the time domain to be
// shortened to one frame, and transformed back. One table serves all eight microphones because the
// response depends on that angle alone.
struct ResponseTables {
  float real[kVekSimulatorRows][kVekSimulatorBins];
  float imag[kVekSimulatorRows][kVekSimulatorBins];

  ResponseTables() {
    std::vector<std::vector<Complex>> const weights = modalWeights();
    std::vector<double> eqMagnitude(kVekSimulatorBins);
    for (int k = 0; k < kVekSimulatorBins; ++k) eqMagnitude[k] = equaliserMagnitude(k);
    // The Legendre values are shared by the bins of a row, so they must reach as far as the
    // longest series.
    size_t maxTerms = 0;
    for (auto const& w : weights) maxTerms = std::max(maxTerms, w.size());
    std::vector<double> legendre(maxTerms);
    std::vector<Complex> buffer(kVekSimulatorFftSize);

    for (int row = 0; row < kVekSimulatorRows; ++row) {
      double const t = std::cos(row * kPi / 180.0);
      // P_n(t) by (n + 1) P_{n+1} = (2n + 1) t P_n - n P_{n-1}.
      legendre[0] = 1.0;
      if (maxTerms > 1) legendre[1] = t;
      for (size_t n = 1; n + 1 < maxTerms; ++n)
        legendre[n + 1] = ((2.0 * n + 1.0) * t * legendre[n] - n * legendre[n - 1]) / (n + 1.0);

      for (int k = 0; k < kVekSimulatorBins; ++k) {
        // At zero frequency the sphere does not disturb the field, so the pressure is 1 at every
        // angle; this is also the limit of the series.
        Complex p(1.0, 0.0);
        if (k > 0) {
          p = Complex(0.0, 0.0);
          for (size_t n = 0; n < weights[k].size(); ++n) p += weights[k][n] * legendre[n];
        }
        double const delay = -2.0 * kPi * k * kCentreDelay_samples / kVekSimulatorFftSize;
        // The series uses the e^(-i w t) time convention and the FFT the opposite one, hence the
        // conjugate. Without it the response would run backwards in time.
        Complex h = std::conj(p) * std::polar(1.0, delay) / eqMagnitude[k];
        // A real signal has a real value at the Nyquist bin; bin 0 is real already.
        if (k == kVekSimulatorBins - 1) h = Complex(h.real(), 0.0);
        buffer[k] = h;
        // Mirrors bins 1..511 into 1023..513, so the inverse transform is real up to rounding.
        // Together with bins 0..512 this rewrites the whole buffer, and nothing is left from the
        // previous row.
        if (k > 0 && k < kVekSimulatorBins - 1) buffer[kVekSimulatorFftSize - k] = std::conj(h);
      }
      fftDouble(buffer, true);
      for (int n = 0; n < kVekSimulatorFftSize; ++n) {
        double v = buffer[n].real();
        if (n >= kKeep_samples) {
          v = 0.0;
        } else if (n >= kFadeStart_samples) {
          // The half-sample offset keeps the fade symmetric: the factor is about 0.9998 at sample
          // 448 and 0.0002 at 511.
          double const phase = (n - kFadeStart_samples + 0.5) / (kKeep_samples - kFadeStart_samples);
          v *= 0.5 * (1.0 + std::cos(kPi * phase));
        }
        buffer[n] = Complex(v, 0.0);
      }
      fftDouble(buffer, false);
      for (int k = 0; k < kVekSimulatorBins; ++k) {
        real[row][k] = static_cast<float>(buffer[k].real());
        imag[row][k] = static_cast<float>(buffer[k].imag());
      }
    }
  }
};

// The tables are built on the first call and shared by every simulator. initVekSimulatorData makes
// that call, so the cost does not fall into a processed frame.
ResponseTables const& sharedTables() {
  static ResponseTables const tables;
  return tables;
}

float* allocZeroed(int count) { return new (vrprocessor::noted) float[count](); }

}  // namespace

VekSimulatorTable const& VEK_SIMULATOR_FILTER_COEFFS_REAL() { return sharedTables().real; }
VekSimulatorTable const& VEK_SIMULATOR_FILTER_COEFFS_IMAG() { return sharedTables().imag; }

void findResponseIndices(int32_t* indices, float azimuth, float elevation) {
  if (!indices) return;
  // A NaN would survive to the conversion to int below, which is undefined for it.
  if (!std::isfinite(azimuth)) azimuth = 0.0f;
  if (!std::isfinite(elevation)) elevation = 0.0f;
  float const ux = std::cos(azimuth) * std::cos(elevation);
  float const uy = std::sin(azimuth) * std::cos(elevation);
  float const uz = std::sin(elevation);
  for (int j = 0; j < kVekSimulatorMics; ++j) {
    float const* axis = kVekSimulatorMicAxes[j];
    float dot = ux * axis[0] + uy * axis[1] + uz * axis[2];
    // The axes are rounded to slightly more than unit length, so a source exactly on one gives
    // about 1.0001, for which acos returns NaN.
    dot = std::min(1.0f, std::max(-1.0f, dot));
    // Rounds to the nearest degree. A source straight ahead gives 0.5774 for microphone 0, or 54.7
    // degrees and row 55, and -0.5774 for microphone 1, or 125.3 degrees and row 125.
    int row = static_cast<int>(std::acos(dot) * 180.0f / 3.1415927f + 0.5f);
    indices[j] = std::min(kVekSimulatorRows - 1, std::max(0, row));
  }
}

// Also cleans up a partly built record, whose unreached pointers are null. The responses are not
// freed because they point into the shared tables.
void freeVekSimulatorData(VekSimulatorData* sim) {
  if (!sim) return;
  for (int j = 0; j < kVekSimulatorMics; ++j) {
    delete[] sim->micSpectra[j].real;
    delete[] sim->micSpectra[j].imag;
    delete[] sim->overlap[j];
  }
  delete[] sim->inputSpectrum.real;
  delete[] sim->inputSpectrum.imag;
  delete[] sim->fftBuffer;
  fftFree(sim->fft);
  delete[] sim->responseIndices;
  delete sim;
}

void initVekSimulatorData(VekSimulatorData** out, int sourceCount, float const* azimuths,
                          float const* elevations, int frameSize) {
  if (!out) return;
  *out = nullptr;
  if (frameSize != kVekSimulatorFrameSize || sourceCount < 1 || !azimuths || !elevations) return;
  VekSimulatorData* sim = new (vrprocessor::noted) VekSimulatorData();
  if (!sim) return;
  sim->sourceCount = sourceCount;
  // Once ok is false the remaining allocations are skipped and their pointers stay null for the
  // cleanup.
  bool ok = true;
  for (int j = 0; j < kVekSimulatorMics; ++j) {
    ok = ok && (sim->micSpectra[j].real = allocZeroed(kVekSimulatorBins)) != nullptr;
    ok = ok && (sim->micSpectra[j].imag = allocZeroed(kVekSimulatorBins)) != nullptr;
    ok = ok && (sim->overlap[j] = allocZeroed(kVekSimulatorFrameSize)) != nullptr;
  }
  ok = ok && (sim->inputSpectrum.real = allocZeroed(kVekSimulatorBins)) != nullptr;
  ok = ok && (sim->inputSpectrum.imag = allocZeroed(kVekSimulatorBins)) != nullptr;
  ok = ok && (sim->fftBuffer = allocZeroed(kVekSimulatorFftSize)) != nullptr;
  ok = ok && fftCreate(&sim->fft, kVekSimulatorFftSize, 1, 4) == 0 && sim->fft;
  ok = ok &&
       (sim->responseIndices = new (vrprocessor::noted) int32_t[sourceCount][kVekSimulatorMics]()) != nullptr;
  if (!ok) {
    freeVekSimulatorData(sim);
    return;
  }
  // The transforms leave scaling to the caller, so both factors are combined here and applied once
  // per output sample.
  sim->outputScale = sim->fft->forwardScale * sim->fft->inverseScale;
  for (int i = 0; i < sourceCount; ++i) findResponseIndices(sim->responseIndices[i], azimuths[i], elevations[i]);
  VekSimulatorTable const& real = VEK_SIMULATOR_FILTER_COEFFS_REAL();
  VekSimulatorTable const& imag = VEK_SIMULATOR_FILTER_COEFFS_IMAG();
  for (int a = 0; a < kVekSimulatorRows; ++a) sim->responses[a] = {real[a], imag[a]};
  *out = sim;
}

void processVekSimulator(VekSimulatorData* sim, float const* const* inputs, float* const* microphones) {
  if (!sim || !inputs || !microphones) return;
  // Every pointer is checked before anything is written, so a rejected call leaves the outputs and
  // the overlap state untouched.
  for (int i = 0; i < sim->sourceCount; ++i)
    if (!inputs[i]) return;
  for (int j = 0; j < kVekSimulatorMics; ++j)
    if (!microphones[j]) return;

  for (int j = 0; j < kVekSimulatorMics; ++j) {
    std::fill_n(sim->micSpectra[j].real, kVekSimulatorBins, 0.0f);
    std::fill_n(sim->micSpectra[j].imag, kVekSimulatorBins, 0.0f);
  }
  float const* xr = sim->inputSpectrum.real;
  float const* xi = sim->inputSpectrum.imag;
  for (int i = 0; i < sim->sourceCount; ++i) {
    std::copy_n(inputs[i], kVekSimulatorFrameSize, sim->fftBuffer);
    // A 512-sample frame convolved with a 512-sample response has 1023 samples. Padding to 1024
    // gives them room; otherwise the end would wrap onto the start.
    std::fill_n(sim->fftBuffer + kVekSimulatorFrameSize, kVekSimulatorFftSize - kVekSimulatorFrameSize, 0.0f);
    fftExecuteReal(sim->fft, sim->fftBuffer, sim->inputSpectrum.real, sim->inputSpectrum.imag);
    for (int j = 0; j < kVekSimulatorMics; ++j) {
      // Contributions are summed as spectra, so 12 sources cost 12 forward transforms but still 8
      // inverse ones, one per microphone.
      VekSimulatorResponse const& h = sim->responses[sim->responseIndices[i][j]];
      float* mr = sim->micSpectra[j].real;
      float* mi = sim->micSpectra[j].imag;
      for (int k = 0; k < kVekSimulatorBins; ++k) {
        mr[k] += xr[k] * h.real[k] - xi[k] * h.imag[k];
        mi[k] += xr[k] * h.imag[k] + xi[k] * h.real[k];
      }
    }
  }
  for (int j = 0; j < kVekSimulatorMics; ++j) {
    sim->micSpectra[j].imag[kVekSimulatorBins - 1] = 0.0f;
    ifftExecuteReal(sim->fft, sim->micSpectra[j].real, sim->micSpectra[j].imag, sim->fftBuffer);
    float* out = microphones[j];
    float* overlap = sim->overlap[j];
    for (int n = 0; n < kVekSimulatorFrameSize; ++n)
      out[n] = (overlap[n] + sim->fftBuffer[n]) * sim->outputScale;
    // Saved after the output loop has used the previous tail, and kept unscaled because the next
    // frame applies outputScale to the sum. The tail is shorter than a frame, so one carried block
    // is enough.
    std::copy_n(sim->fftBuffer + kVekSimulatorFrameSize, kVekSimulatorFrameSize, overlap);
  }
}
