// Decorrelator channels rendered straight to two ears by uniformly partitioned FFT convolution.
#include "partitionedconvolution.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "binauralmodules.h"
#include "simdlanes.h"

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

constexpr int kLanes = DecorrBinauralData::kLanes;
static_assert(kLanes == kFloatLanes, "one block is one vector of lanes");
constexpr int kFilterFloats = DecorrBinauralData::kFilterFloats;
constexpr int kDelayFloats = DecorrBinauralData::kDelayFloats;

// Offsets of bin block b, partition p (filters) or slot p (delay line) in a channel's arrays.
int filterAt(int b, int p, int partitions) { return (b * partitions + p) * kFilterFloats; }
int delayAt(int b, int p, int partitions) { return (b * partitions + p) * kDelayFloats; }

// acc_ear += sum over p of x(slot - p) * f_ear(p), for both ears and `bins` bins of one channel: the
// delay line's spectra times the partitions' spectra, partition 0 (newest slot) first. Each
// product is rounded before its sum, so the sums are those of a multiply into a temporary and an
// add, term by term. One block of bins at a time; the accumulators stay in registers.
void multiplyAddPartitions(float const* __restrict delay, float const* __restrict filters, int parts, int slot,
                           int bins, float* __restrict lRe, float* __restrict lIm, float* __restrict rRe,
                           float* __restrict rIm) {
  int const fullBlocks = bins / kLanes;
  for (int b = 0; b < fullBlocks; ++b) {
    int const k = b * kLanes;
    FloatLanes aLRe = loadLanes(lRe + k), aLIm = loadLanes(lIm + k);
    FloatLanes aRRe = loadLanes(rRe + k), aRIm = loadLanes(rIm + k);
    float const* const f = filters + filterAt(b, 0, parts);
    float const* const d = delay + delayAt(b, 0, parts);
    for (int p = 0; p < parts; ++p) {
      int const at = slot - p < 0 ? slot - p + parts : slot - p;
      FloatLanes const xRe = loadLanes(d + at * kDelayFloats);
      FloatLanes const xIm = loadLanes(d + at * kDelayFloats + kLanes);
      float const* const fp = f + p * kFilterFloats;
      FloatLanes const fLRe = loadLanes(fp), fLIm = loadLanes(fp + kLanes);
      FloatLanes const fRRe = loadLanes(fp + 2 * kLanes), fRIm = loadLanes(fp + 3 * kLanes);
      aLRe = aLRe + (xRe * fLRe - xIm * fLIm);
      aLIm = aLIm + (xIm * fLRe + xRe * fLIm);
      aRRe = aRRe + (xRe * fRRe - xIm * fRIm);
      aRIm = aRIm + (xIm * fRRe + xRe * fRIm);
    }
    storeLanes(lRe + k, aLRe);
    storeLanes(lIm + k, aLIm);
    storeLanes(rRe + k, aRRe);
    storeLanes(rIm + k, aRIm);
  }
  for (int k = fullBlocks * kLanes; k < bins; ++k) {
    int const b = k / kLanes, lane = k % kLanes;
    float aLRe = lRe[k], aLIm = lIm[k], aRRe = rRe[k], aRIm = rIm[k];
    for (int p = 0; p < parts; ++p) {
      int const at = slot - p < 0 ? slot - p + parts : slot - p;
      float const* const x = delay + delayAt(b, at, parts) + lane;
      float const* const f = filters + filterAt(b, p, parts) + lane;
      float const xRe = x[0], xIm = x[kLanes];
      aLRe = aLRe + (xRe * f[0] - xIm * f[kLanes]);
      aLIm = aLIm + (xIm * f[0] + xRe * f[kLanes]);
      aRRe = aRRe + (xRe * f[2 * kLanes] - xIm * f[3 * kLanes]);
      aRIm = aRIm + (xIm * f[2 * kLanes] + xRe * f[3 * kLanes]);
    }
    lRe[k] = aLRe;
    lIm[k] = aLIm;
    rRe[k] = aRRe;
    rIm[k] = aRIm;
  }
}

// Stores a spectrum of `bins` bins (null: zeros) in slot `slot` of a channel's delay line.
void storeSlot(float* delay, float const* re, float const* im, int slot, int parts, int bins) {
  int const fullBlocks = bins / kLanes;
  for (int b = 0; b < fullBlocks; ++b) {
    float* const at = delay + delayAt(b, slot, parts);
    if (re) {
      std::copy_n(re + b * kLanes, kLanes, at);
      std::copy_n(im + b * kLanes, kLanes, at + kLanes);
    } else {
      std::fill_n(at, 2 * kLanes, 0.0f);
    }
  }
  for (int k = fullBlocks * kLanes; k < bins; ++k) {
    float* const at = delay + delayAt(fullBlocks, slot, parts) + k % kLanes;
    at[0] = re ? re[k] : 0.0f;
    at[kLanes] = im ? im[k] : 0.0f;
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
  if (!conv->fft || gainOf(conv->fft) != gainOf(shortFft.get())) {
    throw std::invalid_argument("initDecorrBinaural: the conversion's transform scales differently");
  }
  FftPtr longFft = makeFft(n);
  FftPtr combineFft = makeFft(2 * n);  // room for the n + 1 taps of a combined filter

  auto* r = new DecorrBinauralData{};
  *out = r;
  r->count = count;
  r->hop = hop;
  r->bins = bins;
  r->partitions = partitions;
  int const blocks = (bins + kLanes - 1) / kLanes;
  r->blocks = blocks;
  r->filters = newRows(count, blocks * partitions * kFilterFloats);
  r->lastTap = new float[2 * count]();
  r->delay = newRows(count, blocks * partitions * kDelayFloats);
  r->history = newRows(count, partitions * hop);
  r->spectrumRe = new float[bins]();
  r->spectrumIm = new float[bins]();
  for (int e = 0; e < 2; ++e) {
    r->accRe[e] = new float[bins]();
    r->accIm[e] = new float[bins]();
    r->overlap[e] = new float[hop]();
    r->direct[e] = new float[hop]();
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
      r->lastTap[2 * i + e] = combineGain * g[n];
      for (int p = 0; p < partitions; ++p) {
        std::fill_n(r->timeIn, 2 * hop, 0.0f);
        for (int t = 0; t < hop; ++t) r->timeIn[t] = combineGain * g[p * hop + t];
        fftExecuteReal(shortFft.get(), r->timeIn, r->spectrumRe, r->spectrumIm);
        for (int k = 0; k < bins; ++k) {
          float* const at = r->filters[i] + filterAt(k / kLanes, p, partitions) + k % kLanes;
          at[(2 * e) * kLanes] = r->spectrumRe[k];
          at[(2 * e + 1) * kLanes] = r->spectrumIm[k];
        }
      }
    }
  }
  std::fill_n(r->timeIn, 2 * hop, 0.0f);
  r->fft = shortFft.release();
}

bool decorrBinauralAccumulate(DecorrBinauralData* r, float const* const* in, float* accLeftRe, float* accLeftIm,
                              float* accRightRe, float* accRightIm) {
  int const hop = r->hop;
  int const bins = r->bins;
  int const parts = r->partitions;
  int const slot = r->newest;
  int const delayLength = r->blocks * parts * kDelayFloats;
  bool anyInput = false;
  std::fill_n(r->direct[0], hop, 0.0f);
  std::fill_n(r->direct[1], hop, 0.0f);
  for (int i = 0; i < r->count; ++i) {
    float* const delay = r->delay[i];
    // The slot holds the input of `parts` hops ago, which only the last taps still read.
    float* const old = r->history[i] + slot * hop;
    for (int e = 0; e < 2; ++e) {
      float const tap = r->lastTap[2 * i + e];
      float* __restrict const direct = r->direct[e];
      for (int j = 0; j < hop; ++j) direct[j] += tap * old[j];
    }
    std::copy_n(in[i], hop, old);
    if (allSamplesZero(in[i], hop)) {
      storeSlot(delay, nullptr, nullptr, slot, parts, bins);
      if (allSamplesZero(delay, delayLength)) continue;
    } else {
      std::copy_n(in[i], hop, r->timeIn);
      fftExecuteReal(r->fft, r->timeIn, r->spectrumRe, r->spectrumIm);
      storeSlot(delay, r->spectrumRe, r->spectrumIm, slot, parts, bins);
    }
    anyInput = true;
    multiplyAddPartitions(delay, r->filters[i], parts, slot, bins, accLeftRe, accLeftIm, accRightRe, accRightIm);
  }
  r->newest = (slot + 1) % parts;
  return anyInput;
}

void decorrBinauralAddDirect(DecorrBinauralData const* r, float* outLeft, float* outRight) {
  float* const ears[2] = {outLeft, outRight};
  for (int e = 0; e < 2; ++e) {
    float const* __restrict const direct = r->direct[e];
    float* __restrict const ear = ears[e];
    for (int j = 0; j < r->hop; ++j) ear[j] += direct[j];
  }
}

void decorrBinauralAdd(DecorrBinauralData* r, float const* const* in, float* outLeft, float* outRight) {
  int const hop = r->hop;
  int const bins = r->bins;
  float* const ears[2] = {outLeft, outRight};
  for (int e = 0; e < 2; ++e) {
    std::fill_n(r->accRe[e], bins, 0.0f);
    std::fill_n(r->accIm[e], bins, 0.0f);
  }
  bool const anyInput = decorrBinauralAccumulate(r, in, r->accRe[0], r->accIm[0], r->accRe[1], r->accIm[1]);
  decorrBinauralAddDirect(r, outLeft, outRight);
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
  freeRows(r->filters, r->count);
  delete[] r->lastTap;
  freeRows(r->delay, r->count);
  delete[] r->spectrumRe;
  delete[] r->spectrumIm;
  freeRows(r->history, r->count);
  for (int e = 0; e < 2; ++e) {
    delete[] r->accRe[e];
    delete[] r->accIm[e];
    delete[] r->overlap[e];
    delete[] r->direct[e];
  }
  delete[] r->timeIn;
  delete[] r->timeOut;
  fftFree(r->fft);
  delete r;
  return nullptr;
}
