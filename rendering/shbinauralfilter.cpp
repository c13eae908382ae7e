// First-order ambisonics to binaural: the derivation of the filter table from the virtual-loudspeaker
// HRTFs, and the overlap-add convolution module.
#include "shbinauralfilter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

#include "allocation_note.h"
#include "processortables.h"
#include "stft.h"
#include "virtualloudspeakers.h"

namespace {

using Complex = std::complex<double>;

constexpr int kEars = 2;
constexpr int kCh = kShBinauralFilterChannels;
constexpr int kBins = kShBinauralFilterBins;
constexpr int kFft = 2 * kShBinauralFilterFrame;  // 1024
constexpr int kTaps = kShBinauralFilterFrame;     // every response ends before tap 512
constexpr int kTaperStart = 480;                  // half-cosine taper over taps 480..511
constexpr int kVs = kVirtualLoudspeakers;
constexpr double kMaxEqualisationGain = 2.0;
// Above this bin (2016 Hz) the filters match the HRTF magnitudes, not their complex values.
constexpr int kMagnitudeMatchBin = 43;
// Weight of the Z channel: the set's directions reach only +-47 degrees of elevation, so the
// decoder's Z coefficients are poorly determined and would otherwise come out hot.
constexpr double kZWeight = 0.35;
// Below this frequency the directional channels fade out towards DC: wavelengths many times the
// head's size give both ears the same pressure, whatever the set's lowest bins say.
constexpr double kLowFadeEnd_Hz = 420.0;
constexpr double kBinSpacing_Hz = 48000.0 / kFft;
// Common level: the omnidirectional channel passes low frequencies at about 0.8.
constexpr double kLevel = 1.1;
constexpr double kPi = 3.14159265358979323846;
// Sign of each channel's filter under the left-right mirror: Y is odd, W, Z and X are even.
constexpr double kMirrorSign[kCh] = {1.0, -1.0, 1.0, 1.0};

// In-place radix-2 FFT of kFft points (sign -1 forward, +1 inverse), unscaled.
void fft1024(std::vector<Complex>& x, int sign) {
  int const n = static_cast<int>(x.size());
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (int len = 2; len <= n; len <<= 1) {
    for (int i = 0; i < n; i += len) {
      for (int j = 0; j < len / 2; ++j) {
        Complex const w = std::polar(1.0, sign * 2.0 * kPi * j / len);
        Complex const a = x[i + j], b = x[i + j + len / 2] * w;
        x[i + j] = a + b;
        x[i + j + len / 2] = a - b;
      }
    }
  }
}

// Inverts the 4 x 4 matrix m in place (Gauss-Jordan with partial pivoting); false when singular.
bool invert4(double m[kCh][kCh]) {
  double inv[kCh][kCh] = {};
  for (int i = 0; i < kCh; ++i) inv[i][i] = 1.0;
  for (int col = 0; col < kCh; ++col) {
    int pivot = col;
    for (int r = col + 1; r < kCh; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    if (std::fabs(m[pivot][col]) < 1e-12) return false;
    for (int c = 0; c < kCh; ++c) {
      std::swap(m[col][c], m[pivot][c]);
      std::swap(inv[col][c], inv[pivot][c]);
    }
    double const p = m[col][col];
    for (int c = 0; c < kCh; ++c) {
      m[col][c] /= p;
      inv[col][c] /= p;
    }
    for (int r = 0; r < kCh; ++r) {
      if (r == col) continue;
      double const f = m[r][col];
      for (int c = 0; c < kCh; ++c) {
        m[r][c] -= f * m[col][c];
        inv[r][c] -= f * inv[col][c];
      }
    }
  }
  for (int r = 0; r < kCh; ++r) {
    for (int c = 0; c < kCh; ++c) m[r][c] = inv[r][c];
  }
  return true;
}

// The bulk delay of the set (samples): where the response of the loudspeaker nearest the front,
// both ears summed, peaks. The phase of the magnitude-matched bins runs on with it, so the high
// frequencies arrive with the low ones and a frontal source keeps the polarity of its HRTF.
template <class Hrtf>
int frontalDelay(Hrtf const& H, float const* azimuth_rad, float const* elevation_rad) {
  int front = 0;
  for (int v = 1; v < kVs; ++v) {
    if (std::cos(azimuth_rad[v]) * std::cos(elevation_rad[v]) >
        std::cos(azimuth_rad[front]) * std::cos(elevation_rad[front]))
      front = v;
  }
  std::vector<Complex> x(kFft);
  for (int k = 0; k < kBins; ++k) x[k] = H(0, front, k) + H(1, front, k);
  x[0] = x[0].real();
  x[kBins - 1] = x[kBins - 1].real();
  for (int k = kBins; k < kFft; ++k) x[k] = std::conj(x[kFft - k]);
  fft1024(x, +1);
  int peak = 0;
  for (int n = 1; n < kFft; ++n) {
    if (std::fabs(x[n].real()) > std::fabs(x[peak].real())) peak = n;
  }
  return peak;
}

// Raised cosine over taps 0 .. kTaps - 1.
double dcWindow(int n) {
  double const s = std::sin(kPi * (n + 0.5) / kTaps);
  return s * s;
}

struct FilterTable {
  std::vector<float> re;  // [2][4][513], empty when the HRTF set is missing
  std::vector<float> im;
  ShBinauralFilterDesign design{};
};

FilterTable computeTable() {
  FilterTable t;
  // The HRTF set: H[e][v][k].
  std::vector<float> hRe[kEars], hIm[kEars];
  std::vector<DSPSplitComplex> views[kEars];
  for (int e = 0; e < kEars; ++e) {
    hRe[e].assign(static_cast<size_t>(kVs) * kBins, 0.0f);
    hIm[e].assign(hRe[e].size(), 0.0f);
    views[e].resize(kVs);
    for (int v = 0; v < kVs; ++v) {
      views[e][v] = {hRe[e].data() + static_cast<size_t>(v) * kBins,
                     hIm[e].data() + static_cast<size_t>(v) * kBins};
    }
  }
  float azimuth_rad[kVs], elevation_rad[kVs];
  if (!ReadHrtfFilters(views[0].data(), views[1].data(), kBins, kVs, azimuth_rad, elevation_rad)) return t;
  auto H = [&](int e, int v, int k) {
    size_t const i = static_cast<size_t>(v) * kBins + k;
    return Complex(hRe[e][i], hIm[e][i]);
  };
  int const delay = frontalDelay(H, azimuth_rad, elevation_rad);

  // 1. First-order SN3D matrix of the loudspeaker directions and the mode-matching decoder.
  double Y[kVs][kCh];
  for (int v = 0; v < kVs; ++v) {
    double const az = azimuth_rad[v], el = elevation_rad[v];
    Y[v][0] = 1.0;
    Y[v][1] = std::sin(az) * std::cos(el);
    Y[v][2] = std::sin(el);
    Y[v][3] = std::cos(az) * std::cos(el);
  }
  double G[kCh][kCh] = {};
  for (int r = 0; r < kCh; ++r) {
    for (int c = 0; c < kCh; ++c) {
      for (int v = 0; v < kVs; ++v) G[r][c] += Y[v][r] * Y[v][c];
    }
  }
  if (!invert4(G)) return t;
  double D[kVs][kCh] = {};
  for (int v = 0; v < kVs; ++v) {
    for (int c = 0; c < kCh; ++c) {
      for (int i = 0; i < kCh; ++i) D[v][c] += Y[v][i] * G[i][c];
    }
  }
  std::vector<Complex> F(static_cast<size_t>(kEars) * kCh * kBins);
  auto at = [](int e, int c, int k) { return (static_cast<size_t>(e) * kCh + c) * kBins + k; };
  for (int e = 0; e < kEars; ++e) {
    for (int k = 0; k < kBins; ++k) {
      // Below the magnitude-matching bin the decoder fits the complex HRTFs; from it on it fits
      // their magnitudes with the phase that the previous bin's filters give at each direction,
      // advanced by one bin of the set's bulk delay.
      Complex target[kVs];
      for (int v = 0; v < kVs; ++v) {
        target[v] = H(e, v, k);
        if (k < kMagnitudeMatchBin) continue;
        Complex previous = 0.0;
        for (int c = 0; c < kCh; ++c) previous += F[at(e, c, k - 1)] * Y[v][c];
        target[v] = std::polar(std::abs(target[v]), std::arg(previous) - 2.0 * kPi * delay / kFft);
      }
      for (int c = 0; c < kCh; ++c) {
        Complex s = 0.0;
        for (int v = 0; v < kVs; ++v) s += D[v][c] * target[v];
        F[at(e, c, k)] = s;
      }
    }
  }
  for (int k = 0; k < kBins; ++k) {
    double const u = std::sin(0.5 * kPi * std::min(k * kBinSpacing_Hz / kLowFadeEnd_Hz, 1.0));
    double const weight[kCh] = {1.0, u * u, u * u * kZWeight, u * u};
    for (int e = 0; e < kEars; ++e) {
      for (int c = 0; c < kCh; ++c) F[at(e, c, k)] *= weight[c];
    }
  }

  // 2. Diffuse-field equalisation over the loudspeaker directions, limited.
  double maxGain = 0.0;
  for (int k = 0; k < kBins; ++k) {
    double target = 0.0, rendered = 0.0;
    for (int e = 0; e < kEars; ++e) {
      for (int v = 0; v < kVs; ++v) {
        target += std::norm(H(e, v, k));
        Complex r = 0.0;
        for (int c = 0; c < kCh; ++c) r += F[at(e, c, k)] * Y[v][c];
        rendered += std::norm(r);
      }
    }
    double const g = rendered > 0.0 ? std::min(std::sqrt(target / rendered), kMaxEqualisationGain) : 1.0;
    maxGain = std::max(maxGain, g);
    for (int e = 0; e < kEars; ++e) {
      for (int c = 0; c < kCh; ++c) F[at(e, c, k)] *= g * kLevel;
    }
  }

  // 3. Mirror the ears. Only the left filters are carried on; the right ones follow by sign.
  for (int c = 0; c < kCh; ++c) {
    for (int k = 0; k < kBins; ++k) F[at(0, c, k)] = 0.5 * (F[at(0, c, k)] + kMirrorSign[c] * F[at(1, c, k)]);
  }

  // 4. Impulse responses, common shift, taper, the sum put back, and back to the spectrum.
  std::vector<double> ir[kCh];
  double dc[kCh];
  std::vector<Complex> x(kFft);
  for (int c = 0; c < kCh; ++c) {
    dc[c] = F[at(0, c, 0)].real();
    for (int k = 0; k < kBins; ++k) x[k] = F[at(0, c, k)];
    x[0] = x[0].real();
    x[kBins - 1] = x[kBins - 1].real();
    for (int k = kBins; k < kFft; ++k) x[k] = std::conj(x[kFft - k]);
    fft1024(x, +1);
    ir[c].resize(kFft);
    for (int n = 0; n < kFft; ++n) ir[c][n] = x[n].real() / kFft;
  }
  int peak = 0;
  for (int n = 1; n < kFft; ++n) {
    if (std::fabs(ir[0][n] + ir[3][n]) > std::fabs(ir[0][peak] + ir[3][peak])) peak = n;
  }
  int const shift = kShBinauralFilterFrontalPeak - peak;
  double maxRemoved = 0.0;
  t.re.assign(kShBinauralFilterTableSize, 0.0f);
  t.im.assign(kShBinauralFilterTableSize, 0.0f);
  std::vector<double> shifted(kFft);
  for (int c = 0; c < kCh; ++c) {
    double before = 0.0, after = 0.0;
    for (int n = 0; n < kFft; ++n) {
      shifted[static_cast<size_t>(((n + shift) % kFft + kFft) % kFft)] = ir[c][n];
      before += ir[c][n] * ir[c][n];
    }
    for (int n = 0; n < kFft; ++n) {
      double w = 1.0;
      if (n >= kTaps) {
        w = 0.0;
      } else if (n >= kTaperStart) {
        w = 0.5 * (1.0 + std::cos(kPi * (n - kTaperStart + 1) / (kTaps - kTaperStart + 1)));
      }
      shifted[n] *= w;
      after += shifted[n] * shifted[n];
    }
    if (before > 0.0) maxRemoved = std::max(maxRemoved, (before - after) / before);
    // What the shift and the taper cut off (the start of the low-frequency ringing, mostly) took
    // its sum with it; a raised cosine over the kept taps gives bin 0 its derived value again.
    double sum = 0.0, windowSum = 0.0;
    for (int n = 0; n < kTaps; ++n) {
      sum += shifted[n];
      windowSum += dcWindow(n);
    }
    for (int n = 0; n < kFft; ++n) {
      if (n < kTaps) shifted[n] += (dc[c] - sum) * dcWindow(n) / windowSum;
      x[n] = shifted[n];
    }
    fft1024(x, -1);
    for (int k = 0; k < kBins; ++k) {
      float const re = static_cast<float>(x[k].real());
      float const im = static_cast<float>(x[k].imag());
      float const s = static_cast<float>(kMirrorSign[c]);
      t.re[at(0, c, k)] = re;
      t.im[at(0, c, k)] = im;
      t.re[at(1, c, k)] = s * re;
      t.im[at(1, c, k)] = s * im;
    }
  }
  t.design = {maxGain, shift, maxRemoved};
  return t;
}

FilterTable const& filterTable() {
  static FilterTable const table = computeTable();
  return table;
}

float* allocFloats(int count) {
  return static_cast<float*>(vrprocessor::NotedCalloc(static_cast<size_t>(count), sizeof(float)));
}

}  // namespace

float const* SH_TO_BINAURAL_FILTER_REAL() {
  FilterTable const& t = filterTable();
  return t.re.empty() ? nullptr : t.re.data();
}

float const* SH_TO_BINAURAL_FILTER_IMAG() {
  FilterTable const& t = filterTable();
  return t.im.empty() ? nullptr : t.im.data();
}

ShBinauralFilterDesign const& shBinauralFilterDesign() { return filterTable().design; }

void initShBinauralFFTFilterData(ShBinauralFFTFilterData** out, int order, int frameLength) {
  if (!out) return;
  *out = nullptr;
  if (order < 0 || order > 1 || frameLength != kShBinauralFilterFrame) return;
  float const* tableRe = SH_TO_BINAURAL_FILTER_REAL();
  float const* tableIm = SH_TO_BINAURAL_FILTER_IMAG();
  if (!tableRe || !tableIm) return;

  auto* d =
      static_cast<ShBinauralFFTFilterData*>(vrprocessor::NotedCalloc(1, sizeof(ShBinauralFFTFilterData)));
  if (!d) return;
  int const n = frameLength;
  int const bins = n + 1;
  d->numSh = (order + 1) * (order + 1);
  d->frameLength = n;
  bool ok = true;
  d->overlap = static_cast<float**>(vrprocessor::NotedCalloc(kEars, sizeof(float*)));
  ok = ok && d->overlap;
  for (int e = 0; ok && e < kEars; ++e) ok = (d->overlap[e] = allocFloats(n)) != nullptr;
  ok = ok && (d->timeBuffer = allocFloats(2 * n)) != nullptr;
  d->inputSpectra = static_cast<DSPSplitComplex*>(
      vrprocessor::NotedCalloc(static_cast<size_t>(d->numSh), sizeof(DSPSplitComplex)));
  ok = ok && d->inputSpectra;
  for (int c = 0; ok && c < d->numSh; ++c) {
    ok = (d->inputSpectra[c].real = allocFloats(bins)) && (d->inputSpectra[c].imag = allocFloats(bins));
  }
  ok = ok && (d->accumRe = allocFloats(bins)) && (d->accumIm = allocFloats(bins));
  ok = ok && (d->productRe = allocFloats(bins)) && (d->productIm = allocFloats(bins));
  d->filters = static_cast<DSPSplitComplex**>(vrprocessor::NotedCalloc(kEars, sizeof(DSPSplitComplex*)));
  ok = ok && d->filters;
  for (int e = 0; ok && e < kEars; ++e) {
    d->filters[e] = static_cast<DSPSplitComplex*>(
        vrprocessor::NotedCalloc(static_cast<size_t>(d->numSh), sizeof(DSPSplitComplex)));
    ok = d->filters[e] != nullptr;
    for (int c = 0; ok && c < d->numSh; ++c) {
      DSPSplitComplex& f = d->filters[e][c];
      ok = (f.real = allocFloats(bins)) && (f.imag = allocFloats(bins));
      if (ok) {
        size_t const start = (static_cast<size_t>(e) * kCh + c) * kBins;
        std::copy_n(tableRe + start, bins, f.real);
        std::copy_n(tableIm + start, bins, f.imag);
      }
    }
  }
  ok = ok && fftCreate(&d->fft, static_cast<size_t>(2 * n), 1, 4) == 0 && d->fft;
  if (!ok) {
    freeShBinauralFFTFilterData(d);
    return;
  }
  d->outputScale = d->fft->forwardScale * d->fft->inverseScale;
  *out = d;
}

void processShBinauralFFTFilter(ShBinauralFFTFilterData* data, float const* const* in, float* const* out) {
  int const n = data->frameLength;
  int const bins = n + 1;
  float* const time = data->timeBuffer;
  std::fill_n(time, 2 * n, 0.0f);
  for (int c = 0; c < data->numSh; ++c) {
    std::copy_n(in[c], n, time);
    fftExecuteReal(data->fft, time, data->inputSpectra[c].real, data->inputSpectra[c].imag);
  }
  for (int e = 0; e < kEars; ++e) {
    std::fill_n(data->accumRe, bins, 0.0f);
    std::fill_n(data->accumIm, bins, 0.0f);
    for (int c = 0; c < data->numSh; ++c) {
      DSPSplitComplex const& f = data->filters[e][c];
      DSPSplitComplex const& s = data->inputSpectra[c];
      vek_sigv_cpxmulvectors(f.real, f.imag, s.real, s.imag, data->productRe, data->productIm, bins, 0);
      for (int k = 0; k < bins; ++k) {
        data->accumRe[k] += data->productRe[k];
        data->accumIm[k] += data->productIm[k];
      }
    }
    ifftExecuteReal(data->fft, data->accumRe, data->accumIm, time);
    for (int k = 0; k < 2 * n; ++k) time[k] *= data->outputScale;
    float* const tail = data->overlap[e];
    float* const o = out[e];
    for (int k = 0; k < n; ++k) o[k] = time[k] + tail[k];
    std::copy_n(time + n, n, tail);
  }
}

ShBinauralFFTFilterData* freeShBinauralFFTFilterData(ShBinauralFFTFilterData* data) {
  if (!data) return nullptr;
  if (data->overlap) {
    for (int e = 0; e < kEars; ++e) std::free(data->overlap[e]);
    std::free(data->overlap);
  }
  std::free(data->timeBuffer);
  if (data->inputSpectra) {
    for (int c = 0; c < data->numSh; ++c) {
      std::free(data->inputSpectra[c].real);
      std::free(data->inputSpectra[c].imag);
    }
    std::free(data->inputSpectra);
  }
  std::free(data->accumRe);
  std::free(data->accumIm);
  std::free(data->productRe);
  std::free(data->productIm);
  if (data->filters) {
    for (int e = 0; e < kEars; ++e) {
      if (!data->filters[e]) continue;
      for (int c = 0; c < data->numSh; ++c) {
        std::free(data->filters[e][c].real);
        std::free(data->filters[e][c].imag);
      }
      std::free(data->filters[e]);
    }
    std::free(data->filters);
  }
  fftFree(data->fft);
  std::free(data);
  return nullptr;
}
