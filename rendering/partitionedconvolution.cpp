// Decorrelator channels rendered straight to two ears by uniformly partitioned FFT convolution.
#include "partitionedconvolution.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "binauralmodules.h"

namespace {

float** newRows(int rows, int length) {
  float** r = new float*[rows]();
  try {
    for (int i = 0; i < rows; ++i) r[i] = new float[length]();
  } catch (...) {
    for (int i = 0; i < rows; ++i) delete[] r[i];
    delete[] r;
    throw;
  }
  return r;
}

void freeRows(float** rows, int count) {
  if (!rows) return;
  for (int i = 0; i < count; ++i) delete[] rows[i];
  delete[] rows;
}

// acc += a * b over n bins. Blocks of 8 bins with a fixed-length inner loop, which the compiler
// turns into vector instructions at the library's optimisation level; the rest one by one.
void multiplyAdd(float const* __restrict aRe, float const* __restrict aIm, float const* __restrict bRe,
                 float const* __restrict bIm, float* __restrict accRe, float* __restrict accIm, int n) {
  constexpr int kLanes = 8;
  int k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    float re[kLanes], im[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      re[l] = accRe[k + l] + aRe[k + l] * bRe[k + l] - aIm[k + l] * bIm[k + l];
      im[l] = accIm[k + l] + aRe[k + l] * bIm[k + l] + aIm[k + l] * bRe[k + l];
    }
    for (int l = 0; l < kLanes; ++l) {
      accRe[k + l] = re[l];
      accIm[k + l] = im[l];
    }
  }
  for (; k < n; ++k) {
    accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
    accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
  }
}

struct FftDeleter {
  void operator()(FftHandle* h) const { fftFree(h); }
};
using FftPtr = std::unique_ptr<FftHandle, FftDeleter>;

FftPtr makeFft(int size) {
  FftHandle* h = nullptr;
  if (fftCreate(&h, static_cast<std::size_t>(size), 1, 4) != 0) {
    throw std::invalid_argument("initDecorrBinaural: FFT size");
  }
  return FftPtr(h);
}

float gainOf(FftHandle const* h) { return h->forwardScale * h->inverseScale; }

}  // namespace

void initDecorrBinaural(DecorrBinauralData** out, DecorrData const* d, ConvToBinData const* conv) {
  if (!out) return;
  *out = nullptr;
  if (!d || !conv || d->hop < 1 || conv->hop != d->hop || d->fftSize < 2 * d->hop ||
      d->fftSize % d->hop != 0 || d->count < 1) {
    throw std::invalid_argument("initDecorrBinaural: sizes");
  }
  for (int i = 0; i < d->count; ++i) {
    if (d->target[i] < 0 || d->target[i] >= conv->count) throw std::invalid_argument("initDecorrBinaural: target");
  }
  int const hop = d->hop;
  int const n = d->fftSize;
  int const bins = hop + 1;
  int const partitions = n / hop;
  int const count = d->count;
  FftPtr shortFft = makeFft(2 * hop);
  FftPtr longFft = makeFft(n);
  FftPtr combineFft = makeFft(2 * n);  // room for the n + 1 taps of a combined filter

  auto* r = new DecorrBinauralData{};
  *out = r;
  r->count = count;
  r->hop = hop;
  r->bins = bins;
  r->partitions = partitions;
  r->filterRe = newRows(2 * count, partitions * bins);
  r->filterIm = newRows(2 * count, partitions * bins);
  r->lastTap = new float[2 * count]();
  r->delayRe = newRows(count, partitions * bins);
  r->delayIm = newRows(count, partitions * bins);
  r->history = newRows(count, partitions * hop);
  for (int e = 0; e < 2; ++e) {
    r->accRe[e] = new float[bins]();
    r->accIm[e] = new float[bins]();
    r->overlap[e] = new float[hop]();
  }
  r->timeIn = new float[2 * hop]();
  r->timeOut = new float[2 * hop]();

  // Combined impulse responses: the decorrelator's (n - hop + 1 taps) convolved with the target's
  // HRIR (hop + 1 taps) on 2n points, so no tap wraps.
  int const m = 2 * n;
  int const mBins = n + 1;
  std::vector<float> ir(static_cast<size_t>(n)), hrir(static_cast<size_t>(2 * hop)), pad(static_cast<size_t>(m));
  std::vector<float> decRe(mBins), decIm(mBins), earRe(mBins), earIm(mBins), g(static_cast<size_t>(m));
  float const longGain = gainOf(longFft.get());
  float const shortGain = gainOf(shortFft.get());
  float const combineGain = gainOf(combineFft.get());
  for (int i = 0; i < count; ++i) {
    ifftExecuteReal(longFft.get(), d->filters[i].real, d->filters[i].imag, ir.data());
    std::fill(pad.begin(), pad.end(), 0.0f);
    for (int t = 0; t <= n - hop; ++t) pad[t] = longGain * ir[t];
    fftExecuteReal(combineFft.get(), pad.data(), decRe.data(), decIm.data());
    for (int e = 0; e < 2; ++e) {
      DSPSplitComplex const& hrtf = e == 0 ? conv->hrtfLeft[d->target[i]] : conv->hrtfRight[d->target[i]];
      ifftExecuteReal(shortFft.get(), hrtf.real, hrtf.imag, hrir.data());
      std::fill(pad.begin(), pad.end(), 0.0f);
      for (int t = 0; t <= hop; ++t) pad[t] = shortGain * hrir[t];
      fftExecuteReal(combineFft.get(), pad.data(), earRe.data(), earIm.data());
      for (int k = 0; k < mBins; ++k) {
        float const re = decRe[k] * earRe[k] - decIm[k] * earIm[k];
        float const im = decRe[k] * earIm[k] + decIm[k] * earRe[k];
        earRe[k] = re;
        earIm[k] = im;
      }
      ifftExecuteReal(combineFft.get(), earRe.data(), earIm.data(), g.data());
      int const row = 2 * i + e;
      r->lastTap[row] = combineGain * g[n];
      for (int p = 0; p < partitions; ++p) {
        std::fill_n(r->timeIn, 2 * hop, 0.0f);
        for (int t = 0; t < hop; ++t) r->timeIn[t] = combineGain * g[p * hop + t];
        fftExecuteReal(shortFft.get(), r->timeIn, r->filterRe[row] + p * bins, r->filterIm[row] + p * bins);
      }
    }
  }
  std::fill_n(r->timeIn, 2 * hop, 0.0f);
  r->fft = shortFft.release();
}

void decorrBinauralAdd(DecorrBinauralData* r, float const* const* in, float* outLeft, float* outRight) {
  int const hop = r->hop;
  int const bins = r->bins;
  int const parts = r->partitions;
  int const slot = r->newest;
  float* const ears[2] = {outLeft, outRight};
  bool anyInput = false;
  for (int e = 0; e < 2; ++e) {
    std::fill_n(r->accRe[e], bins, 0.0f);
    std::fill_n(r->accIm[e], bins, 0.0f);
  }
  for (int i = 0; i < r->count; ++i) {
    float* const dRe = r->delayRe[i];
    float* const dIm = r->delayIm[i];
    // The slot holds the input of `parts` hops ago, which only the last taps still read.
    float* const old = r->history[i] + slot * hop;
    for (int e = 0; e < 2; ++e) {
      float const tap = r->lastTap[2 * i + e];
      for (int j = 0; j < hop; ++j) ears[e][j] += tap * old[j];
    }
    std::copy_n(in[i], hop, old);
    if (allSamplesZero(in[i], hop)) {
      std::fill_n(dRe + slot * bins, bins, 0.0f);
      std::fill_n(dIm + slot * bins, bins, 0.0f);
      if (allSamplesZero(dRe, parts * bins) && allSamplesZero(dIm, parts * bins)) continue;
    } else {
      std::copy_n(in[i], hop, r->timeIn);
      fftExecuteReal(r->fft, r->timeIn, dRe + slot * bins, dIm + slot * bins);
    }
    anyInput = true;
    for (int p = 0; p < parts; ++p) {
      int const at = ((slot - p + parts) % parts) * bins;
      for (int e = 0; e < 2; ++e) {
        int const row = 2 * i + e;
        multiplyAdd(dRe + at, dIm + at, r->filterRe[row] + p * bins, r->filterIm[row] + p * bins, r->accRe[e],
                    r->accIm[e], bins);
      }
    }
  }
  r->newest = (slot + 1) % parts;
  float const s = gainOf(r->fft);
  for (int e = 0; e < 2; ++e) {
    float* const overlap = r->overlap[e];
    if (!anyInput) {
      // Nothing in any delay line: only the overlap of the last hop remains.
      for (int j = 0; j < hop; ++j) ears[e][j] += overlap[j];
      std::fill_n(overlap, hop, 0.0f);
      continue;
    }
    ifftExecuteReal(r->fft, r->accRe[e], r->accIm[e], r->timeOut);
    for (int j = 0; j < hop; ++j) {
      ears[e][j] += s * r->timeOut[j] + overlap[j];
      overlap[j] = s * r->timeOut[hop + j];
    }
  }
}

DecorrBinauralData* freeDecorrBinaural(DecorrBinauralData* r) {
  if (!r) return nullptr;
  freeRows(r->filterRe, 2 * r->count);
  freeRows(r->filterIm, 2 * r->count);
  delete[] r->lastTap;
  freeRows(r->delayRe, r->count);
  freeRows(r->delayIm, r->count);
  freeRows(r->history, r->count);
  for (int e = 0; e < 2; ++e) {
    delete[] r->accRe[e];
    delete[] r->accIm[e];
    delete[] r->overlap[e];
  }
  delete[] r->timeIn;
  delete[] r->timeOut;
  fftFree(r->fft);
  delete r;
  return nullptr;
}
