// Owning pointers, a seeded noise source and a double-precision reference convolution for the tests
// of the filter-bank binaural modules.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "binauralmodules.h"
#include "support/micarray/fft.h"
#include "support/noise.h"

namespace binauraltest {

template <typename T, T* (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using ConvPtr = std::unique_ptr<ConvToBinData, Deleter<ConvToBinData, freeConvToBinData>>;
using DecorrPtr = std::unique_ptr<DecorrData, Deleter<DecorrData, freeDecorrData>>;
using PanPtr = std::unique_ptr<PanData, Deleter<PanData, freePanData>>;
using AmbPtr = std::unique_ptr<AmbSynthData, Deleter<AmbSynthData, freeAmbSynthData>>;
using LowpassPtr =
    std::unique_ptr<DistanceLowpassFilterData, Deleter<DistanceLowpassFilterData, freeDistanceLowpassFilter>>;

inline ConvPtr MakeConv(int count, int fftSize, int hop) {
  ConvToBinData* r = nullptr;
  initConvToBinData(&r, count, fftSize, hop);
  return ConvPtr(r);
}
inline DecorrPtr MakeDecorr(int hop, int fftSize, int count, int mapFlag) {
  DecorrData* r = nullptr;
  initDecorrData(&r, hop, fftSize, count, mapFlag);
  return DecorrPtr(r);
}
inline PanPtr MakePan(int count, int fftSize, int bands, int normBands, int tableLength) {
  PanData* r = nullptr;
  initPanData(&r, count, fftSize, bands, normBands, tableLength);
  return PanPtr(r);
}
inline AmbPtr MakeAmb(int fftSize, int count) {
  AmbSynthData* r = nullptr;
  initAmbSynthData(&r, fftSize, count);
  return AmbPtr(r);
}
inline LowpassPtr MakeLowpass(int fftSize, int rate) {
  DistanceLowpassFilterData* r = nullptr;
  initDistanceLowpassFilter(&r, fftSize, rate);
  return LowpassPtr(r);
}

inline std::vector<float> Noise(std::size_t n, unsigned seed) { return testsupport::UniformNoise(n, seed); }

// Impulse response of a real filter from its n/2 + 1 bins (n a power of two), in double precision.
inline std::vector<double> ImpulseResponse(DSPSplitComplex const& s, int n) {
  std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
  for (int k = 0; k <= n / 2; ++k) {
    x[k] = {s.real[k], s.imag[k]};
    if (k > 0 && k < n / 2) x[n - k] = std::conj(x[k]);
  }
  micarray::Fft(x, +1);
  std::vector<double> h(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) h[i] = x[i].real() / n;
  return h;
}

// The n/2 + 1 bins of taps h (zero-padded to n, a power of two), written into s.
inline void StoreSpectrum(std::vector<double> const& h, int n, DSPSplitComplex const& s) {
  std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < h.size(); ++i) x[i] = h[i];
  micarray::Fft(x, -1);
  for (int k = 0; k <= n / 2; ++k) {
    s.real[k] = static_cast<float>(x[k].real());
    s.imag[k] = static_cast<float>(x[k].imag());
  }
}

// Linear convolution of x with h, the first x.size() samples.
inline std::vector<double> Convolve(std::vector<float> const& x, std::vector<double> const& h) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    double acc = 0.0;
    std::size_t const m = std::min(n + 1, h.size());
    for (std::size_t k = 0; k < m; ++k) acc += h[k] * x[n - k];
    y[n] = acc;
  }
  return y;
}

}  // namespace binauraltest
