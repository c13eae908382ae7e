/*
 * Turns blocks of `bands` samples into spectra and back with a window ten blocks long, folded into
 * a real FFT of two blocks. The forward call keeps the last ten input blocks per channel in a
 * ring; the inverse overlap-adds into a ring of the same size, so an output block lines up with
 * the input of nine calls earlier. An optional hybrid stage follows the forward FFT and precedes
 * the inverse one: it splits the four bins above bin 0 into halves and delays the whole spectrum
 * by three more calls. Each ring position advances once per call, so a call must cover all
 * channels.
 */
#include "aliasfreestft.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "allocation_note.h"

namespace {

constexpr int kBlocks = 10;
// The newest spectrum plus the six before it, as far back as the quadrature filter reaches.
constexpr int kHybridSlots = 7;
constexpr int kHybridSplitBins = 4;  // bins 1 .. 4 are split into two half-bins each

float* allocFloats(std::size_t n) { return static_cast<float*>(vrprocessor::NotedCalloc(n, sizeof(float))); }

// Powers of two from 32 to 1024, so that 1024 / bands is a whole step through the prototype
// filter.
bool validBandCount(int bands) {
  for (int m = 32; m <= 1024; m *= 2) {
    if (bands == m) return true;
  }
  return false;
}

// Allocates `count` zeroed arrays of `length` floats; false on failure (the table keeps what it
// got, for the free path).
bool allocTable(float*** table, int count, std::size_t length) {
  if (count <= 0) return true;
  *table = static_cast<float**>(vrprocessor::NotedCalloc(static_cast<std::size_t>(count), sizeof(float*)));
  if (!*table) return false;
  for (int i = 0; i < count; ++i) {
    (*table)[i] = allocFloats(length);
    if (!(*table)[i]) return false;
  }
  return true;
}

// `count` may exceed the rows allocated: after a failure in allocTable the remaining pointers are
// still null, which free accepts.
void freeTable(float** table, int count) {
  if (!table) return;
  for (int i = 0; i < count; ++i) std::free(table[i]);
  std::free(table);
}

}  // namespace

AliasFreeStftData* aliasFreeSTFTinit(AliasFreeStftData** out, int bands, int inChannels,
                                     int outChannels, int lowDelay, int hybrid) {
  if (!out) return nullptr;
  *out = nullptr;
  // No low-delay prototype is provided; nothing in the system asks for one.
  if (!validBandCount(bands) || inChannels < 0 || outChannels < 0 || lowDelay != 0) {
    return nullptr;
  }
  auto* s = static_cast<AliasFreeStftData*>(vrprocessor::NotedCalloc(1, sizeof(AliasFreeStftData)));
  if (!s) return nullptr;
  int const m = bands;
  int const length = kBlocks * m;
  // Set before the tables are allocated, because aliasFreeSTFTfree uses these counts to release a
  // partly built state.
  s->inChannels = inChannels;
  s->outChannels = outChannels;
  s->bands = m;
  s->windowLength = length;
  s->lowDelay = 0;
  s->blockCount = kBlocks;
  std::size_t const len = static_cast<std::size_t>(length);
  bool ok = (s->analysisWindow = allocFloats(len)) != nullptr;
  ok = ok && (s->synthesisWindow = allocFloats(len)) != nullptr;
  ok = ok && (s->frame = allocFloats(2 * static_cast<std::size_t>(m))) != nullptr;
  ok = ok && allocTable(&s->inputHistory, inChannels, len);
  ok = ok && allocTable(&s->outputOverlap, outChannels, len);
  ok = ok && fftCreate(&s->fft, 2 * static_cast<std::size_t>(m), 1, 4) == 0;
  if (ok && hybrid) {
    s->hybridEnabled = 1;
    ok = hybridFilterBankInit(&s->hybrid, m, inChannels, outChannels) != nullptr;
  }
  if (!ok) {
    aliasFreeSTFTfree(s);
    return nullptr;
  }

  // Both windows carry the square root, so their product applies the two FFT scales exactly once.
  float const scale = std::sqrt(s->fft->forwardScale * s->fft->inverseScale);
  float const* proto = protoFilter1024();
  // Smaller sizes decimate the prototype: 256 bands read every 4th value, from index 0 to 10236.
  // The windows are stored time-reversed, so index 0 meets the oldest sample.
  int const step = 1024 / m;
  for (int i = 0; i < length; ++i) {
    float const v = scale * kProtoFilterGain * proto[step * i];
    s->analysisWindow[length - 1 - i] = v;
    s->synthesisWindow[length - 1 - i] = v;
  }
  *out = s;
  return s;
}

void aliasFreeSTFTfree(AliasFreeStftData* s) {
  if (!s) return;
  hybridFilterBankFree(s->hybrid);
  freeTable(s->inputHistory, s->inChannels);
  freeTable(s->outputOverlap, s->outChannels);
  std::free(s->analysisWindow);
  std::free(s->synthesisWindow);
  std::free(s->frame);
  fftFree(s->fft);
  std::free(s);
}

// Each in[ch] supplies `bands` samples. Each out[ch] needs room for bands + 1 values, or bands + 5
// with the hybrid stage, which widens the spectrum in place.
void aliasFreeSTFTforward(AliasFreeStftData* s, float* const* in, DSPSplitComplex* out) {
  int const m = s->bands;
  int const r = s->analysisRing;
  float* frame = s->frame;
  for (int ch = 0; ch < s->inChannels; ++ch) {
    float* history = s->inputHistory[ch];
    std::copy_n(in[ch], m, history + r * m);
    std::fill_n(frame, 2 * m, 0.0f);
    // Fold the ten blocks, oldest first, alternately into the two halves of the frame.
    for (int j = 0; j < kBlocks; ++j) {
      // Block r was just written, so r + 1 is the oldest and j = 9 comes back to r.
      float const* block = history + ((r + 1 + j) % kBlocks) * m;
      float const* window = s->analysisWindow + j * m;
      float* half = frame + (j % 2) * m;
      for (int k = 0; k < m; ++k) half[k] += block[k] * window[k];
    }
    fftExecuteReal(s->fft, frame, out[ch].real, out[ch].imag);
  }
  s->analysisRing = (r + 1) % kBlocks;
  if (s->hybrid) hybridFilterBankForward(s->hybrid, out);
}

// With the hybrid stage, `in` is overwritten by the merged spectrum before the FFT reads it.
void aliasFreeSTFTinverse(AliasFreeStftData* s, DSPSplitComplex* in, float* const* out) {
  if (s->hybrid) hybridFilterBankInverse(s->hybrid, in);
  int const m = s->bands;
  int const r = s->synthesisRing;
  float* frame = s->frame;
  for (int ch = 0; ch < s->outChannels; ++ch) {
    ifftExecuteReal(s->fft, in[ch].real, in[ch].imag, frame);
    float* overlap = s->outputOverlap[ch];
    // The previous call output this block. It must be cleared before j = 9 starts a new sum in it.
    std::fill_n(overlap + r * m, m, 0.0f);
    for (int j = 0; j < kBlocks; ++j) {
      float* block = overlap + ((r + 1 + j) % kBlocks) * m;
      float const* window = s->synthesisWindow + j * m;
      float const* half = frame + (j % 2) * m;
      for (int k = 0; k < m; ++k) block[k] += window[k] * half[k];
    }
    // This block has now received its tenth and last contribution (j = 0); the next call clears
    // it.
    std::copy_n(overlap + ((r + 1) % kBlocks) * m, m, out[ch]);
  }
  s->synthesisRing = (r + 1) % kBlocks;
}

// ---- hybrid stage ----

HybridFilterBankData* hybridFilterBankInit(HybridFilterBankData** out, int bands, int inChannels,
                                           int outChannels) {
  if (!out) return nullptr;
  *out = nullptr;
  if (bands < kHybridSplitBins + 1 || inChannels < 0 || outChannels < 0) return nullptr;
  auto* h = static_cast<HybridFilterBankData*>(vrprocessor::NotedCalloc(1, sizeof(HybridFilterBankData)));
  if (!h) return nullptr;
  h->inChannels = inChannels;
  h->outChannels = outChannels;
  h->bands = bands;
  std::size_t const values = static_cast<std::size_t>(inChannels) * kHybridSlots *
                             (static_cast<std::size_t>(bands) + 1);
  // With no input channels the history stays null, and the forward loop never touches it.
  if (values > 0) {
    h->historyRe = allocFloats(values);
    h->historyIm = allocFloats(values);
    if (!h->historyRe || !h->historyIm) {
      hybridFilterBankFree(h);
      return nullptr;
    }
  }
  *out = h;
  return h;
}

void hybridFilterBankFree(HybridFilterBankData* h) {
  if (!h) return;
  std::free(h->historyRe);
  std::free(h->historyIm);
  std::free(h);
}

// Expects bands + 1 values per channel and leaves bands + 5. The input is saved to the history
// first, so the spectrum can be rewritten in place.
void hybridFilterBankForward(HybridFilterBankData* h, DSPSplitComplex* spectra) {
  constexpr float c1 = 0.031273141f;
  constexpr float c2 = 0.28127313f;
  int const m = h->bands;
  std::size_t const bins = static_cast<std::size_t>(m) + 1;
  int const t = (h->ringIndex + 1) % kHybridSlots;
  h->ringIndex = t;
  auto slot = [t](int back) { return (t - back + kHybridSlots) % kHybridSlots; };
  for (int ch = 0; ch < h->inChannels; ++ch) {
    float* histRe = h->historyRe + static_cast<std::size_t>(ch) * kHybridSlots * bins;
    float* histIm = h->historyIm + static_cast<std::size_t>(ch) * kHybridSlots * bins;
    float* re = spectra[ch].real;
    float* im = spectra[ch].imag;
    std::copy_n(re, bins, histRe + slot(0) * bins);
    std::copy_n(im, bins, histIm + slot(0) * bins);

    // The spectrum of three calls ago: bin 0, half-bins, then bins 5 .. M at 9 .. M + 4.
    float const* dRe = histRe + slot(3) * bins;
    float const* dIm = histIm + slot(3) * bins;
    re[0] = dRe[0];
    im[0] = dIm[0];
    // Each half starts as half of the delayed bin. The filter below adds to one what it takes from
    // the other, so their sum remains the delayed bin.
    for (int j = 1; j <= kHybridSplitBins; ++j) {
      re[2 * j - 1] = re[2 * j] = 0.5f * dRe[j];
      im[2 * j - 1] = im[2 * j] = 0.5f * dIm[j];
    }
    std::copy(dRe + kHybridSplitBins + 1, dRe + bins, re + 2 * kHybridSplitBins + 1);
    std::copy(dIm + kHybridSplitBins + 1, dIm + bins, im + 2 * kHybridSplitBins + 1);

    // Quadrature filter over frames t, t-2, t-4, t-6, centred on the delayed frame.
    float const* x0Re = histRe + slot(0) * bins;
    float const* x0Im = histIm + slot(0) * bins;
    float const* x2Re = histRe + slot(2) * bins;
    float const* x2Im = histIm + slot(2) * bins;
    float const* x4Re = histRe + slot(4) * bins;
    float const* x4Im = histIm + slot(4) * bins;
    float const* x6Re = histRe + slot(6) * bins;
    float const* x6Im = histIm + slot(6) * bins;
    for (int j = 1; j <= kHybridSplitBins; ++j) {
      // f + i * g is i times the antisymmetric difference c1 * (x0 - x6) + c2 * (x2 - x4). For a
      // bin whose phase turns a quarter per call its magnitude is 2 * (c2 - c1) = 0.5, so one half
      // gets the whole bin and the other nothing; with no turn it is 0 and both keep 0.5.
      float const f = -c1 * x0Im[j] - c2 * x2Im[j] + c2 * x4Im[j] + c1 * x6Im[j];
      float const g = c1 * x0Re[j] + c2 * x2Re[j] - c2 * x4Re[j] - c1 * x6Re[j];
      // The hop is half the FFT length, so the centre of bin j turns by j * pi per call. In odd
      // bins this swaps which turning direction lies below the centre, and the sign swaps with it
      // to keep the halves in the same frequency order.
      float const sign = (j % 2 == 1) ? 1.0f : -1.0f;
      re[2 * j - 1] -= sign * f;
      im[2 * j - 1] -= sign * g;
      re[2 * j] += sign * f;
      im[2 * j] += sign * g;
    }
  }
}

// Needs no history and adds no delay, since the two halves sum to the bin.
void hybridFilterBankInverse(HybridFilterBankData* h, DSPSplitComplex* spectra) {
  int const m = h->bands;
  for (int ch = 0; ch < h->outChannels; ++ch) {
    float* re = spectra[ch].real;
    float* im = spectra[ch].imag;
    // Ascending j is required in place: bin j is written only after entries 2j - 1 and 2j are
    // read, and never over an entry still to come.
    for (int j = 1; j <= kHybridSplitBins; ++j) {
      re[j] = re[2 * j - 1] + re[2 * j];
      im[j] = im[2 * j - 1] + im[2 * j];
    }
    // Bins 5 to `bands` move down four places. The ranges overlap, hence memmove; the four entries
    // past the last bin keep old values.
    std::memmove(re + kHybridSplitBins + 1, re + 2 * kHybridSplitBins + 1,
                 static_cast<std::size_t>(m - kHybridSplitBins) * sizeof(float));
    std::memmove(im + kHybridSplitBins + 1, im + 2 * kHybridSplitBins + 1,
                 static_cast<std::size_t>(m - kHybridSplitBins) * sizeof(float));
  }
}
