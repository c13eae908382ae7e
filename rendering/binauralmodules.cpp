// Filter-bank binaural modules: panning, ambient spreading, decorrelation, binaural conversion and
// distance low-pass (see binauralmodules.h).
//
// The binaural conversion is a uniform overlap-add FFT convolution [1]: each hop of H new samples
// is zero-padded to N = 2H, multiplied in the frequency domain with the HRTF spectrum, transformed
// back, and the H samples beyond the hop are kept as a tail for the next hop. The decorrelation is
// a uniformly partitioned convolution [2]: the long filter is cut into partitions of H taps, each
// applied on 2H points to the input of as many hops ago as its index, through a delay line of
// input spectra, so one hop costs one short transform pair per channel instead of a long one.
//
// [1] A. V. Oppenheim, R. W. Schafer, "Discrete-Time Signal Processing", 3rd ed., sec. 8.7.3.
// [2] F. Wefers, "Partitioned convolution algorithms for real-time auralization", 2015, ch. 9.
#include "binauralmodules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "simdlanes.h"
#include "stft.h"

const int32_t PAN_BAND_LIMIT_BINS[kPanBands] = {1,  2,  3,  4,  5,  7,   9,   11,  13,  16,  19,
                                                22, 26, 31, 36, 42, 49,  56,  65,  75,  87,  100,
                                                115, 133, 152, 175, 201, 231, 264, 303, 347, 512};

const float SYNTH_NORM_EXPONENTS[kSynthNormBands] = {1.0045f, 1.0138f, 1.0277f, 1.0462f, 1.0683f,
                                                     1.1247f, 1.1936f, 1.2714f, 1.3535f, 1.4803f,
                                                     1.6669f, 1.8032f, 1.9070f, 1.9653f, 1.9874f};
const float SYNTH_NORM_INVERSE_EXPONENTS[kSynthNormBands] = {
    0.9956f, 0.9864f, 0.9730f, 0.9558f, 0.9360f, 0.8891f, 0.8378f, 0.7866f,
    0.7388f, 0.6756f, 0.5999f, 0.5546f, 0.5244f, 0.5088f, 0.5032f};

namespace {

constexpr int kDecorrMap8[8] = {10, 8, 5, 3, 32, 30, 27, 25};
constexpr int kDecorrMap12[12] = {4, 7, 10, 13, 15, 17, 19, 21, 23, 24, 27, 30};
constexpr int kMaxTableLength = 6660;
constexpr int kFixedDirections = 36;

// Zero-filled array of n elements; a negative n raises std::bad_array_new_length.
template <typename T>
T* allocArray(int n) {
  if (n < 0) throw std::bad_array_new_length();
  return new T[static_cast<std::size_t>(n)]();
}

// One zeroed spectrum of `bins` bins.
void allocSpectrum(DSPSplitComplex& s, int bins) {
  s.real = allocArray<float>(bins);
  s.imag = allocArray<float>(bins);
}

void freeSpectrum(DSPSplitComplex& s) {
  delete[] s.real;
  delete[] s.imag;
  s = DSPSplitComplex{nullptr, nullptr};
}

// `count` zeroed spectra. The table is filled with empty entries before the first spectrum is
// allocated, so a throw part-way leaves a table that freeSpectra releases.
DSPSplitComplex* allocSpectra(int count, int bins) {
  DSPSplitComplex* table = allocArray<DSPSplitComplex>(count);
  try {
    for (int i = 0; i < count; ++i) allocSpectrum(table[i], bins);
  } catch (...) {
    for (int i = 0; i < count; ++i) freeSpectrum(table[i]);
    delete[] table;
    throw;
  }
  return table;
}

void freeSpectra(DSPSplitComplex*& table, int count) {
  if (!table) return;
  for (int i = 0; i < count; ++i) freeSpectrum(table[i]);
  delete[] table;
  table = nullptr;
}

// `rows` zeroed rows of `length` floats, with the same partial-failure rule as allocSpectra.
float** allocRows(int rows, int length) {
  float** table = allocArray<float*>(rows);
  try {
    for (int i = 0; i < rows; ++i) table[i] = allocArray<float>(length);
  } catch (...) {
    for (int i = 0; i < rows; ++i) delete[] table[i];
    delete[] table;
    throw;
  }
  return table;
}

void freeRows(float**& table, int rows) {
  if (!table) return;
  for (int i = 0; i < rows; ++i) delete[] table[i];
  delete[] table;
  table = nullptr;
}

// A real FFT of n points on the platform default backend.
FftHandle* createRealFft(int n) {
  FftHandle* h = nullptr;
  if (fftCreate(&h, static_cast<std::size_t>(n), 1, 4) != 0 || !h) {
    throw std::invalid_argument("FFT size not supported");
  }
  return h;
}

// A zeroed record owning a real FFT of n points. The FFT is created first, so a size the FFT layer
// cannot serve is refused before anything is stored.
template <typename Record>
Record* newRecordWithFft(int n) {
  FftHandle* fft = createRealFft(n);
  Record* r = nullptr;
  try {
    r = new Record{};
  } catch (...) {
    fftFree(fft);
    throw;
  }
  r->fft = fft;
  return r;
}

// Sources spread per output bin in one pass.
constexpr int kAmbientGroup = 8;

// acc += (gain[l] * w[c]) * x[c][l] for c = 0 .. terms - 1 in turn, over bins 0 .. n - 1
// (kWeighted; otherwise acc += gain[l] * x[0][l], one term), eight bins at a time with the sums in
// registers and the rest one by one (every bin gets the same sum whatever the width). `gain` holds
// each bin's band gain, so that bands of a few bins run in the same vector loop as the wide ones.
// kFromZero: acc is taken as zero (and overwritten), the same sums as clearing it first. Inlined,
// so that the wide kernels below get their own version.
template <int kTerms, bool kWeighted, bool kFromZero>
__attribute__((always_inline)) inline void scaleAddBinGains(DSPSplitComplex const* x, float const* gain,
                                                            float const* w, int n, DSPSplitComplex const& acc) {
  // The pointers and weights in locals, and the sums' rows restrict, so that the stores into the
  // sums are not taken to change them.
  float const* xRow[2 * kTerms];
  float weight[kTerms];
  for (int c = 0; c < kTerms; ++c) {
    xRow[2 * c] = x[c].real;
    xRow[2 * c + 1] = x[c].imag;
    weight[c] = kWeighted ? w[c] : 1.0f;
  }
  float* __restrict const accRe = acc.real;
  float* __restrict const accIm = acc.imag;
  int l = 0;
  for (; l + kWideFloatLanes <= n; l += kWideFloatLanes) {
    WideFloatLanes re = {}, im = {}, bandGain;
    if (!kFromZero) {
      loadWideLanes(re, accRe + l);
      loadWideLanes(im, accIm + l);
    }
    loadWideLanes(bandGain, gain + l);
    for (int c = 0; c < kTerms; ++c) {
      WideFloatLanes xRe, xIm;
      loadWideLanes(xRe, xRow[2 * c] + l);
      loadWideLanes(xIm, xRow[2 * c + 1] + l);
      WideFloatLanes const g = kWeighted ? bandGain * weight[c] : bandGain;
      re = re + g * xRe;
      im = im + g * xIm;
    }
    storeWideLanes(accRe + l, re);
    storeWideLanes(accIm + l, im);
  }
  for (; l < n; ++l) {
    float re = kFromZero ? 0.0f : accRe[l], im = kFromZero ? 0.0f : accIm[l];
    for (int c = 0; c < kTerms; ++c) {
      float const g = kWeighted ? gain[l] * weight[c] : gain[l];
      re = re + g * xRow[2 * c][l];
      im = im + g * xRow[2 * c + 1][l];
    }
    accRe[l] = re;
    accIm[l] = im;
  }
}

template <bool kFromZero>
__attribute__((always_inline)) inline void scaleAddWeightedGroup(DSPSplitComplex const* x, float const* gain,
                                                                 float const* w, int terms, int n,
                                                                 DSPSplitComplex const& acc) {
  static_assert(kAmbientGroup == 8, "one case per group size");
  switch (terms) {
    case 8: scaleAddBinGains<8, true, kFromZero>(x, gain, w, n, acc); break;
    case 7: scaleAddBinGains<7, true, kFromZero>(x, gain, w, n, acc); break;
    case 6: scaleAddBinGains<6, true, kFromZero>(x, gain, w, n, acc); break;
    case 5: scaleAddBinGains<5, true, kFromZero>(x, gain, w, n, acc); break;
    case 4: scaleAddBinGains<4, true, kFromZero>(x, gain, w, n, acc); break;
    case 3: scaleAddBinGains<3, true, kFromZero>(x, gain, w, n, acc); break;
    case 2: scaleAddBinGains<2, true, kFromZero>(x, gain, w, n, acc); break;
    default: scaleAddBinGains<1, true, kFromZero>(x, gain, w, n, acc); break;
  }
}

// Floats of padding after the bins of a spread of band gains (below).
constexpr int kSpreadPadding = kWideFloatLanes - 1;

// gain[l] = bandGain[b] for the bins of band b, bands walked as the panning and the ambient
// spreading walk them: band b ends at bandLimits[b] (at lastBin at most), after the previous band's
// bins. Returns the number of bins the bands cover, from bin 0. Each band is stored as whole
// vectors from its first bin, so a store may run past its last bin into the next band, whose own
// stores follow, and past the last band into the kSpreadPadding floats that `gain` has beyond
// lastBin.
__attribute__((always_inline)) inline int spreadBandGains(float const* bandGain, int32_t const* bandLimits,
                                                          int bandCount, int lastBin, float* gain) {
  int first = 0;
  for (int b = 0; b < bandCount && first <= lastBin; ++b) {
    int const last = std::min(static_cast<int>(bandLimits[b]), lastBin);
    WideFloatLanes g;
    for (int j = 0; j < kWideFloatLanes; ++j) g[j] = bandGain[b];  // a broadcast keeps the sign of a zero
    for (int l = first; l <= last; l += kWideFloatLanes) storeWideLanes(gain + l, g);
    first = std::max(first, last + 1);
  }
  return first;
}

float inverseGain(FftHandle const* h) { return h->forwardScale * h->inverseScale; }

void clearSpectrum(DSPSplitComplex const& s, int bins) {
  std::fill_n(s.real, bins, 0.0f);
  std::fill_n(s.imag, bins, 0.0f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConvToBinData

void initConvToBinData(ConvToBinData** out, int count, int fftSize, int hop) {
  if (!out) return;
  *out = nullptr;
  if (hop < 1 || fftSize != 2 * hop) throw std::invalid_argument("initConvToBinData: N must be 2H");
  auto* r = newRecordWithFft<ConvToBinData>(fftSize);
  *out = r;
  r->count = count;
  r->hop = hop;
  int const bins = fftSize / 2 + 1;
  r->hrtfLeft = allocSpectra(count, bins);
  r->hrtfRight = allocSpectra(count, bins);
  allocSpectrum(r->accumLeft, bins);
  allocSpectrum(r->accumRight, bins);
  allocSpectrum(r->spectrum, bins);
  allocSpectrum(r->product, bins);
  r->tailLeft = allocArray<float>(hop);
  r->tailRight = allocArray<float>(hop);
  r->timeIn = newAlignedFloats(static_cast<std::size_t>(fftSize));
  r->timeOut = newAlignedFloats(static_cast<std::size_t>(fftSize));
}

void accumulateBinaural(ConvToBinData* record, float const* const* in) {
  accumulateBinauralLive(record, in, nullptr);
}

void accumulateBinauralLive(ConvToBinData* record, float const* const* in, uint8_t const* live) {
  ConvToBinData& r = *record;
  int const hop = r.hop;
  int const bins = hop + 1;
  clearSpectrum(r.accumLeft, bins);
  clearSpectrum(r.accumRight, bins);
  for (int k = 0; k < r.count; ++k) {
    // A silent loudspeaker adds nothing to either ear; the ear tails belong to the sum and carry on.
    if ((live && live[k] == 0) || allSamplesZero(in[k], hop)) continue;
    std::copy_n(in[k], hop, r.timeIn);
    fftExecuteReal(r.fft, r.timeIn, r.spectrum.real, r.spectrum.imag);
    cpx_multiply_add_pairs(&r.spectrum, &r.hrtfLeft[k], &r.hrtfRight[k], 1, r.accumLeft, r.accumRight, bins);
  }
}

void finishBinaural(ConvToBinData* record, float* outLeft, float* outRight) {
  ConvToBinData& r = *record;
  int const hop = r.hop;
  int const bins = hop + 1;
  float const s = inverseGain(r.fft);
  auto finish = [&](DSPSplitComplex const& acc, float* __restrict tail, float* __restrict out) {
    if (allSamplesZero(acc.real, bins) && allSamplesZero(acc.imag, bins)) {
      // The inverse of a zero spectrum is zero: only the tail remains.
      for (int j = 0; j < hop; ++j) out[j] = s * tail[j];
      std::fill_n(tail, hop, 0.0f);
      return;
    }
    ifftExecuteReal(r.fft, acc.real, acc.imag, r.timeOut);
    float const* __restrict y = r.timeOut;
    for (int j = 0; j < hop; ++j) out[j] = s * (y[j] + tail[j]);
    std::copy_n(y + hop, hop, tail);
  };
  finish(r.accumLeft, r.tailLeft, outLeft);
  finish(r.accumRight, r.tailRight, outRight);
}

void convertToBinaural(ConvToBinData* record, float const* const* in, float* outLeft, float* outRight) {
  accumulateBinaural(record, in);
  finishBinaural(record, outLeft, outRight);
}

ConvToBinData* freeConvToBinData(ConvToBinData* record) {
  if (!record) return nullptr;
  freeSpectra(record->hrtfLeft, record->count);
  freeSpectra(record->hrtfRight, record->count);
  freeSpectrum(record->accumLeft);
  freeSpectrum(record->accumRight);
  freeSpectrum(record->spectrum);
  freeSpectrum(record->product);
  delete[] record->tailLeft;
  delete[] record->tailRight;
  std::free(record->timeIn);
  std::free(record->timeOut);
  fftFree(record->fft);
  delete record;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// DecorrData

void initDecorrData(DecorrData** out, int hop, int fftSize, int count, int mapFlag) {
  if (!out) return;
  *out = nullptr;
  if (hop < 1 || fftSize < 2 * hop) throw std::invalid_argument("initDecorrData: N must be at least 2H");
  FftHandle* partitionFft = createRealFft(2 * hop);
  DecorrData* r = nullptr;
  try {
    r = newRecordWithFft<DecorrData>(fftSize);
  } catch (...) {
    fftFree(partitionFft);
    throw;
  }
  r->partitionFft = partitionFft;
  *out = r;
  r->count = count;
  r->hop = hop;
  r->fftSize = fftSize;
  int const bins = fftSize / 2 + 1;
  r->filters = allocSpectra(count, bins);
  r->target = allocArray<int32_t>(count);
  r->previousTarget = allocArray<int32_t>(count);
  r->moveFlags = allocArray<uint8_t>(count);
  int const* map = nullptr;
  if (mapFlag && count == 8) map = kDecorrMap8;
  if (mapFlag && count == 12) map = kDecorrMap12;
  for (int i = 0; i < count; ++i) r->target[i] = map ? map[i] : i;
  std::copy_n(r->target, count, r->previousTarget);
  r->fadeIn = allocArray<float>(hop);
  r->fadeOut = allocArray<float>(hop);
  for (int i = 0; i < hop; ++i) {
    float const v = std::sin(static_cast<float>(i) * 3.1415927f / (2.0f * static_cast<float>(hop)));
    r->fadeIn[i] = v * v;
    r->fadeOut[i] = 1.0f - r->fadeIn[i];
  }
  r->tails = allocRows(count, fftSize - hop);
  allocSpectrum(r->spectrum, bins);
  allocSpectrum(r->product, bins);
  r->timeIn = newAlignedFloats(static_cast<std::size_t>(fftSize));
  r->timeOut = newAlignedFloats(static_cast<std::size_t>(fftSize));
  // The filter's first N - H + 1 taps in partitions of H. When N is a multiple of H the last of them
  // lies exactly P hops back and is applied in the time domain.
  r->lastTapLate = fftSize % hop == 0 ? 1 : 0;
  int const partitions = r->lastTapLate ? fftSize / hop - 1 : fftSize / hop;  // ceil((N - H + 1) / H)
  r->partitions = partitions;
  r->partitionFilters = allocSpectra(count, partitions * (hop + 1));
  r->delayLine = allocSpectra(count, partitions * (hop + 1));
  r->liveSlots = allocArray<uint8_t>(count * partitions);
  r->lastTap = allocArray<float>(count);
  r->history = allocRows(count, partitions * hop);
  r->liveOrder = allocArray<int32_t>(2 * partitions);
}

void updateDecorrFilters(DecorrData* record) {
  DecorrData& r = *record;
  int const hop = r.hop;
  int const n = r.fftSize;
  int const bins = hop + 1;
  float const s = inverseGain(r.fft);
  for (int i = 0; i < r.count; ++i) {
    // The filter's taps, then partition p = taps p H .. p H + H - 1 on 2H points, up to tap N - H.
    ifftExecuteReal(r.fft, r.filters[i].real, r.filters[i].imag, r.timeOut);
    int const partitionTaps = r.lastTapLate ? n - hop : n - hop + 1;
    r.lastTap[i] = r.lastTapLate ? s * r.timeOut[n - hop] : 0.0f;
    for (int p = 0; p < r.partitions; ++p) {
      int const taps = std::min(hop, partitionTaps - p * hop);
      for (int t = 0; t < taps; ++t) r.timeIn[t] = s * r.timeOut[p * hop + t];
      std::fill(r.timeIn + taps, r.timeIn + hop, 0.0f);
      fftExecuteReal(r.partitionFft, r.timeIn, r.partitionFilters[i].real + p * bins,
                     r.partitionFilters[i].imag + p * bins);
    }
  }
  std::fill_n(r.timeIn, hop, 0.0f);
  r.filtersReady = 1;
}

namespace {

// Bins k .. k + width - 1 of the sum over the live partitions (in the order given) of delay-line
// slot slots[j] times filter partition parts[j]; each product rounded before it is added, the sums
// starting at 0.
template <typename Lanes>
__attribute__((always_inline)) inline void sumPartitionProductsAt(float const* __restrict lineRe,
                                                                  float const* __restrict lineIm,
                                                                  float const* __restrict filterRe,
                                                                  float const* __restrict filterIm,
                                                                  int const* slots, int const* parts, int live,
                                                                  int bins, int k, float* __restrict outRe,
                                                                  float* __restrict outIm) {
  Lanes accRe = {};
  Lanes accIm = {};
  for (int j = 0; j < live; ++j) {
    std::size_t const at = static_cast<std::size_t>(slots[j]) * bins + k;
    std::size_t const p = static_cast<std::size_t>(parts[j]) * bins + k;
    Lanes aRe, aIm, bRe, bIm;
    loadAnyLanes(aRe, lineRe + at);
    loadAnyLanes(aIm, lineIm + at);
    loadAnyLanes(bRe, filterRe + p);
    loadAnyLanes(bIm, filterIm + p);
    accRe = accRe + (aRe * bRe - aIm * bIm);
    accIm = accIm + (aRe * bIm + aIm * bRe);
  }
  storeAnyLanes(outRe + k, accRe);
  storeAnyLanes(outIm + k, accIm);
}

// out = that sum over all `bins` bins, eight at a time; the sums stay in registers over the
// partitions.
VEK_KERNEL_BODY void sumPartitionProductsBody(float const* lineRe, float const* lineIm, float const* filterRe,
                                              float const* filterIm, int const* slots, int const* parts, int live,
                                              int bins, float* outRe, float* outIm) {
  int k = 0;
  for (; k + kWideFloatLanes <= bins; k += kWideFloatLanes) {
    sumPartitionProductsAt<WideFloatLanes>(lineRe, lineIm, filterRe, filterIm, slots, parts, live, bins, k, outRe,
                                           outIm);
  }
  for (; k < bins; ++k) {
    sumPartitionProductsAt<float>(lineRe, lineIm, filterRe, filterIm, slots, parts, live, bins, k, outRe, outIm);
  }
}

constexpr vekkernels::Wide<sumPartitionProductsBody> sumPartitionProducts{};

// One hop of channel i's convolution, in the first H samples of timeOut; null when the channel
// gives silence (its delay line and its tail are silent).
float const* convolveHop(DecorrData& r, int i, float const* in) {
  int const hop = r.hop;
  int const bins = hop + 1;
  int const parts = r.partitions;
  int const slot = r.newest;
  uint8_t* const live = r.liveSlots + i * parts;
  DSPSplitComplex const& line = r.delayLine[i];
  DSPSplitComplex const& filter = r.partitionFilters[i];
  float* const tail = r.tails[i];
  // The slot still holds the input of P hops ago, which only the late last tap reads.
  float* const old = r.history[i] + slot * hop;
  bool const oldLive = r.lastTapLate && live[slot] && r.lastTap[i] != 0.0f;
  float const lastTap = r.lastTap[i];
  live[slot] = allSamplesZero(in, hop) ? 0 : 1;
  if (live[slot]) {
    std::copy_n(in, hop, r.timeIn);
    fftExecuteReal(r.partitionFft, r.timeIn, line.real + slot * bins, line.imag + slot * bins);
  }
  // Partition p meets the input of p hops ago.
  int* const slots = r.liveOrder;
  int* const partsLive = r.liveOrder + parts;
  int liveCount = 0;
  for (int p = 0; p < parts; ++p) {
    int const at = (slot - p + parts) % parts;
    if (!live[at]) continue;
    slots[liveCount] = at;
    partsLive[liveCount++] = p;
  }
  bool const any = liveCount > 0;
  if (any) {
    sumPartitionProducts(line.real, line.imag, filter.real, filter.imag, slots, partsLive, liveCount, bins,
                         r.product.real, r.product.imag);
  }
  float const s = inverseGain(r.partitionFft);
  float* __restrict y = r.timeOut;
  if (!any) {
    if (!oldLive && allSamplesZero(tail, hop)) {
      if (live[slot]) std::copy_n(in, hop, old);
      return nullptr;
    }
    for (int j = 0; j < hop; ++j) y[j] = s * tail[j];
    std::fill_n(tail, hop, 0.0f);
  } else {
    ifftExecuteReal(r.partitionFft, r.product.real, r.product.imag, y);
    float const* next = y + hop;
    for (int j = 0; j < hop; ++j) {
      float const v = s * (y[j] + tail[j]);
      tail[j] = next[j];
      y[j] = v;
    }
  }
  if (oldLive) {
    float const* __restrict x = old;
    for (int j = 0; j < hop; ++j) y[j] += lastTap * x[j];
  }
  if (live[slot]) std::copy_n(in, hop, old);
  return y;
}

}  // namespace

void decorrelateAndAdd(DecorrData* record, float* const* out, float const* const* in) {
  DecorrData& r = *record;
  if (!r.filtersReady) updateDecorrFilters(record);
  int const hop = r.hop;
  for (int i = 0; i < r.count; ++i) {
    float const* __restrict y = convolveHop(r, i, in[i]);
    if (!y) continue;
    float* dst = out[r.target[i]];
    if (r.moveFlags[i] == 1) {
      float* old = out[r.previousTarget[i]];
      float const* __restrict fadeIn = r.fadeIn;
      float const* __restrict fadeOut = r.fadeOut;
      for (int j = 0; j < hop; ++j) {
        dst[j] += y[j] * fadeIn[j];
        old[j] += y[j] * fadeOut[j];
      }
    } else {
      for (int j = 0; j < hop; ++j) dst[j] += y[j];
    }
  }
  r.newest = (r.newest + 1) % r.partitions;
}

DecorrData* freeDecorrData(DecorrData* record) {
  if (!record) return nullptr;
  delete[] record->target;
  delete[] record->previousTarget;
  delete[] record->moveFlags;
  delete[] record->fadeIn;
  delete[] record->fadeOut;
  freeSpectra(record->filters, record->count);
  freeRows(record->tails, record->count);
  freeSpectrum(record->spectrum);
  freeSpectrum(record->product);
  std::free(record->timeIn);
  std::free(record->timeOut);
  freeSpectra(record->partitionFilters, record->count);
  freeSpectra(record->delayLine, record->count);
  delete[] record->liveSlots;
  delete[] record->lastTap;
  freeRows(record->history, record->count);
  delete[] record->liveOrder;
  fftFree(record->fft);
  fftFree(record->partitionFft);
  delete record;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// PanData

void initPanData(PanData** out, int count, int fftSize, int bandCount, int normBands, int tableLength) {
  if (!out) return;
  *out = nullptr;
  if (bandCount < 1 || bandCount > kPanBands) throw std::invalid_argument("initPanData: bandCount");
  if (normBands < 0 || normBands > std::min(kSynthNormBands, bandCount - 1)) {
    throw std::invalid_argument("initPanData: normBands");
  }
  if (tableLength < 1 || tableLength > kMaxTableLength) throw std::invalid_argument("initPanData: tableLength");
  auto* r = new PanData{};
  *out = r;
  r->count = count;
  r->fftSize = fftSize;
  r->bandCount = bandCount;
  r->normBands = normBands;
  r->tableLength = tableLength;
  r->gainTable = allocRows(count, tableLength);
  r->gains = allocRows(count, bandCount);
  r->binGains = allocArray<float>(fftSize / 2 + 1 + kSpreadPadding);
  r->columnGains = allocArray<float>(count);
  r->normCache = allocArray<float>(kPanNormCacheSlots * kPanNormCacheFloats);
  for (int i = 0; i < kPanNormCacheSlots; ++i) r->normCache[i * kPanNormCacheFloats] = -1.0f;
  r->normExponent = allocArray<float>(normBands);
  r->normInverseExponent = allocArray<float>(normBands);
  r->bandLimits = allocArray<int32_t>(bandCount);
  std::copy_n(SYNTH_NORM_EXPONENTS, normBands, r->normExponent);
  std::copy_n(SYNTH_NORM_INVERSE_EXPONENTS, normBands, r->normInverseExponent);
  std::copy_n(PAN_BAND_LIMIT_BINS, bandCount, r->bandLimits);
}

namespace {

// Bits of the `written` flags while panSourcesTracked runs.
constexpr uint8_t kWrittenBefore = 1;  // out[k] may be nonzero on entry
constexpr uint8_t kWrittenNow = 2;     // a source was panned to out[k] in this call

// The power norms of a grid column, whose gains are grid[count], for source i into
// norm[normBands]: per band, the sum in loudspeaker order of g^p over the positive grid gains g,
// to the power q. They are taken from the source's cache slot when its positive gains match the
// slot's bit for bit, and kept there.
void panNorms(PanData& r, float const* grid, int i, float* norm) {
  static_assert(kPanNormCacheFloats == 1 + kPanNormCacheGains + kSynthNormBands, "one norm per band");
  float positive[kPanNormCacheGains];
  int n = 0;
  for (int k = 0; k < r.count; ++k) {
    float const g = grid[k];
    if (!(g > 0.0f)) continue;
    if (n < kPanNormCacheGains) positive[n] = g;
    ++n;
  }
  float* const slot = r.normCache + (i % kPanNormCacheSlots) * kPanNormCacheFloats;
  bool const cacheable = n <= kPanNormCacheGains;
  if (cacheable && slot[0] == static_cast<float>(n) &&
      std::memcmp(slot + 1, positive, static_cast<std::size_t>(n) * sizeof(float)) == 0) {
    std::copy_n(slot + 1 + kPanNormCacheGains, r.normBands, norm);
    return;
  }
  for (int k = 0; k < r.count; ++k) {
    float const g = grid[k];
    if (!(g > 0.0f)) continue;
    for (int b = 0; b < r.normBands; ++b) norm[b] += std::pow(g, r.normExponent[b]);
  }
  for (int b = 0; b < r.normBands; ++b) norm[b] = std::pow(norm[b] + 1.17549435e-35f, r.normInverseExponent[b]);
  slot[0] = cacheable ? static_cast<float>(n) : -1.0f;
  if (!cacheable) return;
  std::copy_n(positive, n, slot + 1);
  std::copy_n(norm, r.normBands, slot + 1 + kPanNormCacheGains);
}

// panSources with `written` (null: every output may be nonzero on entry) as panSourcesTracked
// describes it.
VEK_KERNEL_BODY void panIntoBody(PanData& r, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out, float const* azimuth,
             float const* elevation, float const* sourceGain, float const* bandGain, uint8_t* written) {
  int const lastBin = r.fftSize / 2;
  if (!written) {
    for (int k = 0; k < r.count; ++k) clearSpectrum(out[k], lastBin + 1);
  } else {
    for (int k = 0; k < r.count; ++k) written[k] = written[k] ? kWrittenBefore : 0;
  }
  // The walk ends at the last band's limit, so the band index never runs past the last band.
  int const walkEnd = std::min(lastBin, static_cast<int>(r.bandLimits[r.bandCount - 1]));
  for (int i = 0; i < nIn; ++i) {
    // Grid column; the offsets (0.99 and 2.49 degrees) are a little under half a grid step.
    float a = std::isfinite(azimuth[i]) ? azimuth[i] : 0.0f;
    float const e = std::isfinite(elevation[i]) ? elevation[i] : 0.0f;
    if (a < 0.0f) a += 6.2831855f;
    float const azimuthStep = std::trunc((a + 0.0172787607f) * 28.6478882f);
    float const elevationStep = std::trunc((e + 1.5707964f + 0.0434587f) * 11.4591560f);
    long column = 0;
    // Far outside the grid the steps are not converted at all (the conversion would overflow).
    if (std::fabs(azimuthStep) < 1.0e6f && std::fabs(elevationStep) < 1.0e6f) {
      int azimuthIndex = static_cast<int>(azimuthStep);
      if (azimuthIndex == 180) azimuthIndex = 0;
      long const c = static_cast<long>(elevationStep) * 180 + azimuthIndex;
      if (c >= 0 && c < r.tableLength) column = c;
    }

    float const sg = sourceGain[i];
    // The grid column is read once, row by row, for the norms and the gains.
    float* __restrict const grid = r.columnGains;
    for (int k = 0; k < r.count; ++k) grid[k] = r.gainTable[k][column];
    // Each band's sum takes the loudspeakers in order.
    float norm[kSynthNormBands] = {};  // init keeps normBands within the table
    panNorms(r, grid, i, norm);
    // A loudspeaker of grid gain 0 gets a gain of 0, -0 or NaN in every band, so it is passed over
    // without its gains. The band gains
    // carry the sign of the source and output gains: a loudspeaker is skipped when its gain in
    // band normBands is 0 or NaN, whatever its sign, so that a negative gain negates the output.
    for (int k = 0; k < r.count; ++k) {
      float const g = grid[k];
      if (g == 0.0f) continue;
      float* __restrict const gk = r.gains[k];
      for (int b = 0; b < r.normBands; ++b) gk[b] = bandGain[b] * (sg * (g / norm[b]));
      for (int b = r.normBands; b < r.bandCount; ++b) gk[b] = sg * g * bandGain[b];
      if (!(std::fabs(gk[r.normBands]) > 0.0f)) continue;
      // The first source of a tracked output overwrites it (bins past the walk's end are cleared).
      bool const fromZero = written && !(written[k] & kWrittenNow);
      if (fromZero) {
        written[k] |= kWrittenNow;
        if (walkEnd < lastBin) {
          std::fill(out[k].real + walkEnd + 1, out[k].real + lastBin + 1, 0.0f);
          std::fill(out[k].imag + walkEnd + 1, out[k].imag + lastBin + 1, 0.0f);
        }
      }
      // Band b ends at its limit, the last band at the walk's end (which is at most its limit).
      int const covered = spreadBandGains(gk, r.bandLimits, r.bandCount, walkEnd, r.binGains);
      if (fromZero) {
        scaleAddBinGains<1, false, true>(&in[i], r.binGains, nullptr, covered, out[k]);
      } else {
        scaleAddBinGains<1, false, false>(&in[i], r.binGains, nullptr, covered, out[k]);
      }
    }
  }
  if (!written) return;
  for (int k = 0; k < r.count; ++k) {
    if (written[k] == kWrittenBefore) clearSpectrum(out[k], lastBin + 1);
    written[k] = (written[k] & kWrittenNow) ? 1 : 0;
  }
}
constexpr vekkernels::Wide<panIntoBody> panInto{};

}  // namespace

void panSources(PanData* record, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out,
                float const* azimuth, float const* elevation, float const* sourceGain, float const* bandGain) {
  panInto(*record, in, nIn, out, azimuth, elevation, sourceGain, bandGain, nullptr);
}

void panSourcesTracked(PanData* record, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out,
                       float const* azimuth, float const* elevation, float const* sourceGain,
                       float const* bandGain, uint8_t* written) {
  panInto(*record, in, nIn, out, azimuth, elevation, sourceGain, bandGain, written);
}

PanData* freePanData(PanData* record) {
  if (!record) return nullptr;
  freeRows(record->gainTable, record->count);
  freeRows(record->gains, record->count);
  delete[] record->binGains;
  delete[] record->columnGains;
  delete[] record->normCache;
  delete[] record->normExponent;
  delete[] record->normInverseExponent;
  delete[] record->bandLimits;
  delete record;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// AmbSynthData

void initAmbSynthData(AmbSynthData** out, int fftSize, int count) {
  if (!out) return;
  auto* r = new AmbSynthData{};
  *out = r;
  r->count = count;
  r->fftSize = fftSize;
  r->x = allocArray<float>(count);
  r->y = allocArray<float>(count);
  r->z = allocArray<float>(count);
  r->binGains = allocArray<float>(fftSize / 2 + 1 + kSpreadPadding);
}

void computeFixedAmbSynthData(AmbSynthData* record, DecorrData const* decorr, int count,
                              float const* azimuth, float const* elevation) {
  int const n = std::min(count, std::min(record->count, decorr->count));
  for (int j = 0; j < n; ++j) {
    int const t = decorr->target[j];
    if (t < 0 || t >= kFixedDirections) continue;
    record->x[j] = std::cos(azimuth[t]) * std::cos(elevation[t]);
    record->y[j] = std::sin(azimuth[t]) * std::cos(elevation[t]);
    record->z[j] = std::sin(elevation[t]);
  }
}

namespace {

VEK_KERNEL_BODY void spreadAmbientBody(AmbSynthData* record, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out,
                                   float const* x, float const* y, float const* z, float const* ambientGain,
                                   float const* bandGain, int32_t const* bandLimits, int bandCount) {
  AmbSynthData& r = *record;
  int const lastBin = r.fftSize / 2;
  if (nIn <= 0) {
    for (int j = 0; j < r.count; ++j) clearSpectrum(out[j], lastBin + 1);
    return;
  }
  // Sources in groups of up to kAmbientGroup, each output bin taking a group's terms in source
  // order while it is in registers: the same sums, in the same order, as source by source. The
  // first group overwrites the bins the bands cover and clears the rest. Each bin's term is
  // (bandGain[b] * w) * in, b the bin's band.
  int const covered = spreadBandGains(bandGain, bandLimits, bandCount, lastBin, r.binGains);
  int i = 0;
  while (i < nIn) {
    int const group = std::min(nIn - i, kAmbientGroup);
    for (int j = 0; j < r.count; ++j) {
      float w[kAmbientGroup];
      for (int c = 0; c < group; ++c) {
        // Cardioid: 1 at the channel's direction, 0 opposite to it.
        double const dot = static_cast<double>(x[i + c]) * r.x[j] + static_cast<double>(y[i + c]) * r.y[j] +
                           static_cast<double>(z[i + c]) * r.z[j];
        w[c] = static_cast<float>((dot * 0.5 + 0.5) * ambientGain[i + c]);
      }
      if (i == 0) {
        scaleAddWeightedGroup<true>(in + i, r.binGains, w, group, covered, out[j]);
      } else {
        scaleAddWeightedGroup<false>(in + i, r.binGains, w, group, covered, out[j]);
      }
      if (i == 0 && covered <= lastBin) {
        std::fill(out[j].real + covered, out[j].real + lastBin + 1, 0.0f);
        std::fill(out[j].imag + covered, out[j].imag + lastBin + 1, 0.0f);
      }
    }
    i += group;
  }
}
constexpr vekkernels::Wide<spreadAmbientBody> spreadAmbient{};

}  // namespace

void synthesizeAmbient(AmbSynthData* record, DSPSplitComplex const* in, int nIn, DSPSplitComplex* out,
                       float const* x, float const* y, float const* z, float const* ambientGain,
                       float const* bandGain, int32_t const* bandLimits, int bandCount) {
  spreadAmbient(record, in, nIn, out, x, y, z, ambientGain, bandGain, bandLimits, bandCount);
}

AmbSynthData* freeAmbSynthData(AmbSynthData* record) {
  if (!record) return nullptr;
  delete[] record->x;
  delete[] record->y;
  delete[] record->z;
  delete[] record->binGains;
  delete record;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// DistanceLowpassFilterData

void initDistanceLowpassFilter(DistanceLowpassFilterData** out, int fftSize, int sampleRate_Hz) {
  if (!out) return;
  *out = nullptr;
  if (fftSize < 1) throw std::invalid_argument("initDistanceLowpassFilter: fftSize");
  auto* r = new DistanceLowpassFilterData{};
  *out = r;
  r->fftSize = fftSize;
  int const bins = fftSize / 2 + 1;
  r->rows = allocRows(kDistanceRows, bins);
  for (int d = 0; d < kDistanceRows; ++d) {
    float* row = r->rows[d];
    if (d < 10) {
      std::fill_n(row, bins, 1.0f);
      continue;
    }
    float const m = static_cast<float>(std::max(d - 10, 0));
    for (int j = 0; j < bins; ++j) {
      float const f = static_cast<float>(j) / static_cast<float>(fftSize) * static_cast<float>(sampleRate_Hz);
      float const a_dB = (1.3977390e-6f * f * f + 0.0017093407f * f + 0.75293523f) * m / 1000.0f;
      row[j] = std::pow(10.0f, a_dB / -20.0f);
    }
  }
}

void applyDistanceLowpassFilter(DistanceLowpassFilterData* record, DSPSplitComplex* spectra,
                                float const* distance, uint8_t const* flags, int n) {
  int const bins = record->fftSize / 2 + 1;
  for (int i = 0; i < n; ++i) {
    // NaN fails the comparison and is left unfiltered; the clamp keeps +inf convertible.
    if (flags[i] == 0 || !(distance[i] > 10.0f)) continue;
    int const row = static_cast<int>(std::min(std::max(distance[i] + 0.5f, 0.0f), 99.0f));
    float const* gain = record->rows[row];
    for (int j = 0; j < bins; ++j) {
      spectra[i].real[j] *= gain[j];
      spectra[i].imag[j] *= gain[j];
    }
  }
}

DistanceLowpassFilterData* freeDistanceLowpassFilter(DistanceLowpassFilterData* record) {
  if (!record) return nullptr;
  freeRows(record->rows, kDistanceRows);
  delete record;
  return nullptr;
}

VEK_KERNEL_VERSIONS(panInto, panInto)
VEK_KERNEL_VERSIONS(spreadAmbient, spreadAmbient)
VEK_KERNEL_VERSIONS(sumPartitionProducts, sumPartitionProducts)
