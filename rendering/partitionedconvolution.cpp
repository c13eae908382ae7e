// Decorrelator channels rendered straight to two ears by uniformly partitioned FFT convolution.
#include "partitionedconvolution.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "binauralmodules.h"
#include "simdlanes.h"

namespace {

// Channels multiplied in one pass over the filters.
constexpr int kMaxLiveChannels = 64;

constexpr int kLanes = DecorrBinauralData::kLanes;
static_assert(kLanes == kWidestFloatLanes, "a block is one vector of the widest kernel");
constexpr int kFilterFloats = DecorrBinauralData::kFilterFloats;
constexpr int kSpectrumFloats = DecorrBinauralData::kSpectrumFloats;

// Offset of bin block b, partition p and channel i in the filters.
std::size_t filterAt(int b, int p, int i, int partitions, int count) {
  return ((static_cast<std::size_t>(b) * partitions + p) * count + i) * kFilterFloats;
}
// Offset of bin block b and slot s in the spectra of the coming hops.
std::size_t aheadAt(int b, int s, int partitions) {
  return (static_cast<std::size_t>(b) * partitions + s) * kFilterFloats;
}

// Stores a spectrum of `bins` bins as the blocks of one input spectrum, block b at b * stride.
void storeBlocks(float* __restrict at, std::size_t stride, float const* __restrict re,
                 float const* __restrict im, int bins) {
  int const fullBlocks = bins / kLanes;
  for (int b = 0; b < fullBlocks; ++b) {
    std::copy_n(re + b * kLanes, kLanes, at + b * stride);
    std::copy_n(im + b * kLanes, kLanes, at + b * stride + kLanes);
  }
  for (int k = fullBlocks * kLanes; k < bins; ++k) {
    at[fullBlocks * stride + k % kLanes] = re[k];
    at[fullBlocks * stride + kLanes + k % kLanes] = im[k];
  }
}

// For every block and partition p: slot (newest + p) of the coming hops' ear spectra += the sum
// over the live channels, in channel order, of the input spectrum times partition p of the
// channel's filter pair. Each product is rounded before its sum, as a multiply into a temporary
// and an add would. A block is walked in pieces of the width of Lanes; the sums of one piece and
// partition stay in registers. The pieces of one block and partition run back to back, so the
// cache lines of its filters are read from memory once. kAllLive: every channel is live
// (liveChannels[c] == c), so the filters are walked without the index.
template <typename Lanes, bool kAllLive>
__attribute__((always_inline)) inline void multiplyAddBlocks(DecorrBinauralData* r, int const* liveChannels,
                                                             int liveCount) {
  constexpr int kPiece = static_cast<int>(sizeof(Lanes) / sizeof(float));
  static_assert(kLanes % kPiece == 0, "a block is whole pieces");
  int const parts = r->partitions;
  int const count = r->count;
  int const blocks = r->blocks;
  float const* __restrict const filters = r->filters;
  float* __restrict const ahead = r->ahead;
  for (int b = 0; b < blocks; ++b) {
    // The live channels' inputs of this block, side by side.
    float const* __restrict const spectra =
        r->spectra + static_cast<std::size_t>(b) * count * kSpectrumFloats;
    for (int p = 0; p < parts; ++p) {
      int const s = r->newest + p < parts ? r->newest + p : r->newest + p - parts;
      for (int h = 0; h < kLanes; h += kPiece) {
        float* const acc = ahead + aheadAt(b, s, parts) + h;
        Lanes aLRe, aLIm, aRRe, aRIm;
        loadAnyLanes(aLRe, acc);
        loadAnyLanes(aLIm, acc + kLanes);
        loadAnyLanes(aRRe, acc + 2 * kLanes);
        loadAnyLanes(aRIm, acc + 3 * kLanes);
        float const* const f = filters + filterAt(b, p, 0, parts, count) + h;
        for (int c = 0; c < liveCount; ++c) {
          float const* const x = spectra + static_cast<std::size_t>(c) * kSpectrumFloats + h;
          float const* const fi =
              f + static_cast<std::size_t>(kAllLive ? c : liveChannels[c]) * kFilterFloats;
          Lanes xRe, xIm, fLRe, fLIm, fRRe, fRIm;
          loadAnyLanes(xRe, x);
          loadAnyLanes(xIm, x + kLanes);
          loadAnyLanes(fLRe, fi);
          loadAnyLanes(fLIm, fi + kLanes);
          loadAnyLanes(fRRe, fi + 2 * kLanes);
          loadAnyLanes(fRIm, fi + 3 * kLanes);
          aLRe = aLRe + (xRe * fLRe - xIm * fLIm);
          aLIm = aLIm + (xIm * fLRe + xRe * fLIm);
          aRRe = aRRe + (xRe * fRRe - xIm * fRIm);
          aRIm = aRIm + (xIm * fRRe + xRe * fRIm);
        }
        storeAnyLanes(acc, aLRe);
        storeAnyLanes(acc + kLanes, aLIm);
        storeAnyLanes(acc + 2 * kLanes, aRRe);
        storeAnyLanes(acc + 3 * kLanes, aRIm);
      }
    }
  }
}

// The live channels are listed in increasing order, so all of them are live exactly when there are
// `count`.
template <typename Lanes>
__attribute__((always_inline)) inline void multiplyAddLive(DecorrBinauralData* r, int const* liveChannels,
                                                           int liveCount) {
  if (liveCount == r->count) {
    multiplyAddBlocks<Lanes, true>(r, liveChannels, liveCount);
  } else {
    multiplyAddBlocks<Lanes, false>(r, liveChannels, liveCount);
  }
}

VEK_KERNEL_BODY void multiplyAddPartitionsBy8(DecorrBinauralData* r, int const* liveChannels, int liveCount) {
  multiplyAddLive<WideFloatLanes>(r, liveChannels, liveCount);
}

VEK_KERNEL_BODY void multiplyAddPartitionsBy16(DecorrBinauralData* r, int const* liveChannels, int liveCount) {
  multiplyAddLive<WidestFloatLanes>(r, liveChannels, liveCount);
}

// The same sums whichever version runs: lane by lane, in the same order.
constexpr vekkernels::Widest<multiplyAddPartitionsBy8, multiplyAddPartitionsBy16> multiplyAddPartitions{};

// to[j] += tap * x[j] over n samples.
VEK_KERNEL_BODY void addScaledBody(float* __restrict to, float tap, float const* __restrict x, int n) {
  for (int j = 0; j < n; ++j) to[j] += tap * x[j];
}
constexpr vekkernels::Wide<addScaledBody> addScaled{};

// acc += slot s of the coming hops' ear spectra (bins 0 .. bins - 1), and the slot is cleared.
void takeSlot(float* __restrict ahead, int s, int parts, int blocks, int bins, float* __restrict lRe,
              float* __restrict lIm, float* __restrict rRe, float* __restrict rIm) {
  float* const ears[4] = {lRe, lIm, rRe, rIm};
  for (int b = 0; b < blocks; ++b) {
    float* const at = ahead + aheadAt(b, s, parts);
    int const k0 = b * kLanes;
    int const n = std::min(kLanes, bins - k0);
    if (n == kLanes) {
      for (int g = 0; g < 4; ++g) {
        WidestFloatLanes sum, part;
        loadAnyLanes(sum, ears[g] + k0);
        loadAnyLanes(part, at + g * kLanes);
        sum = sum + part;
        storeAnyLanes(ears[g] + k0, sum);
      }
    } else {
      for (int g = 0; g < 4; ++g) {
        for (int l = 0; l < n; ++l) ears[g][k0 + l] += at[g * kLanes + l];
      }
    }
    std::fill_n(at, kFilterFloats, 0.0f);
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
  r->filters = newAlignedFloats(static_cast<std::size_t>(blocks) * partitions * count * kFilterFloats);
  r->lastTap = new float[2 * count]();
  r->ahead = newAlignedFloats(static_cast<std::size_t>(blocks) * partitions * kFilterFloats);
  r->aheadLive = new uint8_t[partitions]();
  r->spectra = newAlignedFloats(static_cast<std::size_t>(count) * blocks * kSpectrumFloats);
  r->live = new uint8_t[count]();
  r->lateLive = new uint8_t[partitions]();
  r->spectrumRe = new float[bins]();
  r->spectrumIm = new float[bins]();
  for (int e = 0; e < 2; ++e) {
    r->lateTaps[e] = newAlignedFloats(static_cast<std::size_t>(partitions) * hop);
    r->accRe[e] = new float[bins]();
    r->accIm[e] = new float[bins]();
    r->overlap[e] = new float[hop]();
    r->direct[e] = new float[hop]();
  }
  r->timeIn = newAlignedFloats(2 * static_cast<std::size_t>(hop));
  r->timeOut = newAlignedFloats(2 * static_cast<std::size_t>(hop));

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
          float* const at = r->filters + filterAt(k / kLanes, p, i, partitions, count) + k % kLanes;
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
  int const parts = r->partitions;
  int const slot = r->newest;
  // The last taps' part of this hop, from the input of `parts` hops ago; the slot then collects the
  // part of `parts` hops ahead.
  for (int e = 0; e < 2; ++e) {
    float* const late = r->lateTaps[e] + static_cast<std::size_t>(slot) * hop;
    if (r->lateLive[slot]) {
      std::copy_n(late, hop, r->direct[e]);
      std::fill_n(late, hop, 0.0f);
    } else {
      std::fill_n(r->direct[e], hop, 0.0f);
    }
  }
  r->lateLive[slot] = 0;
  int liveChannels[kMaxLiveChannels];
  int liveCount = 0;
  bool anyLive = false;
  for (int i = 0; i < r->count; ++i) {
    r->live[i] = allSamplesZero(in[i], hop) ? 0 : 1;
    if (!r->live[i]) continue;
    for (int e = 0; e < 2; ++e) {
      addScaled(r->lateTaps[e] + static_cast<std::size_t>(slot) * hop, r->lastTap[2 * i + e], in[i], hop);
    }
    r->lateLive[slot] = 1;
    std::copy_n(in[i], hop, r->timeIn);
    fftExecuteReal(r->fft, r->timeIn, r->spectrumRe, r->spectrumIm);
    storeBlocks(r->spectra + static_cast<std::size_t>(liveCount) * kSpectrumFloats,
                static_cast<std::size_t>(r->count) * kSpectrumFloats, r->spectrumRe, r->spectrumIm, r->bins);
    liveChannels[liveCount++] = i;
    anyLive = true;
    if (liveCount == kMaxLiveChannels) {
      multiplyAddPartitions(r, liveChannels, liveCount);
      liveCount = 0;
    }
  }
  if (liveCount > 0) multiplyAddPartitions(r, liveChannels, liveCount);
  if (anyLive) {
    for (int p = 0; p < parts; ++p) r->aheadLive[(slot + p) % parts] = 1;
  }
  bool const added = r->aheadLive[slot] != 0;
  if (added) {
    takeSlot(r->ahead, slot, parts, r->blocks, r->bins, accLeftRe, accLeftIm, accRightRe, accRightIm);
    r->aheadLive[slot] = 0;
  }
  r->newest = (slot + 1) % parts;
  return added;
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
      // No product reaches this hop: only the overlap of the last hop remains.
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
  std::free(r->filters);
  delete[] r->lastTap;
  std::free(r->ahead);
  delete[] r->aheadLive;
  std::free(r->spectra);
  delete[] r->live;
  delete[] r->lateLive;
  delete[] r->spectrumRe;
  delete[] r->spectrumIm;
  for (int e = 0; e < 2; ++e) {
    std::free(r->lateTaps[e]);
    delete[] r->accRe[e];
    delete[] r->accIm[e];
    delete[] r->overlap[e];
    delete[] r->direct[e];
  }
  std::free(r->timeIn);
  std::free(r->timeOut);
  fftFree(r->fft);
  delete r;
  return nullptr;
}

VEK_KERNEL_VERSIONS(multiplyAddPartitions, multiplyAddPartitions)
VEK_KERNEL_VERSIONS(addScaled, addScaled)
