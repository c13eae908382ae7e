// AAC encoder quantisation and rate control: the non-uniform quantiser (ISO/IEC 14496-3 subclause
// 4.6.1.3 inverse quantisation, scalefactor offset 100), noise measurement, the noise-controlled
// coarsening loop and the global-step loop, and the final pass that keeps every coded scalefactor
// decodable.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "aac_encoder_internal.h"

namespace {

// The two slots are cast from untyped pointers, so the index and type used here and in huffmanOf
// must agree with whatever fills quantTables.
const AACQuantTables* tablesOf(const AACChannelData* ch) {
  return static_cast<const AACQuantTables*>(ch->quantTables[0]);
}

const AACHuffmanTables* huffmanOf(const AACChannelData* ch) {
  return static_cast<const AACHuffmanTables*>(ch->quantTables[1]);
}

int bandStart(const AACChannelData* ch, int g, int b) { return ch->sfbOffset[g][b]; }
int bandWidth(const AACChannelData* ch, int g, int b) { return ch->sfbOffset[g][b + 1] - ch->sfbOffset[g][b]; }

// In this stage sfbInvThr acts as a reciprocal threshold: noise times this value is the
// noise-to-threshold ratio. A value near zero marks a band without a threshold.
bool hasThreshold(const AACChannelData* ch, int g, int b) { return ch->sfbInvThr[g][b] > 1e-20f; }

int maxAbs(const int16_t* v, int n) { return FindMaxCoef(v, n); }

// Quantises a band at sf into q, raising sf until no magnitude exceeds the escape range.
int quantiseBounded(const AACChannelData* ch, int g, int b, int sf, int16_t* q, float rounding) {
  const int start = bandStart(ch, g, b), n = bandWidth(ch, g, b);
  sf = std::clamp(sf, 0, 255);
  for (;;) {
    QuantAACLines(ch->spectrum[0] + start, q + start, n, sf, rounding);
    // The loop ends because sf grows by one each round and 255 is accepted unconditionally.
    // Callers have to store the returned scalefactor, since it may be higher than the one they
    // passed.
    if (sf >= 255 || maxAbs(q + start, n) <= kAacMaxQuantValue) return sf;
    ++sf;
  }
}

// Bits of a channel at its current quantised values: sectioning plus scalefactors.
int countChannel(AACChannelData* ch, int limit, int* spectralOut = nullptr) {
  const AACHuffmanTables* t = huffmanOf(ch);
  // An unusable count returns early and leaves spectralOut untouched, so callers initialise it
  // themselves.
  if (NoiselessCount(ch, ch->quantSpec, ch->sfbBits, t, limit) >= kAacUnusableBits) return kAacUnusableBits;
  AACSectionData sections;
  const int spectral = NoiselessMerge(ch, t, &sections);
  if (spectralOut) *spectralOut = spectral;
  return spectral + EncodeScaleFactors(nullptr, t, ch, nullptr, 0);
}

}  // namespace

// Packs group and band into one number, with 64 places per group: group 2, band 5 gives 133, and
// GetIndexValue splits that into 133 >> 6 = 2 and 133 & 63 = 5. Bands must stay below 64.
int32_t SetIndexValue(int group, int band) { return group * 64 + band; }

int GetIndexValue(int32_t index, int* group) {
  if (group) *group = index >> 6;
  return index & 63;
}

void InitQuantMapper(AACQuantMapper* m) {
  *m = AACQuantMapper{};
  m->count = kAacMaxNoiseItems;
}

namespace {
// Quantiser step 2^(-3/16 (sf - 100)) and its zero threshold per scalefactor, computed once with
// the same expressions the quantiser would evaluate per call.
struct QuantSteps {
  float step[256], zero[256];
  QuantSteps() {
    for (int sf = 0; sf < 256; ++sf) {
      // The exponent is 3/4 of the usual quarter-power-of-two step, so the quantiser expects lines
      // whose magnitudes were already raised to the power 3/4.
      step[sf] = std::exp2(-0.1875f * float(sf - 100));
      // 0.5946 and the rounding offset 0.4054 add up to 1, so at full rounding the zero threshold
      // is exactly where the rounded value would reach 1.
      zero[sf] = 0.5946f / step[sf];
    }
  }
};
const QuantSteps& quantSteps() {
  // Built on the first call and shared afterwards; the language guarantees that a function-local
  // static is initialised once, even with several threads.
  static const QuantSteps steps;
  return steps;
}

// The quantiser of one scalefactor: lines at or below the zero threshold give 0 (branch-free).
struct LineQuantiser {
  float g, z, add;
  // A rounding factor below 1 lowers the offset and so widens the range that gives 0. With 0.75
  // the offset is 0.304, and a scaled line of 0.65 reaches 0.954 and truncates to 0, although it
  // lies above the zero threshold.
  LineQuantiser(int sf, float rounding) : add(0.4054f * rounding) {
    if (sf >= 0 && sf < 256) {
      g = quantSteps().step[sf];
      z = quantSteps().zero[sf];
    } else {
      // Scalefactors outside the table get the same formula evaluated directly, so a trial value
      // out of range does not index past the arrays.
      g = std::exp2(-0.1875f * float(sf - 100));
      z = 0.5946f / g;
    }
  }
  int16_t operator()(float y) const {
    const float a = std::fabs(y);
    // The cap keeps the later cast to int16_t in range. As an example, at sf 104 the step is
    // 2^-0.75 = 0.5946, so a line of 10 gives 5.946 + 0.405 = 6.35 and is coded as 6.
    const float v = std::min(a * g + add, 32767.0f);
    const int m = a <= z ? 0 : int(v);
    return int16_t(y < 0.0f ? -m : m);
  }
};

// sign(q) |q|^(4/3) x gain; pow43[0] is 0 and pow43[1] is 1, so zeros and -1 need no case of
// their own.
inline float dequantLine(const AACQuantTables* t, int q, float gain) {
  const int a = q < 0 ? -q : q;
  // Beyond the table, a x cbrt(a) equals a^(4/3), the same function: 8 gives 8 x 2 = 16.
  const float m = a < 256 ? t->pow43[a] : float(a) * std::cbrt(float(a));
  return (q < 0 ? -m : m) * gain;
}
}  // namespace

float QuantAACLines(const float* in, int16_t* out, int n, int sf, float rounding) {
  const LineQuantiser quant(sf, rounding);
  for (int i = 0; i < n; ++i) out[i] = quant(in[i]);
  return quant.z;
}

void QuantizeAACBand(AACChannelData* ch, int g, int b, float rounding) {
  if (IsSpecialHCbBand(ch->codebook[g][b])) return;
  // The scalefactor is written back because the escape limit may have raised it; decoder and noise
  // measurement must use the value the lines were really quantised with.
  ch->scalefactor[g][b] = int16_t(quantiseBounded(ch, g, b, ch->scalefactor[g][b], ch->quantSpec, rounding));
}

void QuantizeAACSpectra(AACChannelData* ch, float rounding) {
  // Clearing first ensures that lines outside the coded bands hold zeros and not values from an
  // earlier pass.
  std::fill_n(ch->quantSpec, kAacFrameLines, int16_t(0));
  ForCodedBands(ch, [&](int g, int b) { QuantizeAACBand(ch, g, b, rounding); });
}

void DeQuantAACLines(const AACQuantTables* t, const int16_t* in, float* out, int n, int sf) {
  const float gain = t->gain[std::clamp(sf, 0, 255)];
  for (int i = 0; i < n; ++i) out[i] = dequantLine(t, in[i], gain);
}

void DeQuantizeAACBand(AACChannelData* ch, int g, int b) {
  const int start = bandStart(ch, g, b);
  DeQuantAACLines(tablesOf(ch), ch->quantSpec + start, ch->spectrum[2] + start, bandWidth(ch, g, b),
                  ch->scalefactor[g][b]);
}

void DeQuantizeAACSpectra(AACChannelData* ch) {
  ForCodedBands(ch, [&](int g, int b) { DeQuantizeAACBand(ch, g, b); });
  // Lines between max_sfb and the end of each group's layout are set to zero, because nothing is
  // coded for them.
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    const int from = ch->sfbOffset[g][ch->maxSfb], to = ch->sfbOffset[g][ch->numSfb];
    std::fill(ch->spectrum[2] + from, ch->spectrum[2] + to, 0.0f);
  }
}

float AACNoiseLines(const float* a, const float* b, int n) {
  float e = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    e += d * d;
  }
  return e;
}

float AACNoiseBand(AACChannelData* ch, int g, int b) {
  if (IsSpecialHCbBand(ch->codebook[g][b])) return ch->sfbNoise[g][b] = 0.0f;
  const int start = bandStart(ch, g, b);
  // Compares the original lines in spectrum[1] with the dequantised ones in spectrum[2], so the
  // band has to be dequantised before this call. The sum of squares is stored and returned.
  return ch->sfbNoise[g][b] = AACNoiseLines(ch->spectrum[1] + start, ch->spectrum[2] + start, bandWidth(ch, g, b));
}

void AACNoiseSpectra(AACChannelData* ch) {
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->maxSfb; ++b) AACNoiseBand(ch, g, b);
  }
}

// Tries one scalefactor without changing the channel's scalefactor or stored noise. Lines go into
// q and dq at the band's place in the full spectrum. The escape range is not enforced here, so
// callers check the magnitudes themselves before keeping a result.
float ProcessAACSfbBand(AACChannelData* ch, int sf, int16_t* q, float* dq, int g, int b, float rounding) {
  if (IsSpecialHCbBand(ch->codebook[g][b])) return 0.0f;
  const int start = bandStart(ch, g, b), n = bandWidth(ch, g, b);
  // Quantise, dequantise and measure in one pass (the same arithmetic as the three line functions).
  const LineQuantiser quant(sf, rounding);
  const AACQuantTables* t = tablesOf(ch);
  const float gain = t->gain[std::clamp(sf, 0, 255)];
  const float* x = ch->spectrum[0] + start;
  const float* original = ch->spectrum[1] + start;
  int16_t* qb = q + start;
  float* dqb = dq + start;
  float e = 0.0f;
  for (int i = 0; i < n; ++i) {
    qb[i] = quant(x[i]);
    dqb[i] = dequantLine(t, qb[i], gain);
    const float d = original[i] - dqb[i];
    e += d * d;
  }
  return e;
}

// Makes a trial permanent by copying its lines into the channel. The scalefactor and the noise
// belong to the same trial and are stored by the caller.
void AcceptAACSfbBand(AACChannelData* ch, const int16_t* q, const float* dq, int g, int b) {
  const int start = bandStart(ch, g, b), n = bandWidth(ch, g, b);
  std::copy_n(q + start, n, ch->quantSpec + start);
  std::copy_n(dq + start, n, ch->spectrum[2] + start);
}

// Returns the first usable scalefactor in group-major order, passing over special bands and the
// values 0 and unset. A channel without one gets 100, where the quantiser step is 1.
int GetGlobalGain(const AACChannelData* ch) {
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->maxSfb; ++b) {
      const int sf = ch->scalefactor[g][b];
      if (!IsSpecialHCbBand(ch->codebook[g][b]) && sf != 0 && sf != kAacUnsetScalefactor) return sf;
    }
  }
  return 100;
}

int AmplifyScalefactors(AACChannelData* ch, int d) {
  int changed = 0;
  ForCodedBands(ch, [&](int g, int b) {
    const int sf = ch->scalefactor[g][b];
    // A band may not drop below its own minimum scalefactor, so a negative d can have less effect
    // than asked. The return value tells the search loops whether another step can still move
    // something.
    const int lo = std::max<int>(0, ch->sfbMinScalefactor[g][b]);
    const int next = std::clamp(sf + d, lo, 255);
    if (next != sf) {
      ch->scalefactor[g][b] = int16_t(next);
      changed = 1;
    }
  });
  return changed;
}

int GainChangeFactor(AACChannelData* ch, int* flag, int* gain, int limit) {
  const int old = ch->globalGain;
  ch->globalGain = int16_t(GetGlobalGain(ch));
  if (gain) *gain = ch->globalGain;
  if (old - limit <= 0) {
    if (flag) *flag = 0;
    return 0;
  }
  // Measures how far the new gain lies below the old one less the limit: old 120, limit 10 and new
  // 105 give 5. The flag is cleared when no correction is left and is not set here.
  const int r = (old - limit) - ch->globalGain;
  if (r <= 0 && flag) *flag = 0;
  return r;
}

int AACMapNoiseValues(AACChannelData* ch, AACNoiseItem* items, int* anyAbove) {
  int n = 0;
  ForCodedBands(ch, [&](int g, int b) {
    if (n >= kAacMaxNoiseItems) return;
    if (!hasThreshold(ch, g, b)) {
      // A band without a threshold is emptied in both the input lines and the quantised values, so
      // that a later requantisation also yields zeros.
      ch->codebook[g][b] = 0;
      const int start = bandStart(ch, g, b), w = bandWidth(ch, g, b);
      std::fill_n(ch->spectrum[0] + start, w, 0.0f);
      std::fill_n(ch->quantSpec + start, w, int16_t(0));
    }
    // Above 1 the noise exceeds the threshold. anyAbove is raised but not cleared here, so the
    // caller starts it at 0.
    const float v = ch->sfbNoise[g][b] * ch->sfbInvThr[g][b];
    if (v > 1.0f && anyAbove) *anyAbove = 1;
    items[n++] = AACNoiseItem{v, SetIndexValue(g, b)};
  });
  return n;
}

namespace {

// Code length of a scalefactor difference, 60 steps either way.
int diffBits(int d) { return SfacSingleCount(nullptr, std::clamp(d, -60, 60)); }

// Spectral bits of a band at scalefactor k as its PE model puts them: 0.7 x active lines x f(x),
// x = E - 0.375 (k - 100), with f(x) = x for x >= 3 and 0.5593573 x + 1.3219281 below (the PE
// formula of the threshold stage); E is the band's energy term, half the log2 of its mean MDCT
// line energy.
float spectralEstimate(const AACChannelData* ch, int g, int b, int k) {
  const float e = ch->sfbEnergy[g][b] > 0.0f ? std::log2(ch->sfbEnergy[g][b] / bandWidth(ch, g, b)) * 0.5f : 0.0f;
  // One scalefactor step costs 0.375 per line. With a mean line energy of 256, e is 4; at k = 104,
  // x is 2.5 and f is 2.72, so ten active lines are put at about 19 bits. The two branches of f
  // meet at x = 3.
  const float x = e - 0.375f * float(k - 100);
  const float f = x >= 3.0f ? x : 0.5593573f * x + 1.3219281f;
  return 0.7f * float(ch->sfbActiveLines[g][b]) * f;
}

// Change of the spectral estimate from scalefactor `from` to `to`, truncated to hundredths.
float spectralChange(const AACChannelData* ch, int g, int b, int from, int to) {
  // Positive when the move makes the quantiser finer and the band dearer, negative when it
  // coarsens it.
  return std::trunc((spectralEstimate(ch, g, b, to) - spectralEstimate(ch, g, b, from)) * 100.0f) / 100.0f;
}

struct BandRef {
  int g, b;
};

// The coded bands, whose scalefactors the decoder reads as a chain of differences: below max_sfb,
// not special, scalefactor set and a non-zero value at the band maximum (a band quantised to zeros
// takes codebook 0 and sends no scalefactor); in group-major order.
int scalefactorChain(const AACChannelData* ch, BandRef* out) {
  int n = 0;
  ForCodedBands(ch, [&](int g, int b) {
    // Testing the peak line is enough: the quantiser grows with magnitude, so if the largest line
    // gives 0, the others do too. sfbPeakIndex counts from the start of the spectrum, not of the
    // band.
    if (ch->scalefactor[g][b] != kAacUnsetScalefactor && ch->quantSpec[ch->sfbPeakIndex[g][b]] != 0)
      out[n++] = BandRef{g, b};
  });
  return n;
}

bool withinEscapeRange(const AACChannelData* ch, const int16_t* q, int g, int b) {
  return maxAbs(q + bandStart(ch, g, b), bandWidth(ch, g, b)) <= kAacMaxQuantValue;
}

}  // namespace

int MinimizeSingleDPCM(AACChannelData* ch, const AACHuffmanTables*) {
  BandRef bands[kAacMaxGroups * kAacMaxSfb];
  const int n = scalefactorChain(ch, bands);
  if (n == 0) return 0;
  // Reads the channel on every call, so neighbours changed earlier in the search are seen with
  // their new values.
  auto sf = [ch, &bands](int i) -> int { return ch->scalefactor[bands[i].g][bands[i].b]; };
  // Per band: the best distortion so far, the upper limit of its candidates, and the neighbours and
  // spent bits of its last evaluation.
  struct State {
    float best;
    int upper;
    bool evaluated;
    int prev, next;
    float spent;
  };
  State st[kAacMaxGroups * kAacMaxSfb];
  for (int i = 0; i < n; ++i) st[i] = State{100000.0f, sf(i), false, 0, 0, 0.0f};
  int16_t q[kAacFrameLines];
  float dq[kAacFrameLines];
  float spent = 0.0f;  // estimated bits of the changes made so far
  int globalGain = GetGlobalGain(ch);
  int changes = 0;
  bool changed = true;
  // Lowers one band at a time and then scans again, since a change alters the differences of both
  // neighbours. Every accepted change reduces a scalefactor that is bounded from below, so the
  // loop ends.
  while (changed) {
    changed = false;
    for (int i = 0; i < n && !changed; ++i) {
      const BandRef& r = bands[i];
      // The first band of a group and the last band of the chain keep their scalefactors.
      if (r.b == 0 || i + 1 >= n) continue;
      const int d = sf(i);
      const int p = i > 0 ? sf(i - 1) : globalGain;
      const int x = sf(i + 1);
      State& s = st[i];
      // A band is evaluated again only if a neighbour moved or the spent bits have fallen since
      // its last turn; otherwise the outcome would be the same.
      if (s.evaluated && s.prev == p && s.next == x && !(spent < s.spent)) continue;
      s.evaluated = true;
      s.prev = p;
      s.next = x;
      s.spent = spent;
      const int floorSf = std::max<int>(0, ch->sfbMinScalefactor[r.g][r.b]);
      // Candidates lie strictly above the lower neighbour and the band's own minimum, and within
      // 60 of the higher neighbour. With neighbours 100 and 104 and a band at 110, the scan runs
      // from 109 down to 101.
      const int low = std::max(floorSf, std::min(p, x));
      const int high = std::max(p, x) - 60;
      if (!(low < d && d <= low + 60 && d >= high)) continue;
      const int base = diffBits(d - p) + diffBits(x - d);
      bool exceeded = false;
      int bestK = d;
      float bestEstimate = 0.0f;
      for (int k = d - 1; k > low && k >= high && k < s.upper; --k) {
        const float estimate =
            spent + spectralChange(ch, r.g, r.b, d, k) + float(diffBits(k - p) + diffBits(x - k) - base);
        // Up to 9 estimated extra bits may be spent over the whole channel. A candidate over that
        // is skipped without ending the scan, because the difference codes may get shorter further
        // down.
        if (estimate > 9.0f) {
          exceeded = true;
          continue;
        }
        // Moves the upper limit down past candidates already measured, so a later evaluation does
        // not repeat them. Once one candidate went over the bit limit, the bound stays, leaving
        // those below it open for another try.
        if (!exceeded) s.upper = k;
        const float noise = ProcessAACSfbBand(ch, k, q, dq, r.g, r.b, 1.0f);
        if (noise < s.best && withinEscapeRange(ch, q, r.g, r.b)) {
          s.best = noise;
          bestK = k;
          bestEstimate = estimate;
        }
      }
      if (bestK != d) {
        ch->scalefactor[r.g][r.b] = int16_t(bestK);
        // The trial buffers hold the last candidate, not the best one, so the winner is quantised
        // once more, this time straight into the channel.
        ch->sfbNoise[r.g][r.b] = ProcessAACSfbBand(ch, bestK, ch->quantSpec, ch->spectrum[2], r.g, r.b, 1.0f);
        spent = bestEstimate;
        // The changed band may be the one that defines the global gain, which serves as the left
        // neighbour of the chain's first band.
        globalGain = GetGlobalGain(ch);
        ++changes;
        changed = true;  // the scan restarts
      }
    }
  }
  return changes;
}

int MinimizeMultipleDPCM(AACChannelData* ch, const AACHuffmanTables*) {
  // Bands at or above max_sfb are cleared.
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = ch->maxSfb; b < ch->numSfb; ++b) {
      ch->codebook[g][b] = 0;
      ch->scalefactor[g][b] = kAacUnsetScalefactor;
    }
  }
  BandRef bands[kAacMaxGroups * kAacMaxSfb];
  const int n = scalefactorChain(ch, bands);
  if (n == 0) return 0;
  auto sf = [ch, &bands](int i) -> int { return ch->scalefactor[bands[i].g][bands[i].b]; };
  int lo = 255, hi = 0;
  for (int i = 0; i < n; ++i) {
    lo = std::min(lo, sf(i));
    hi = std::max(hi, sf(i));
  }
  // Nothing is done if the chain spans more than 60, the largest difference that can be coded, or
  // if its highest scalefactor is 0.
  if (hi == 0 || hi - lo > 60) return 0;
  int16_t q[kAacFrameLines];
  float dq[kAacFrameLines];
  int changes = 0;
  float accepted = 0.0f;  // estimated bits of the runs changed so far
  // Works down from just below the highest scalefactor, flattening stretches that stick out above
  // each level. Runs lowered at one level can join longer runs at the next.
  for (int level = hi - 1; level > lo; --level) {
    int i = 0;
    while (i < n) {
      if (sf(i) <= level) {
        ++i;
        continue;
      }
      // A run of consecutive bands above the level.
      int j = i;
      bool allowed = true;
      while (j < n && sf(j) > level) {
        // One band whose minimum lies above the level blocks the whole run, as its members are
        // moved together or not at all.
        if (ch->sfbMinScalefactor[bands[j].g][bands[j].b] > level) allowed = false;
        ++j;
      }
      if (allowed) {
        // Difference lengths around and inside the run, before and after. The chain's first band
        // carries the global gain itself, so its difference is 0 either way.
        int before = 0, after = 0;
        if (i > 0) {
          before += diffBits(sf(i) - sf(i - 1));
          after += diffBits(level - sf(i - 1));
        }
        for (int k = i + 1; k < j; ++k) {
          before += diffBits(sf(k) - sf(k - 1));
          after += diffBits(0);
        }
        if (j < n) {
          before += diffBits(sf(j) - sf(j - 1));
          after += diffBits(sf(j) - level);
        }
        // For a run 108, 108 between two bands at 100 and a level of 102, the differences +8, 0,
        // -8 become +2, 0, -2. The shorter codes are weighed against the extra spectral bits of
        // the finer steps added next.
        float estimate = float(after - before);
        for (int k = i; k < j; ++k) estimate += spectralChange(ch, bands[k].g, bands[k].b, sf(k), level);
        // The limit of 5 bits applies to the sum over accepted runs, so a run that saves bits
        // leaves room for a later one that costs some.
        if (accepted + estimate < 5.0f) {
          bool ok = true;
          float previous = 0.0f, trial = 0.0f;
          for (int k = i; k < j && ok; ++k) {
            const BandRef& r = bands[k];
            const float noise = ProcessAACSfbBand(ch, level, q, dq, r.g, r.b, 1.0f);
            // Every band of the run has to stay within its threshold and the escape range; the
            // first failure ends the trial.
            ok = noise <= 1.0f / ch->sfbInvThr[r.g][r.b] && withinEscapeRange(ch, q, r.g, r.b);
            previous += ch->sfbNoise[r.g][r.b];
            trial += noise;
          }
          // Besides meeting the limits, the run as a whole must get less noisy. The trial used
          // separate buffers, so a refused run leaves the channel as it was.
          if (ok && trial < previous) {
            for (int k = i; k < j; ++k) {
              const BandRef& r = bands[k];
              ch->scalefactor[r.g][r.b] = int16_t(level);
              ch->sfbNoise[r.g][r.b] = ProcessAACSfbBand(ch, level, ch->quantSpec, ch->spectrum[2], r.g, r.b, 1.0f);
            }
            accepted += estimate;
            ++changes;
          }
        }
      }
      i = j;
    }
  }
  return changes;
}

int PrepareAACQuant(AACChannelData* ch, const AACHuffmanTables* t, AACQuantMapper* m, int* anyAbove,
                    float rounding, int mapNoise, int minimiseDpcm, int keepGain) {
  if (!keepGain) ch->globalGain = int16_t(GetGlobalGain(ch));
  QuantizeAACSpectra(ch, rounding);
  // Both the noise map and the scalefactor searches read the stored band noise, so it must be
  // measured before either of them.
  if (mapNoise || minimiseDpcm) {
    DeQuantizeAACSpectra(ch);
    AACNoiseSpectra(ch);
  }
  if (minimiseDpcm) {
    MinimizeSingleDPCM(ch, t);
    MinimizeMultipleDPCM(ch, t);
    // SfcLimit runs after both searches, and the gain and the quantised lines are then derived
    // again from the final scalefactors. keepGain protects the global gain only when this branch
    // is not taken.
    SfcLimit(ch);
    ch->globalGain = int16_t(GetGlobalGain(ch));
    QuantizeAACSpectra(ch, rounding);
    if (mapNoise) {
      DeQuantizeAACSpectra(ch);
      AACNoiseSpectra(ch);
    }
  }
  // Mapping comes before the count because it empties bands without a threshold, which then cost
  // no spectral bits.
  if (mapNoise && m) m->count = AACMapNoiseValues(ch, m->item, anyAbove);
  return countChannel(ch, 100000);
}

int BitCountAACSpectra(AACChannelData* ch, const AACHuffmanTables* t, int limit, int fullCount, int final) {
  AACSectionData sections;
  int bits = 0;
  if (fullCount) {
    bits = NoiselessCount(ch, ch->quantSpec, ch->sfbBits, t, 2 * limit);
    // Twice the limit is the point of rejection. Unless this is the final count, such a result
    // returns at once, before sections are merged.
    if (!final && bits > 2 * limit) return bits;
    bits = NoiselessMerge(ch, t, &sections);
  } else {
    bits = NoiselessMerge2(ch, t, &sections, ch->quantSpec, nullptr, 2 * limit, 0);
  }
  // The side information is added only while the spectral count is within bounds or the count is
  // final, so a result beyond the bound may cover spectral bits alone.
  if (final || bits <= 2 * limit) bits += EncodeScaleFactors(nullptr, t, ch, nullptr, 0);
  return bits;
}

int FinaliseAACChannel(AACChannelData* ch, const AACHuffmanTables* t) {
  auto requantiseAll = [ch]() {
    QuantizeAACSpectra(ch, 1.0f);
    DeQuantizeAACSpectra(ch);
  };
  // Codebooks 1 to 11 carry quantised lines. These bands form the chain of scalefactor differences
  // checked below.
  auto coded = [ch](int g, int b) {
    const int cb = ch->codebook[g][b];
    return cb >= 1 && cb <= 11;
  };
  for (int attempt = 0; attempt < 6; ++attempt) {
    int spectral = 0;
    // Sectioning is repeated on every attempt, because requantising can turn a band into zeros and
    // so take it out of the chain.
    countChannel(ch, kAacUnusableBits, &spectral);
    PreCheckScaleFactors(t, ch);
    // Moves that keep a decoder's differences within +-60, raising (coarsening) only.
    BandRef list[kAacMaxGroups * kAacMaxSfb];
    int n = 0;
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->maxSfb; ++b) {
        if (coded(g, b)) list[n++] = BandRef{g, b};
      }
    }
    bool valid = true;
    for (int i = 0; i < n; ++i) {
      const int sf = ch->scalefactor[list[i].g][list[i].b];
      if (sf < 0 || sf > 255) valid = false;
      if (i > 0 && std::abs(sf - ch->scalefactor[list[i - 1].g][list[i - 1].b]) > 60) valid = false;
    }
    if (valid) {
      // The global gain equals the first coded scalefactor, which makes the first difference 0. A
      // channel without coded bands uses 100.
      ch->globalGain = int16_t(n ? ch->scalefactor[list[0].g][list[0].b] : 100);
      return spectral + EncodeScaleFactors(nullptr, t, ch, nullptr, 0);
    }
    // The last attempt only checks. Repairing once more would leave values that no later pass
    // verifies.
    if (attempt == 5) break;
    for (int i = 0; i < n; ++i) {
      int16_t& sf = ch->scalefactor[list[i].g][list[i].b];
      if (sf < 0 || sf > 255) sf = int16_t(i > 0 ? ch->scalefactor[list[i - 1].g][list[i - 1].b] : 255);
    }
    // Going backwards lifts a band to at least 60 below its successor, and the next loop does the
    // same towards the predecessor. 200, 100, 180 becomes 200, 120, 180 and then 200, 140, 180,
    // and neither pass breaks what the other established.
    for (int i = n - 2; i >= 0; --i) {
      int16_t& sf = ch->scalefactor[list[i].g][list[i].b];
      sf = int16_t(std::max<int>(sf, ch->scalefactor[list[i + 1].g][list[i + 1].b] - 60));
    }
    for (int i = 1; i < n; ++i) {
      int16_t& sf = ch->scalefactor[list[i].g][list[i].b];
      sf = int16_t(std::max<int>(sf, ch->scalefactor[list[i - 1].g][list[i - 1].b] - 60));
    }
    requantiseAll();
  }
  // Backstop: one common scalefactor (the largest coded one) is always decodable.
  int top = 0;
  ForCodedBands(ch, [&](int g, int b) {
    if (coded(g, b)) top = std::max<int>(top, std::clamp<int>(ch->scalefactor[g][b], 0, 255));
  });
  // Equal scalefactors make every difference 0, which removes the limit of 60 from the problem.
  ForCodedBands(ch, [&](int g, int b) { ch->scalefactor[g][b] = int16_t(top); });
  requantiseAll();
  // Magnitude guard may have raised single bands; take the largest again.
  ForCodedBands(ch, [&](int g, int b) { top = std::max<int>(top, ch->scalefactor[g][b]); });
  // This value is at least what each band needed for the escape range, and a coarser step cannot
  // enlarge a magnitude, so the next quantisation leaves the common value in place.
  ForCodedBands(ch, [&](int g, int b) { ch->scalefactor[g][b] = int16_t(top); });
  requantiseAll();
  const int bits = countChannel(ch, kAacUnusableBits);
  ch->globalGain = int16_t(top);
  return bits;
}

namespace {

struct ChannelLoop {
  AACChannelData* ch;
  AACQuantMapper* m;
  float target;
  int bits;
  bool done;
  float level;
};

bool isSideBand(int index, int msFlag, const uint8_t (*msMask)[kAacMaxSfb], int g, int b) {
  // Only the second channel of a pair can carry the side signal. A flag of 2 covers all bands,
  // while 1 consults the mask band by band.
  if (index != 1) return false;
  return msFlag == 2 || (msFlag == 1 && msMask && msMask[g][b]);
}

// One coarsening pass over every item of every channel; returns the number of accepted bands.
int coarseningPass(ChannelLoop* loops, int n, int msFlag, const uint8_t (*msMask)[kAacMaxSfb], float bps,
                   float rounding) {
  int accepted = 0;
  for (int k = 0; k < n; ++k) {
    ChannelLoop& L = loops[k];
    if (L.done) continue;
    AACChannelData* ch = L.ch;
    AACQuantMapper* m = L.m;
    for (int i = 0; i < m->count; ++i) {
      int g = 0;
      const int b = GetIndexValue(m->item[i].index, &g);
      if (IsSpecialHCbBand(ch->codebook[g][b]) || m->frozen[g][b]) continue;
      const int sf = ch->scalefactor[g][b];
      if (sf >= 255) continue;  // a step out of range is not taken
      // Coarsening goes one step per pass and band, which spreads the added noise over the
      // spectrum before the bits are counted again.
      const int next = sf + 1;
      const bool thr = hasThreshold(ch, g, b);
      const int start = bandStart(ch, g, b), w = bandWidth(ch, g, b);
      float noise = ch->sfbNoise[g][b];
      if (thr) {
        noise = ProcessAACSfbBand(ch, next, m->trialQuant, m->trialDequant, g, b, rounding);
      } else {
        // A band without a threshold was emptied earlier, so its trial is a copy of the present
        // values and only its scalefactor moves on.
        std::copy_n(ch->quantSpec + start, w, m->trialQuant + start);
        std::copy_n(ch->spectrum[2] + start, w, m->trialDequant + start);
      }
      const bool side = isSideBand(k, msFlag, msMask, g, b);
      if (ch->windowSequence != kEightShort && bps <= 1.6f && side && thr) {
        // The lower the rate, the larger the share of weak side lines that move one step towards
        // zero: a line qualifies with an energy up to 0.01, 0.1, 0.25 or 2 times the band mean.
        // The peak line is exempt.
        const float f = bps > 1.5f ? 0.01f : bps < 1.0f ? 2.0f : bps < 1.25f ? 0.25f : 0.1f;
        const float mean = ch->sfbEnergy[g][b] / float(w);
        for (int j = start; j < start + w; ++j) {
          if (j == ch->sfbPeakIndex[g][b] || m->trialQuant[j] == 0) continue;
          const float x = ch->spectrum[1][j];
          if (x * x <= f * mean) m->trialQuant[j] = int16_t(m->trialQuant[j] > 0 ? m->trialQuant[j] - 1 : m->trialQuant[j] + 1);
        }
      }
      // Normally the quantised peak decides whether the band is still alive. Side bands below 1.4
      // use a fixed 1, so with the initial floor of 0 they accept the step even when the peak
      // vanishes.
      const int keep = (side && bps < 1.4f) ? 1 : std::abs(int(m->trialQuant[ch->sfbPeakIndex[g][b]]));
      const float over = thr ? noise * ch->sfbInvThr[g][b] : 1.0f;
      // With a floor of 0 a step is taken while the peak is still coded, or while the noise stays
      // under the threshold. A negative floor, set by releaseBands, lets the step through for a
      // peak of 0 as well.
      if (m->bandFloor[g][b] < keep || over < 1.0f || !thr) {
        ch->scalefactor[g][b] = int16_t(next);
        ch->sfbNoise[g][b] = noise;
        m->item[i].value = over;
        if (thr) {
          ++accepted;
          AcceptAACSfbBand(ch, m->trialQuant, m->trialDequant, g, b);
          // A band whose peak has become 0 is skipped in further passes until releaseBands clears
          // the mark.
          if (keep == 0) m->frozen[g][b] = 1;
        }
      }
    }
  }
  return accepted;
}

// Releases the next two bands from the top: they accept every further step.
bool releaseBands(ChannelLoop* loops, int n, int* releaseTop) {
  if (*releaseTop <= 0) return false;
  // Works downwards from the highest band: with 49 bands the first call frees 48 and 47 in every
  // group of each channel. A false result means none are left, which the caller uses as a stopping
  // sign.
  for (int r = 0; r < 2 && *releaseTop > 0; ++r) {
    const int b = --(*releaseTop);
    for (int k = 0; k < n; ++k) {
      for (int g = 0; g < loops[k].ch->numWindowGroups; ++g) {
        loops[k].m->frozen[g][b] = 0;
        loops[k].m->bandFloor[g][b] = int16_t(loops[k].m->bandFloor[g][b] - 1);
      }
    }
  }
  return true;
}

bool allExhaustedChannels(AACChannelData* const* chs, int n) {
  for (int k = 0; k < n; ++k) {
    const AACChannelData* ch = chs[k];
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->maxSfb; ++b) {
        if (IsSpecialHCbBand(ch->codebook[g][b])) continue;
        // A band can still save bits only if it is below 255 and holds a non-zero value. When no
        // band qualifies, further coarsening is pointless.
        if (ch->scalefactor[g][b] < 255 && maxAbs(ch->quantSpec + bandStart(ch, g, b), bandWidth(ch, g, b)) != 0)
          return false;
      }
    }
  }
  return true;
}

bool allExhausted(const ChannelLoop* loops, int n) {
  AACChannelData* chs[2] = {loops[0].ch, n > 1 ? loops[1].ch : nullptr};
  return allExhaustedChannels(chs, n);
}

}  // namespace

int DistortionQuant(AACEncoder* enc, AACChannelData* const* chs, int n, int msFlag,
                    const uint8_t (*msMask)[kAacMaxSfb], int B, float bps) {
  // The loudness model alone (psyModelType 0) rounds finer at low rates and fits the element's
  // budget as a whole; the spreading model gives each channel its own target.
  const bool frameBudget = enc->config->psyModelType == 0;
  // r scales the rounding offset, so values under 1 favour smaller magnitudes. G is the
  // noise-to-threshold ratio the refinement aims at, and it is relaxed at low rates.
  const float r = !frameBudget ? 1.0f : bps < 1.25f ? 0.75f : bps < 1.5f ? 0.85f : 0.9f;
  const float G = bps < 1.25f ? 1.25f : bps < 1.4f ? 1.15f : 1.0f;
  ChannelLoop loops[2];
  float shareSum = 0.0f;
  for (int k = 0; k < n; ++k) shareSum += std::max(chs[k]->bitShare, 0.0f);
  for (int k = 0; k < n; ++k) {
    AACChannelData* ch = chs[k];
    AACQuantMapper* m = enc->mapper[k];
    // Bands without a threshold code nothing.
    ForCodedBands(ch, [&](int g, int b) {
      if (hasThreshold(ch, g, b)) return;
      const int start = bandStart(ch, g, b), w = bandWidth(ch, g, b);
      std::fill_n(ch->quantSpec + start, w, int16_t(0));
      std::fill_n(ch->spectrum[0] + start, w, 0.0f);
      std::fill_n(ch->spectrum[2] + start, w, 0.0f);
    });
    // Per-band refinement towards the noise limit (per-channel targets only).
    ForCodedBands(ch, [&](int g, int b) {
      int sf = ch->scalefactor[g][b];
      // Bands without a threshold give no ratio to aim at, and with a budget for the whole element
      // the scalefactors stay as they came in.
      if (frameBudget || sf == kAacUnsetScalefactor || !hasThreshold(ch, g, b)) return;
      sf = std::clamp(sf, 0, 255);
      const int lo = std::max<int>(0, ch->sfbMinScalefactor[g][b]);
      const float inv = ch->sfbInvThr[g][b];
      const int peak = ch->sfbPeakIndex[g][b];
      auto trial = [&](int s, float* R, bool* nonZero) {
        *R = ProcessAACSfbBand(ch, s, m->trialQuant, m->trialDequant, g, b, r) * inv;
        *nonZero = m->trialQuant[peak] != 0 && maxAbs(m->trialQuant + bandStart(ch, g, b), bandWidth(ch, g, b)) <= kAacMaxQuantValue;
      };
      float R = 0.0f;
      bool nz = false;
      trial(sf, &R, &nz);
      int best = sf;
      float bestR = R;
      if (R > G) {
        // A coarser step can happen to fit the lines better, so up to five of these are tried
        // before the finer ones. The peak must stay non-zero for a candidate to count.
        for (int s = sf + 1; s <= std::min(sf + 5, 255) && R > G; ++s) {
          trial(s, &R, &nz);
          if (R < bestR && nz) {
            bestR = R;
            best = s;
          }
        }
        // Finer steps are tried only if the goal is still missed, down to five below the start or
        // to the band's minimum.
        for (int s = sf - 1; s >= std::max(sf - 5, lo) && bestR > G; --s) {
          trial(s, &R, &nz);
          if (R < bestR && nz) {
            bestR = R;
            best = s;
          }
          if (R <= G) break;
        }
      } else {
        // With the goal already met, the coarsest of the next five steps that still meets it is
        // kept. The scan continues past a failure, because the noise does not grow evenly from
        // step to step.
        for (int s = sf + 1; s <= std::min(sf + 5, 255); ++s) {
          trial(s, &R, &nz);
          if (R < G && nz) best = s;
        }
      }
      ch->scalefactor[g][b] = int16_t(best);
    });
    const float share = shareSum > 0.0f ? std::max(ch->bitShare, 0.0f) / shareSum : 1.0f / float(n);
    // From here on bitShare holds bits and no longer a weight: weights 3 and 1 with B = 800 become
    // 600 and 200. If no weight is positive, the budget is divided evenly.
    ch->bitShare = float(B) * share;
    int anyAbove = 0;
    loops[k] = ChannelLoop{ch, m, ch->bitShare, 0, false, 0.99f};
    loops[k].bits = PrepareAACQuant(ch, huffmanOf(ch), m, &anyAbove, r, 1, 1, 0);
    for (int g = 0; g < kAacMaxGroups; ++g) {
      std::fill_n(m->bandFloor[g], kAacMaxSfb, int16_t(0));
      std::fill_n(m->frozen[g], kAacMaxSfb, uint8_t(0));
    }
    // The test is strict, so a channel that lands exactly on its target stays open.
    loops[k].done = loops[k].target > float(loops[k].bits);
  }
  if (frameBudget) {
    int first = 0;
    for (int k = 0; k < n; ++k) first += loops[k].bits;
    // With a common budget the channels open and close together, whatever their individual targets
    // say.
    for (int k = 0; k < n; ++k) loops[k].done = first <= B;
  }
  int releaseTop = chs[0]->numSfb;
  int passes = 0, extra = 0;
  int total = 0;
  for (;;) {
    int lastTotal = kAacUnusableBits;
    bool anyOpen = false;
    for (int k = 0; k < n; ++k) anyOpen = anyOpen || !loops[k].done;
    while (anyOpen && passes < kAacMaxQuantPasses) {
      ++passes;
      const int accepted = coarseningPass(loops, n, msFlag, msMask, bps, r);
      total = 0;
      anyOpen = false;
      for (int k = 0; k < n; ++k) {
        ChannelLoop& L = loops[k];
        if (!L.done) {
          L.ch->globalGain = int16_t(GetGlobalGain(L.ch));
          // Counting may give up past twice the target. The channel then simply remains open,
          // because the unusable count is above its target.
          const int c = countChannel(L.ch, std::max(int(2.0f * L.target), 1));
          L.bits = c;
          L.done = L.target > float(c);
        }
        total += L.bits;
        anyOpen = anyOpen || !L.done;
      }
      if (frameBudget) {
        anyOpen = total > B;
        for (int k = 0; k < n; ++k) loops[k].done = !anyOpen;
      }
      bool released = false;
      // A pass that moved nothing frees two more bands. If none are left to free and the count has
      // not improved, the loop ends.
      if (accepted == 0) released = releaseBands(loops, n, &releaseTop);
      if (accepted == 0 && !released && total >= lastTotal) break;
      if (allExhausted(loops, n)) break;
      lastTotal = std::min(lastTotal, total);
    }
    // Final count: decodable scalefactors first.
    total = 0;
    for (int k = 0; k < n; ++k) {
      // These adjustments may raise the count, so the budget is tested again on the finished
      // channels and not on the counts from the loop above.
      CheckScaleFactors(huffmanOf(loops[k].ch), loops[k].ch, nullptr);
      QuantizeAACSpectra(loops[k].ch, r);
      DeQuantizeAACSpectra(loops[k].ch);
      AACNoiseSpectra(loops[k].ch);
      loops[k].bits = FinaliseAACChannel(loops[k].ch, huffmanOf(loops[k].ch));
      total += loops[k].bits;
    }
    if (total <= B || passes >= kAacMaxQuantPasses || allExhausted(loops, n)) break;
    // Over the budget after the final adjustments: lower the targets by the excess and go on.
    ++extra;
    const float excess = float(total - B);
    for (int k = 0; k < n; ++k) {
      // Each channel gives up its part of the excess and one bit more. With 1100 bits against
      // 1000, a channel of 660 gets the target 660 - 60 - 1 = 599.
      loops[k].target = std::max(0.0f, float(loops[k].bits) - excess * (float(loops[k].bits) / float(total)) - 1.0f);
      loops[k].done = false;
    }
    // Bounds the outer rounds even if the lowered targets no longer change the result.
    if (extra > 64) break;
  }
  enc->quantStats.lastPasses = passes;
  enc->quantStats.maxPasses = std::max(enc->quantStats.maxPasses, passes);
  enc->quantStats.extraPasses += extra;
  return total;
}

int FastQuant(AACEncoder*, AACChannelData* first, AACChannelData* second, int numBands, int B, int adjustGain,
              int m, float bps, int dequantiseAfter) {
  AACChannelData* chs[2] = {first, second};
  const int n = second ? 2 : 1;
  // Moves both channels by the same amount and refreshes their global gains, so the balance
  // between them is kept except where a band reaches a limit.
  auto all = [&](int d) {
    for (int k = 0; k < n; ++k) {
      AmplifyScalefactors(chs[k], d);
      chs[k]->globalGain = int16_t(GetGlobalGain(chs[k]));
    }
  };
  auto recount = [&]() {
    int total = 0;
    for (int k = 0; k < n; ++k) {
      QuantizeAACSpectra(chs[k], 1.0f);
      total += countChannel(chs[k], 100000);
    }
    return total;
  };
  bool raised = false;
  if (adjustGain) {
    const int old = first->globalGain;
    for (int k = 0; k < n; ++k) chs[k]->globalGain = int16_t(GetGlobalGain(chs[k]));
    // Raises a gain that came out too low: with an old gain of 120, m = 5 and a new gain of 108,
    // the scalefactors go up by 7, to 115.
    const int e = (old - m) - first->globalGain;
    if (e > 0) {
      all(e);
      raised = true;
    }
  }
  int total = 0;
  for (int k = 0; k < n; ++k) total += PrepareAACQuant(chs[k], huffmanOf(chs[k]), nullptr, nullptr, 1.0f, 0, bps < 1.6f, 0);
  int step = 1;
  if (raised) {
    if (total > B && B > 0) {
      // Ten steps per doubling of the excess, since 3.3219281 x log10 is log2. Twice the budget
      // gives 10 steps, while an overshoot below about 6% gives 0 and is left to the loop.
      const int up = int(10.0 * 3.3219281 * std::log10(double(total) / B) + 0.1);
      if (up > 0) {
        all(up);
        total = recount();
      }
    }
    step = (B > 0 && float(total) / float(B) < 1.25f) ? 1 : 2;
  } else if (total > B) {
    step = numBands <= 400 ? 12 : 2;
  }
  for (int guard = 0; guard < kAacMaxQuantPasses; ++guard) {
    // Coarsens by the current step until the count fits. The guard is shared by both loops, which
    // bounds the total number of recounts.
    while (total > B && guard++ < kAacMaxQuantPasses) {
      bool changed = false;
      for (int k = 0; k < n; ++k) changed = AmplifyScalefactors(chs[k], step) || changed;
      total = recount();
      if (!changed) break;
    }
    if (step < 2) break;
    // Takes back the last step and approaches again with a smaller one, 12 then 5 then 1. If a
    // rise of 17 is needed, the search visits 12 and 24, returns to 12, reaches 17, returns to 12
    // and then climbs singly to 17.
    all(-step);
    total = recount();
    step = step > 3 ? step / 2 - 1 : step / 2;
    step = std::max(step, 1);
  }
  // The search needs bit counts only, so the dequantised lines are refreshed at the end and on
  // request.
  if (dequantiseAfter) {
    for (int k = 0; k < n; ++k) DeQuantizeAACSpectra(chs[k]);
  }
  return total;
}

int QuantVBR(AACEncoder* enc, AACChannelData* const* chs, int n, int B) {
  for (int k = 0; k < n; ++k) {
    AACChannelData* ch = chs[k];
    AACQuantMapper* m = enc->mapper[k];
    ForCodedBands(ch, [&](int g, int b) {
      const int start = bandStart(ch, g, b), w = bandWidth(ch, g, b);
      // A band without a threshold is emptied completely and its noise set to 0, so it takes no
      // part in the search below.
      if (!hasThreshold(ch, g, b)) {
        std::fill_n(ch->spectrum[0] + start, w, 0.0f);
        std::fill_n(ch->quantSpec + start, w, int16_t(0));
        std::fill_n(ch->spectrum[2] + start, w, 0.0f);
        ch->sfbNoise[g][b] = 0.0f;
        return;
      }
      const int lo = std::max<int>(0, ch->sfbMinScalefactor[g][b]);
      int sf = ch->scalefactor[g][b];
      const float inv = ch->sfbInvThr[g][b];
      const int peak = ch->sfbPeakIndex[g][b];
      // R = noise over threshold; a trial is good with R < 1 and the band maximum still coded.
      auto trial = [&](int s, float* R) {
        *R = ProcessAACSfbBand(ch, s, m->trialQuant, m->trialDequant, g, b, 1.0f) * inv;
        return m->trialQuant[peak] != 0 && maxAbs(m->trialQuant + start, w) <= kAacMaxQuantValue;
      };
      if (sf != kAacUnsetScalefactor) {
        sf = std::clamp(sf, lo, 255);
        float R = 0.0f;
        if (trial(sf, &R) && R < 1.0f) {
          // Estimates how many steps fit before the noise reaches the threshold: a ratio of 0.1
          // gives floor(9.48) = 9 and 0.5 gives 2. Zero noise jumps straight to the end of the
          // range.
          const double jump = R > 0.0f ? std::floor(9.4777588 * std::log10(1.0 / R)) : 255.0;
          const int s0 = int(std::min<double>(sf + jump, 255.0));
          float R0 = 0.0f;
          const bool nz0 = trial(s0, &R0);
          if (nz0 && R0 < 1.0f) {
            // Coarser in steps of two, then one, while the noise stays below the threshold.
            int s = s0;
            float Rt = 0.0f;
            while (s + 2 <= 255 && trial(s + 2, &Rt) && Rt < 1.0f) s += 2;
            if (s + 1 <= 255 && trial(s + 1, &Rt) && Rt < 1.0f) s += 1;
            sf = s;
          } else if (R0 != 1.0f || !nz0) {
            // Past the threshold: back in steps of one (sf itself lies below it).
            int s = s0;
            float Rt = R0;
            bool nz = nz0;
            while (s > sf && (Rt > 1.0f || !nz)) nz = trial(--s, &Rt);
            sf = s;
          } else {
            sf = s0;
          }
        }
      }
      // The search can end on a value that breaks the escape range, so the final quantisation may
      // raise it once more. Dequantised lines and noise are then derived from the scalefactor
      // really used.
      const int coded = quantiseBounded(ch, g, b, sf, m->trialQuant, 1.0f);
      if (sf != kAacUnsetScalefactor) ch->scalefactor[g][b] = int16_t(coded);
      DeQuantAACLines(tablesOf(ch), m->trialQuant + start, m->trialDequant + start, w, coded);
      ch->sfbNoise[g][b] = AACNoiseLines(ch->spectrum[1] + start, m->trialDequant + start, w);
      AcceptAACSfbBand(ch, m->trialQuant, m->trialDequant, g, b);
    });
  }
  auto countAll = [&]() {
    int total = 0;
    for (int k = 0; k < n; ++k) {
      chs[k]->globalGain = int16_t(GetGlobalGain(chs[k]));  // the first difference starts from it
      CheckScaleFactors(huffmanOf(chs[k]), chs[k], nullptr);
      PreCheckScaleFactors(huffmanOf(chs[k]), chs[k]);
      // Both scalefactor checks may have moved values, so the lines are quantised again before the
      // channel is finalised and counted.
      QuantizeAACSpectra(chs[k], 1.0f);
      DeQuantizeAACSpectra(chs[k]);
      total += FinaliseAACChannel(chs[k], huffmanOf(chs[k]));
    }
    return total;
  };
  int total = countAll();
  // Uniform coarsening while the element is over its budget: each round raises every band by one
  // (so at most 256 rounds), and a round that no longer lowers the count ends it.
  int rounds = 0;
  while (total > B && rounds < 256) {
    bool changed = false;
    for (int k = 0; k < n; ++k) changed = AmplifyScalefactors(chs[k], 1) || changed;
    if (!changed || allExhaustedChannels(chs, n)) break;
    ++rounds;
    const int next = countAll();
    const bool lower = next < total;
    // The total is updated before the loop can end, so the returned count belongs to the last
    // state produced by countAll.
    total = next;
    if (!lower) break;
  }
  enc->quantStats.lastPasses = rounds;
  enc->quantStats.maxPasses = std::max(enc->quantStats.maxPasses, rounds);
  return total;
}

int AAC_Quantize(AACEncoder* enc, int budget) {
  const AACEncoderConfig* cfg = enc->config;
  int used = 0;
  for (int e = 0; e < cfg->numElements; ++e) {
    AACChannelElement* el = enc->core.element[e];
    const int type = cfg->elementType[e];
    const int count = type == kAacElementCpe ? 2 : 1;
    AACChannelData* chs[2] = {nullptr, nullptr};
    float pe = 0.0f;
    for (int k = 0; k < count; ++k) {
      // A pair keeps its channels side by side in one object, while other elements point to a
      // single channel; both are reached through the same array.
      chs[k] = el->isCpe ? &el->pair->channel[k] : el->single;
      pe += chs[k]->peTotal;
    }
    int b = budget;
    if (cfg->numElements > 1) {
      // Elements share the budget by perceptual entropy: 300 of 1200 with 4000 bits gives 1000.
      // Rounding down keeps the parts from exceeding the budget. Without a positive total the
      // split follows the channel counts.
      b = enc->totalPe > 0.0f ? int(std::floor(double(budget) * pe / enc->totalPe))
                              : budget * count / std::max<int>(cfg->channels, 1);
    }
    // The flag stays 0 unless the pair has stereo state, and the mask is handed on only with a
    // non-zero flag.
    const int msFlag = el->isCpe && el->pair->msState ? el->pair->msMaskPresent : 0;
    if (cfg->vbrMode) {
      used += QuantVBR(enc, chs, count, b);
    } else {
      used += DistortionQuant(enc, chs, count, msFlag, msFlag ? el->pair->msUsed : nullptr, b, cfg->bitsPerSample);
    }
  }
  return used;
}
