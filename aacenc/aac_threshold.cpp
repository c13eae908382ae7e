// AAC encoder threshold adaptation and bit budget: perceptual-entropy estimate per band, the bit
// factor steered by the reservoir fullness, threshold reduction until the PE fits the granted PE,
// hole avoidance, and the frame's bit budget for the quantiser.
#include <algorithm>
#include <cmath>

#include "aac_encoder_internal.h"

namespace {

using ThrArray = float[kAacMaxGroups][kAacMaxSfb];

// kC1 and kC2 form the low-ratio branch of the PE formula in calcPe. They make it meet the plain
// log2 branch without a jump: at r = 3 (energy 8 times the threshold) 1.3219 + 0.5594 x 3 = 3.
// Changing one alone would put a step there.
constexpr float kC1 = 1.3219281f;  // log2(2.5)
constexpr float kC2 = 0.5593573f;

// The selector has to match the domain of the thresholds it is compared with: non-zero reads the
// SDFT band energies, zero the sfbEnergy values.
float energyOf(const AACChannelData* ch, int g, int b, int selector) {
  return selector ? ch->sfbSdftEnergy[g][b] : ch->sfbEnergy[g][b];
}

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// Bit factor from the frame's PE and the reservoir fill. At or below peLow it is 1 - save, at or
// above peHigh 1 + spend, and linear between. With peLow 800, peHigh 1200, save 0.1, spend 0.3 and
// pe 1000 it is 0.9 + 200 x 0.4 / 400 = 1.1. A fuller reservoir lowers save and raises spend,
// provided each Max is above its Min.
float bitFactor(const AACThresholdState* s, bool isShort, float pe, float fill, float averageBits,
                const AACBitBudget* budget) {
  const AACReservoirParams& r = isShort ? s->reservoirShort : s->reservoirLong;
  const float save = r.saveMax - (r.saveMax - r.saveMin) / (r.saveFillHigh - r.saveFillLow) *
                                     (clampf(fill, r.saveFillLow, r.saveFillHigh) - r.saveFillLow);
  const float spend = r.spendMin + (r.spendMax - r.spendMin) / (r.spendFillHigh - r.spendFillLow) *
                                       (clampf(fill, r.spendFillLow, r.spendFillHigh) - r.spendFillLow);
  float f = 1.0f - save;
  if (s->peHigh > s->peLow) f += (clampf(pe, s->peLow, s->peHigh) - s->peLow) * (spend + save) / (s->peHigh - s->peLow);
  // Caps the factor by what the reservoir really holds: an empty one allows 0.7, one holding half
  // an average frame 1.2.
  const float fromFill = averageBits > 0.0f ? float(budget->reservoirFullness) / averageBits + 0.7f : 0.7f;
  return std::min({f, fromFill, budget->reservoirFactor});
}

// Adapts the PE range to the current frame. A peak pulls peHigh up to it at once while peLow
// follows by 30 %: 800..1200 with pe 1500 becomes 890..1500. A low frame moves both ends down
// slowly, and a frame inside the range draws both ends towards it.
void movePeRange(AACThresholdState* s, float pe) {
  if (pe > s->peHigh) {
    const float d = pe - s->peHigh;
    s->peLow += 0.3f * d;
    s->peHigh += d;
  } else if (pe < s->peLow) {
    const float d = s->peLow - pe;
    s->peLow -= 0.14f * d;
    s->peHigh -= 0.07f * d;
  } else {
    s->peLow += 0.3f * (pe - s->peLow);
    s->peHigh -= 0.07f * (s->peHigh - pe);
  }
  // Keeps the range at least about pe/6 wide, so that the slope in bitFactor does not become too
  // steep. The width is shared in proportion to the old distances: pe 1200 in 1150..1250 gives
  // 1100..1300.
  if (s->peHigh - s->peLow < pe / 6.0f) {
    const float lo = std::max(pe - s->peLow, 0.0f), hi = std::max(s->peHigh - pe, 0.0f);
    const float sum = lo + hi;
    if (sum > 0.0f) {
      s->peLow = std::max(pe - (pe / 6.0f) * lo / sum, 0.0f);
      s->peHigh = pe + (pe / 6.0f) * hi / sum;
    } else {
      s->peLow = std::max(pe - pe / 12.0f, 0.0f);
      s->peHigh = pe + pe / 12.0f;
    }
  }
}

// Corrects the PE-to-bits rule by comparing the previous grant with 1.18 times the bits then used.
// This is done just when the two frames are similar and the bit count is plausible; otherwise the
// correction returns to 1. With usedBitsPrev 0, as after initialisation, it is reset too.
void updateCorrection(AACThresholdState* s, float granted, float unreduced) {
  const float a = std::min(granted, unreduced);
  const float b = 1.18f * float(s->usedBitsPrev);
  const float prev = s->grantedPePrev;
  if (s->usedBitsPrev > 0 && a > 0.7f * prev && a < 1.5f * prev && b * 1.2f > prev && b * 0.65f < prev) {
    float f = prev / b;
    // Ratios from about 0.91 to 1.11 become exactly 1, so small misses cause no correction.
    // Example: a grant of 1180 with 1150 bits used gives 1180 / 1357 = 0.87, then 1.1 x 0.87 =
    // 0.957.
    if (f < 1.0f) {
      f = std::max(std::min(1.1f * f, 1.0f), 0.85f);
    } else {
      f = std::min(std::max(0.9f * f, 1.0f), 1.15f);
    }
    float& c = s->peCorrection;
    // A change of direction starts again from 1. Moving further away from 1 then uses the slow
    // weight 0.15, while coming back or leaving 1 uses 0.3.
    if ((f < 1.0f && c > 1.0f) || (f > 1.0f && c < 1.0f)) c = 1.0f;
    if ((c < 1.0f && f < c) || (c > 1.0f && f > c)) {
      c = 0.85f * c + 0.15f * f;
    } else {
      c = 0.7f * c + 0.3f * f;
    }
    c = clampf(c, 0.85f, 1.15f);
  } else {
    s->peCorrection = 1.0f;
  }
}

// Work data of one reduction, per channel, window group and band. root is the fourth root of the
// incoming threshold, and minSnr the highest threshold-to-energy ratio hole avoidance allows. flag
// is 0 for a band that may become a hole, 1 for a protected band and 2 for one that has reached
// its limit.
struct ImplWork {
  float root[2][kAacMaxGroups][kAacMaxSfb];
  float minSnr[2][kAacMaxGroups][kAacMaxSfb];
  uint8_t flag[2][kAacMaxGroups][kAacMaxSfb];
};

// Raises each audible threshold to (root + red)^4. root stays that of the incoming threshold, so
// red is the total reduction and not an increment on the last call. Example: threshold 16 has root
// 2, and red 1 gives 81; with energy 1000 and minSnr 0.05 a protected band stops at 50 and its
// flag becomes 2.
void reduceThresholds(AACChannelData* const* chs, ThrArray* thr, ImplWork* w, int n, int selector, float red) {
  for (int k = 0; k < n; ++k) {
    ForCodedBands(chs[k], [&](int g, int b) {
      const float e = energyOf(chs[k], g, b, selector);
      if (!(e > thr[k][g][b])) return;
      float t = w->root[k][g][b] + red;
      t = t * t * t * t;
      const float floorThr = w->minSnr[k][g][b] * e;
      if (t > floorThr && w->flag[k][g][b] != 0) {
        // The current threshold may already lie above the limit; taking the larger of the two
        // keeps the clamp from lowering it.
        t = std::max(floorThr, thr[k][g][b]);
        w->flag[k][g][b] = 2;
      }
      thr[k][g][b] = t;
    });
  }
}

}  // namespace

void AAC_ThresholdInit(AACThresholdState* s, int bitratePerChannel, float meanPe) {
  *s = AACThresholdState{};
  s->reservoirLong = {0.2f, 0.95f, -0.05f, 0.3f, 0.2f, 0.95f, -0.1f, 0.4f};
  s->reservoirShort = {0.2f, 0.75f, 0.0f, 0.2f, 0.2f, 0.75f, -0.05f, 0.5f};
  s->peLow = 0.8f * meanPe;
  s->peHigh = 1.2f * meanPe;
  // PE offset for low rates: 75 at 8000 bit/s, 50 from 16000 up to just below 32000, and 0 from
  // there on.
  s->peBias = bitratePerChannel >= 32000 ? 0.0f : std::max(100.0f - 0.003125f * float(bitratePerChannel), 50.0f);
  s->adjustMinSnr = 1;
  s->startBandLong = 0;
  s->startBandShort = 0;
  // Exponent line for the minimum-SNR adaptation, over the level difference in dB: 1.375 - 0.0375
  // x 10 = 1 at 10 dB, so the change sets in smoothly, down to the floor 0.25 at 30 dB.
  s->snrRedFloor = 0.25f;
  s->snrRatioStart = 10.0f;
  s->snrRatioEnd = 1000.0f;
  s->snrRedSlope = -0.0375f;
  s->snrRedBase = 1.375f;
  s->grantedPePrev = 0.0f;
  s->usedBitsPrev = 0;
  s->peCorrection = 1.0f;
}

// Bits the coded frame took; the next updateCorrection compares them with the stored grant.
void AAC_ThresholdUpdate(AACThresholdState* s, int bits) { s->usedBitsPrev = bits; }

// PE of all channels for the given thresholds. Each band also yields a constant part and an active
// line count with bandPe = bandConst - bandActive x log2(thr), which the reduction solves for the
// threshold. Example: 10 lines, energy 1024 and threshold 16 give 100 - 10 x 4 = 60. lineEstimate
// and logEnergy must be filled beforehand.
void calcPe(AACPeData* pe, AACChannelData* const* chs, const ThrArray* thr, int n, int selector) {
  pe->pe = pe->offset;
  pe->constPart = 0.0f;
  pe->activeLines = 0.0f;
  for (int k = 0; k < n; ++k) {
    AACPeChannel& c = pe->channel[k];
    c.pe = c.constPart = c.activeLines = 0.0f;
    ForCodedBands(chs[k], [&](int g, int b) {
      const float e = energyOf(chs[k], g, b, selector), t = thr[k][g][b];
      float bp = 0.0f, bc = 0.0f, ba = 0.0f;
      // A band at or below its threshold, or one with threshold 0, costs nothing, and log2 is not
      // taken of zero.
      if (t > 0.0f && t < e) {
        const float nl = c.lineEstimate[g][b];
        const float r = c.logEnergy[g][b] - std::log2(t);
        if (r >= 3.0f) {
          bp = nl * r;
          bc = nl * c.logEnergy[g][b];
          ba = nl;
        } else {
          bp = nl * (kC1 + kC2 * r);
          bc = nl * (kC1 + kC2 * c.logEnergy[g][b]);
          ba = kC2 * nl;
        }
      }
      c.bandPe[g][b] = bp;
      c.bandConst[g][b] = bc;
      c.bandActive[g][b] = ba;
      c.pe += bp;
      c.constPart += bc;
      c.activeLines += ba;
    });
    pe->pe += c.pe;
    pe->constPart += c.constPart;
    pe->activeLines += c.activeLines;
  }
}

// Raises the thresholds until the PE fits the grant: a first estimate, up to four refinements,
// then either a fine spread of the remainder or, if still far too high, relaxed SNR limits and
// finally holes. thr is changed in place; s carries the PE range, the correction and the last
// grant on to the next call.
void AdjustThresholdsImpl(AACThresholdState* s, AACChannelData* const* chs, ThrArray* thr, int, const uint8_t (*)[kAacMaxSfb],
                          int n, float averageBits, const AACBitBudget* budget, int sideBits, int selector, AACPeData* pe) {
  // 1. PE data.
  for (int k = 0; k < n; ++k) {
    AACPeChannel& c = pe->channel[k];
    // Clearing first matters because bands at or below their threshold are not filled below and
    // must count as zero lines.
    for (int g = 0; g < kAacMaxGroups; ++g) {
      std::fill_n(c.lineEstimate[g], kAacMaxSfb, 0.0f);
      std::fill_n(c.logEnergy[g], kAacMaxSfb, 0.0f);
    }
    const AACChannelData* ch = chs[k];
    ForCodedBands(ch, [&](int g, int b) {
      const float e = energyOf(ch, g, b, selector), E = ch->sfbEnergy[g][b];
      if (e > thr[k][g][b] && E != 0.0f) {
        const float width = float(ch->sfbOffset[g][b + 1] - ch->sfbOffset[g][b]);
        // Estimated number of lines that matter in the band. Four lines of magnitude 16 have form
        // factor 16 and energy 1024: 16 / (1024 / 4)^0.25 = 4, so all count. A single such line
        // gives 4 / 64^0.25 = 1.41.
        c.lineEstimate[g][b] = ch->formFactor[g][b] / std::pow(E / width, 0.25f);
        c.logEnergy[g][b] = std::log2(e);
      }
    });
  }
  pe->offset = s->peBias;
  calcPe(pe, chs, thr, n, selector);
  const float unreduced = pe->pe;
  // 3. Bit factor.
  const bool isShort = chs[0]->windowSequence == kEightShort;
  // Side bits enter the PE that steers the factor and the range, but not the unreduced PE compared
  // with the grant.
  const float pePrime = unreduced + 5.0f * float(sideBits);
  const float fill = budget->reservoirSize > 0 ? float(budget->reservoirFullness) / float(budget->reservoirSize) : 0.0f;
  // The factor is taken before movePeRange, so the frame is judged against the range left by
  // earlier calls.
  const float factor = bitFactor(s, isShort, pePrime, fill, averageBits, budget);
  movePeRange(s, pePrime);
  const float granted = factor * 1.18f * averageBits;
  updateCorrection(s, granted, unreduced);
  const float desired = granted * s->peCorrection;
  // The demand already fits, so the thresholds stay as they are; the grant is still stored for the
  // next correction.
  if (unreduced <= desired) {
    s->grantedPePrev = granted;
    return;
  }
  // Not zeroed: the hole-avoidance loop leaves the flag of special-codebook bands unwritten, so
  // code that reads a flag has to skip those bands.
  ImplWork w;
  for (int k = 0; k < n; ++k) {
    AACChannelData* ch = chs[k];
    ForCodedBands(ch, [&](int g, int b) {
      w.root[k][g][b] = std::pow(std::max(thr[k][g][b], 0.0f), 0.25f);
      w.minSnr[k][g][b] = ch->sfbMinSnr[g][b];
    });
    // 9. Minimum-SNR adaptation.
    float mean = 0.0f;
    int count = 0;
    ForCodedBands(ch, [&](int g, int b) {
      mean += energyOf(ch, g, b, selector);
      ++count;
    });
    if (count) mean /= float(count);
    ForCodedBands(ch, [&](int g, int b) {
      const float e = energyOf(ch, g, b, selector);
      // Bands more than 10 dB below the channel's mean energy get a looser limit. At 20 dB the
      // exponent is 0.625, which turns a minSnr of 0.1 into 0.24; 0.8 is the ceiling.
      if (!(mean > 10.0f * e)) return;
      const float ratio = e > 0.0f ? 10.0f * std::log10(mean / e) : 0.0f;
      const float red = std::max(s->snrRedBase + s->snrRedSlope * ratio, s->snrRedFloor);
      w.minSnr[k][g][b] = std::min(std::pow(w.minSnr[k][g][b], red), 0.8f);
    });
    // 10. Hole avoidance.
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      // Scales the channel's own spread energies in place, so a second run on the same values
      // would scale them twice.
      for (int b = 0; b < ch->maxSfb; ++b) ch->sfbSpreadEnergy[g][b] *= isShort ? 0.63f : 0.5f;
      for (int b = 0; b < ch->maxSfb; ++b) {
        if (IsSpecialHCbBand(ch->codebook[g][b])) continue;
        const float e = energyOf(ch, g, b, selector);
        const float left = b > 0 ? energyOf(ch, g, b - 1, selector) : e;
        const float right = b + 1 < ch->maxSfb ? energyOf(ch, g, b + 1, selector) : e;
        const float a = (left + right) * 0.5f;
        float& m = w.minSnr[k][g][b];
        // A band above the mean of its neighbours is a peak and gets a stricter limit, but not
        // below 0.316 (5 dB), or 0.5 (3 dB) for short blocks. Energy 1000 between neighbours
        // averaging 200 gives 0.16, so 0.316 holds.
        if (e > a) m = std::min(m, std::max(0.8f * a / e, isShort ? 0.5f : 0.316f));
        // A valley may take more noise, since its neighbours are stronger: energy 10 with a
        // neighbour mean of 50 scales the limit by 2.5, at most by 3.16 and not beyond 0.8.
        if (e > 0.0f && a > 2.0f * e) m = std::min(std::min(a / (2.0f * e) * m, 0.8f), 3.16f * m);
        // A band is protected when its own energy reaches the scaled spread energy, because a hole
        // there would not be covered by its neighbours.
        w.flag[k][g][b] = (ch->sfbSpreadEnergy[g][b] <= e && m <= 1.0f) ? 1 : 0;
      }
    }
  }
  // 11. First reduction.
  float red = 0.0f;
  if (pe->activeLines > 0.0f) {
    // (constPart - pe) / activeLines is the mean log2 threshold, so avg is a mean fourth root.
    // Example without offset: constPart 1000, pe 600 and 100 active lines give 2; a desired PE of
    // 400 needs 2^1.5 = 2.83, hence red = 0.83. Real bands differ from this mean, which is why
    // further passes follow.
    const float avg = std::exp2((pe->constPart - pe->pe) / (4.0f * pe->activeLines));
    red = std::max(std::exp2((pe->constPart - desired) / (4.0f * pe->activeLines)) - avg, 0.0f);
  }
  reduceThresholds(chs, thr, &w, n, selector, red);
  calcPe(pe, chs, thr, n, selector);
  // 12. At most four further passes.
  for (int pass = 0; pass < 4 && std::fabs(pe->pe - desired) > 0.05f * desired; ++pass) {
    float nl = 0.0f, peSum = 0.0f, constSum = 0.0f;
    for (int k = 0; k < n; ++k) {
      ForCodedBands(chs[k], [&](int g, int b) {
        // Bands at their limit no longer respond to red. Their PE counts as fixed and the free
        // bands must absorb the whole difference.
        if (w.flag[k][g][b] >= 2) return;
        nl += pe->channel[k].bandActive[g][b];
        peSum += pe->channel[k].bandPe[g][b];
        constSum += pe->channel[k].bandConst[g][b];
      });
    }
    if (nl > 0.0f) {
      const float target = std::max(desired - (pe->pe - peSum), 0.0f);
      // red moves by the difference of two mean roots and can shrink again after an overshoot;
      // thresholds are rebuilt from root, so a smaller red takes effect.
      red += std::exp2((constSum - target) / (4.0f * nl)) - std::exp2((constSum - peSum) / (4.0f * nl));
      red = std::max(red, 0.0f);
      reduceThresholds(chs, thr, &w, n, selector, red);
    }
    calcPe(pe, chs, thr, n, selector);
  }
  // 13. Final correction.
  if (pe->pe < 1.15f * desired) {
    // Spreads the remaining PE difference over the bands. Spare PE lowers thresholds, including
    // those of bands at their limit; an excess raises just those with a flag below 2.
    const float dPe = desired - pe->pe;
    float norm = 1e-25f;
    float weight[2][kAacMaxGroups][kAacMaxSfb] = {};
    for (int k = 0; k < n; ++k) {
      ForCodedBands(chs[k], [&](int g, int b) {
        if (w.flag[k][g][b] < 2 || dPe > 0.0f) {
          // A small threshold root gives a large weight, so sensitive bands gain most from spare
          // PE. norm starts above zero to avoid 0 / 0 when no band has a weight.
          const float denom = w.root[k][g][b] + red;
          weight[k][g][b] = denom > 0.0f ? pe->channel[k].bandActive[g][b] / denom : 0.0f;
        }
        norm += weight[k][g][b];
      });
    }
    for (int k = 0; k < n; ++k) {
      ForCodedBands(chs[k], [&](int g, int b) {
        const float active = pe->channel[k].bandActive[g][b];
        if (!(active > 0.5f)) return;
        const float e = energyOf(chs[k], g, b, selector);
        // A band's PE changes by bandActive times the change of log2(thr). With dPe 40, a share of
        // 0.25 and 10 active lines the exponent is -1: the threshold halves and the band gains 10.
        // The cap of 20 bounds the rise.
        float t = thr[k][g][b] * std::exp2(std::min(-dPe * weight[k][g][b] / norm / active, 20.0f));
        if (t > w.minSnr[k][g][b] * e && w.flag[k][g][b] == 1) {
          t = std::max(thr[k][g][b], w.minSnr[k][g][b] * e);
          w.flag[k][g][b] = 2;
        }
        thr[k][g][b] = t;
      });
    }
  } else {
    const float target = 1.05f * desired;
    // Raise minimum SNRs from the top band down.
    const int top = chs[0]->maxSfb - 1;
    // High bands are relaxed first, and the loop stops as soon as the PE reaches the target. The
    // test is not repeated per window group, so a channel's groups in one band are treated
    // together.
    for (int b = top; b >= 0 && pe->pe > target; --b) {
      for (int k = 0; k < n && pe->pe > target; ++k) {
        AACChannelData* ch = chs[k];
        if (b >= ch->maxSfb) continue;
        for (int g = 0; g < ch->numWindowGroups; ++g) {
          if (IsSpecialHCbBand(ch->codebook[g][b]) || w.flag[k][g][b] == 0 || w.minSnr[k][g][b] >= 0.8f) continue;
          w.minSnr[k][g][b] = 0.8f;
          thr[k][g][b] = energyOf(ch, g, b, selector) * 0.8f;
          AACPeChannel& c = pe->channel[k];
          // New band PE for a threshold of 0.8 x energy: log2(1 / 0.8) = 0.32, and 1.3219 + 0.5594
          // x 0.32 = 1.5 per line. The totals are updated by the difference because calcPe is not
          // run again.
          const float grow = 1.5f * c.lineEstimate[g][b] - c.bandPe[g][b];
          c.bandPe[g][b] += grow;
          c.pe += grow;
          pe->pe += grow;
        }
      }
    }
    // General holes.
    if (pe->pe > target) {
      float minEn = 1e30f, sum = 0.0f;
      int count = 0;
      for (int k = 0; k < n; ++k) {
        ForCodedBands(chs[k], [&](int g, int b) {
          const float e = energyOf(chs[k], g, b, selector);
          if (w.flag[k][g][b] != 0 && e > thr[k][g][b]) {
            minEn = std::min(minEn, e);
            sum += e;
            ++count;
          }
        });
      }
      if (count > 0) {
        const float avgEn = std::min(sum / float(count), 1e25f);
        const float q = avgEn / (minEn + 1e-25f);
        // Four energy steps, geometric from the weakest candidate to the mean. With minimum 1 and
        // mean 128 they are 2, 8, 32 and 128, so the weakest bands are dropped first and bands
        // above the mean are kept.
        const float borders[4] = {minEn * std::pow(q, 1.0f / 7.0f), minEn * std::pow(q, 3.0f / 7.0f),
                                  minEn * std::pow(q, 5.0f / 7.0f), minEn * q};
        int highest = 0;
        for (int k = 0; k < n; ++k) highest = std::max<int>(highest, chs[k]->maxSfb);
        for (int i = 0; i < 4 && pe->pe >= target; ++i) {
          for (int b = highest - 1; b >= 0 && pe->pe >= target; --b) {
            for (int k = 0; k < n; ++k) {
              AACChannelData* ch = chs[k];
              if (b >= ch->maxSfb) continue;
              for (int g = 0; g < ch->numWindowGroups; ++g) {
                if (IsSpecialHCbBand(ch->codebook[g][b]) || w.flag[k][g][b] == 0) continue;
                const float e = energyOf(ch, g, b, selector);
                if (!(e < borders[i])) continue;
                // Clearing the flag keeps later steps from visiting the band again and subtracting
                // its PE twice. A threshold of twice the energy marks the whole band as inaudible.
                w.flag[k][g][b] = 0;
                thr[k][g][b] = 2.0f * e;
                pe->pe -= pe->channel[k].bandPe[g][b];
                pe->channel[k].pe -= pe->channel[k].bandPe[g][b];
                pe->channel[k].bandPe[g][b] = 0.0f;
              }
            }
          }
        }
      }
    }
  }
  // The grant is stored without the correction, so the next updateCorrection measures the plain
  // rule.
  s->grantedPePrev = granted;
}

// Converts the stored inverse thresholds to plain ones, adapts them when the psychoacoustic model
// type is non-zero, and writes them back. An inverse of 0 stands for no threshold and stays 0
// unless the adaptation sets one. The PE is evaluated afterwards in either case.
void AdjustThresholdsAPI(AACThresholdState* s, AACChannelData* const* chs, int msFlag, const uint8_t (*msMask)[kAacMaxSfb],
                         int n, float averageBits, const AACBitBudget* budget, int sideBits, int selector, AACPeData* pe,
                         int psyModelType) {
  ThrArray thr[2];
  for (int k = 0; k < n; ++k) {
    const AACChannelData* ch = chs[k];
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->numSfb; ++b) {
        const float v = ch->sfbInvThr[g][b];
        thr[k][g][b] = v != 0.0f ? 1.0f / v : 0.0f;
      }
    }
  }
  if (psyModelType != 0) {
    for (int k = 0; k < n; ++k) {
      AACChannelData* ch = chs[k];
      ForCodedBands(ch, [&](int g, int b) {
        float f = 1e-25f;
        if (energyOf(ch, g, b, selector) > thr[k][g][b]) {
          f = 0.0f;
          // The form factor is the sum of square roots of the line magnitudes; bands at or below
          // the threshold keep a tiny non-zero value.
          for (int i = ch->sfbOffset[g][b]; i < ch->sfbOffset[g][b + 1]; ++i) f += std::sqrt(std::fabs(ch->spectrum[1][i]));
        }
        ch->formFactor[g][b] = f;
      });
    }
    AdjustThresholdsImpl(s, chs, thr, msFlag, msMask, n, averageBits, budget, sideBits, selector, pe);
  }
  for (int k = 0; k < n; ++k) {
    AACChannelData* ch = chs[k];
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->numSfb; ++b) {
        const float t = thr[k][g][b];
        // The lower bound 1e-20 keeps a huge threshold from turning into 0, which would read as no
        // threshold.
        ch->sfbInvThr[g][b] = t != 0.0f ? std::max(1.0f / t, 1e-20f) : 0.0f;
      }
    }
    AACEvalPE(ch, 1);
  }
}

// Runs threshold adaptation and scalefactor choice for each SCE, LFE and CPE element and returns
// the bits the quantiser may spend. budget is the frame's share left after side information; the
// difference to the average frame size is taken as side bits.
int AAC_ThresholdChange(AACEncoder* enc, int budget) {
  const AACEncoderConfig* cfg = enc->config;
  const int frameBits = 8 * enc->budget.averageBytes;
  budget = std::max(budget, 0);
  const int sideBits = std::max(frameBits - budget, 0);
  const float g = float(budget) / float(std::max<int>(cfg->channels, 1));
  const int selector = cfg->psyModelType != 0 ? 1 : 0;
  float total = 0.0f;
  for (int e = 0; e < cfg->numElements; ++e) {
    AACChannelElement* el = enc->core.element[e];
    const int type = cfg->elementType[e];
    if (type != kAacElementSce && type != kAacElementLfe && type != kAacElementCpe) continue;
    const int n = type == kAacElementCpe ? 2 : 1;
    AACChannelData* chs[2] = {nullptr, nullptr};
    for (int k = 0; k < n; ++k) {
      chs[k] = el->isCpe ? &el->pair->channel[k] : el->single;
      PowSpectra(chs[k]);
      chs[k]->peTotal = AACEvalQuantPE(chs[k]) + 40.0f;
      total += chs[k]->peTotal;
    }
    const int msFlag = el->isCpe && el->pair->msState ? el->pair->msMaskPresent : 0;
    const uint8_t(*msMask)[kAacMaxSfb] = msFlag ? el->pair->msUsed : nullptr;
    // Must precede AdjustThresholdsAPI, which reads the stored thresholds this call alters.
    if (msFlag && !cfg->vbrMode && cfg->bitsPerSample < 1.4f) MsThresholdAdj(el->pair);
    AdjustThresholdsAPI(&enc->threshold, chs, msFlag, msMask, n, float(n) * g, &enc->budget, sideBits, selector,
                        &enc->peData[e], cfg->psyModelType);
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += chs[k]->pe;
    for (int k = 0; k < n; ++k) {
      // A single channel gets 1.8, two equal ones 1.3 each; the channel with the higher PE gets
      // more. The sum needs the PE of both channels, so this waits until both are adapted.
      chs[k]->bitShare = sum > 0.0f ? 1.0f + (1.0f - 0.2f * float(n)) * chs[k]->pe / sum : 1.0f;
      if (cfg->psyModelType == 0 && cfg->bitsPerSample < 1.0f) {
        SmoothThresholds(chs[k]);
        SmoothThresholds2(chs[k]);
      }
      EstimateSfcAAC(chs[k], chs[k]->formFactor, selector, msMask);
      SfcAAC(chs[k], chs[k]->sfbMinScalefactor, cfg->vbrMode);
    }
  }
  enc->totalPe = total;
  int e = 0;
  if (cfg->psyModelType != 0) {
    e = enc->budget.reservoirFullness;
  } else {
    float gp = 0.0f;
    // Without that model a share of the reservoir is released by demand. Total PE 2000 against a
    // budget of 1500 frees 25 % of it; a frame below its budget frees at most 5 %.
    if (total > float(budget)) {
      gp = total > 0.0f ? 1.0f - float(budget) / total : 0.0f;
      if (gp > 0.9f) gp = 0.85f;
    } else {
      gp = budget > 0 ? std::min(1.0f - total / float(budget), 0.05f) : 0.0f;
    }
    e = int(std::floor(gp * float(enc->budget.reservoirFullness)));
  }
  // Side bits count towards the frame maximum. With an average frame of 3000, budget 2800, 500
  // extra bits and a maximum of 3200, the result is 3200 - 200 = 3000.
  int result = (frameBits + e > enc->budget.maxBitsPerFrame) ? enc->budget.maxBitsPerFrame - sideBits : budget + e;
  return std::max(result, 0);
}
