/*
 * Draws a table of slot delays, one per copy and band, and plays one channel back through a ring
 * of past spectra with those delays. Creation shuffles the delay range among the copies of a band,
 * so that they spread over it instead of clustering, and converts milliseconds to slots. Each
 * processed slot is first stored in the ring and then read back band by band at its delay. The
 * write position carries over from one frame to the next.
 */
#include "shdecorrelator.h"

#include <algorithm>
#include <new>
#include <random>
#include <vector>

#include "allocation_note.h"
#include "shsynthesis.h"
#include "tftransform.h"

namespace {
constexpr unsigned kSeed = 12345u;
// Scales a 32-bit draw to 0..1. The largest draws round up to exactly 1 in float, which is still
// below the 2.0 that marks a used key.
constexpr float kTwoToMinus32 = 2.3283064365386963e-10f;
}  // namespace

void initDecorrelatorData(DecorrelatorData** out, CommonSynthesisData const* common, int numChannels,
                          int firstChannel) {
  if (!out) return;
  *out = nullptr;
  if (!common || numChannels < 0 || firstChannel < 0 || common->numBands < 1) return;
  DecorrelatorData* d = new (vrprocessor::noted) DecorrelatorData{};
  if (!d) return;
  int const bands = common->numBands;
  d->numChannels = numChannels;
  d->firstChannel = firstChannel;
  d->numBands = bands;
  d->store = new (vrprocessor::noted) float[static_cast<size_t>(kDecorrelatorRing) * 2 * kTfBins]();
  d->delays = new (vrprocessor::noted) int32_t[static_cast<size_t>(std::max(numChannels, 1)) * bands]();
  if (!d->store || !d->delays) {
    freeDecorrelatorData(d);
    return;
  }
  for (int e = 0; e < kDecorrelatorRing; ++e) {
    d->history[e].real = d->store + static_cast<size_t>(e) * 2 * kTfBins;
    d->history[e].imag = d->history[e].real + kTfBins;
  }
  std::mt19937 generator(kSeed);
  auto uniform = [&generator]() { return static_cast<float>(generator()) * kTwoToMinus32; };
  std::vector<float> keys;
  std::vector<int> perm;
  try {
    keys.resize(static_cast<size_t>(numChannels));
    perm.resize(static_cast<size_t>(numChannels));
  } catch (...) {
    vrprocessor::NoteCurrentException();
    freeDecorrelatorData(d);
    return;
  }
  float const rate = common->sampleRate;
  for (int k = 0; k < bands; ++k) {
    // Ranking random keys gives a random permutation: perm[m] is the copy with the m-th smallest
    // key. The delays depend on the order of the draws, so an added or moved draw changes them.
    for (int c = 0; c < numChannels; ++c) keys[c] = uniform();
    for (int m = 0; m < numChannels; ++m) {
      int best = 0;
      for (int c = 1; c < numChannels; ++c) {
        if (keys[c] < keys[best]) best = c;
      }
      perm[m] = best;
      keys[best] = 2.0f;
    }
    float const g = common->bandCentreHz[k] / (rate / 2.0f);
    // The longest delay falls linearly from 22 ms at 0 Hz to 12 ms at Nyquist.
    float const maxMs = 12.0f * g + 22.0f * (1.0f - g);
    for (int c = 0; c < numChannels; ++c) {
      float const r = uniform();
      // Each copy draws within its own share of the range: with 3 copies and perm[c] = 1, u lies
      // between 1/3 and 2/3.
      float const u = (r + static_cast<float>(perm[c])) / static_cast<float>(numChannels);
      float const delayMs = 5.0f + (maxMs - 5.0f) * u;
      // The added 0.5 makes the cast below round to nearest: at 48 kHz, 5 ms is 1.875 slots and
      // gives 2.
      float const slots = rate * delayMs / 1000.0f / static_cast<float>(kTfHop) + 0.5f;
      // The ring holds ten slots; a band centre outside 0..Nyquist (even one so far out that its
      // delay has no int, or NaN) cannot push a copy past it, nor before it.
      int const delay =
          slots >= 1.0f ? static_cast<int>(std::min(slots, static_cast<float>(kDecorrelatorRing - 1))) : 0;
      d->delays[static_cast<size_t>(c) * bands + k] = delay;
    }
  }
  *out = d;
}

DecorrelatorData* freeDecorrelatorData(DecorrelatorData* d) {
  if (!d) return nullptr;
  delete[] d->store;
  delete[] d->delays;
  delete d;
  return nullptr;
}

void processDecorrelator(DecorrelatorData* d, CommonSynthesisData const* common,
                         DSPSplitComplex* const* input, DSPSplitComplex* const* output) {
  if (!d || !common || !input || !output) return;
  int const bands = std::min(d->numBands, common->numBands);
  for (int s = 0; s < common->numSlots; ++s) {
    // The slot is stored before any copy is written, so a delay of 0 reads the current spectrum
    // and in-place use works.
    DSPSplitComplex& entry = d->history[d->writeIndex];
    std::copy_n(input[s][0].real, kTfBins, entry.real);
    std::copy_n(input[s][0].imag, kTfBins, entry.imag);
    for (int c = 0; c < d->numChannels; ++c) {
      DSPSplitComplex& dst = output[s][d->firstChannel + c];
      // Rows are as long as the record's own band count, even when fewer bands are processed.
      int32_t const* row = d->delays + static_cast<size_t>(c) * d->numBands;
      for (int k = 0; k < bands; ++k) {
        int const lo = common->bandFirstBin[k];
        int const hi = common->bandLastBin[k];
        if (lo > hi) continue;
        // With writeIndex 1 and a delay of 3, src is -2 and wraps to entry 8.
        int src = d->writeIndex - row[k];
        if (src < 0) src += kDecorrelatorRing;
        std::copy(d->history[src].real + lo, d->history[src].real + hi + 1, dst.real + lo);
        std::copy(d->history[src].imag + lo, d->history[src].imag + hi + 1, dst.imag + lo);
      }
    }
    d->writeIndex = d->writeIndex + 1 == kDecorrelatorRing ? 0 : d->writeIndex + 1;
  }
}
