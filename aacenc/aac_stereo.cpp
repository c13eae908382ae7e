// AAC encoder stereo tools: mid/side coding with its threshold adjustments at low rates, and
// intensity stereo with the pair model's energy ratios and out-of-phase analysis. See aac_stereo.h.
#include "aac_stereo.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "aac_encoder_internal.h"

namespace {

bool specialInEither(const AACChannelPair* pair, int g, int b) {
  return IsSpecialHCbBand(pair->channel[0].codebook[g][b]) || IsSpecialHCbBand(pair->channel[1].codebook[g][b]);
}

// Thresholds are stored as inverses, so a factor below 1 allows more noise.
void scaleStoredThresholds(AACChannelData* ch, float factor) {
  ForCodedBands(ch, [ch, factor](int g, int b) { ch->sfbInvThr[g][b] *= factor; });
}

float channelPe(const AACChannelData* ch) {
  float total = 0.0f;
  ForCodedBands(ch, [ch, &total](int g, int b) { total += ch->sfbPe[g][b]; });
  return total;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mid/side

AACMSInfo* CreateMSInfo() { return new (std::nothrow) AACMSInfo{}; }

AACMSInfo* CloseMSInfo(AACMSInfo* info) {
  delete info;
  return nullptr;
}

// Derives two kinds of band limits for long and short blocks: the top of the M/S range, and the
// split between the two regions of MsThresholdAdj, which rises with the rate (1.5 bits per sample
// give 3000). The smoothed balances are not reset here.
void InitMSInfo(AACMSInfo* info, const AACEncoderConfig* cfg, int rateIndex) {
  const AACStereoParams& p = cfg->isParams;
  info->force = p.msForce;
  info->decisionFactor = p.msDecision;
  info->sideFactor = p.msSideFactor;
  info->lowRate = cfg->bitsPerSample < 1.2f ? 1 : 0;
  info->active = 0;
  int longBand = 0, shortBand = 0;
  MapToSfb(float(p.msUpperFreq), cfg->frameLength, rateIndex, &longBand, &shortBand);
  info->bandLimitLong = int16_t(longBand);
  info->bandLimitShort = int16_t(shortBand);
  MapToSfb(2000.0f * cfg->bitsPerSample, cfg->frameLength, rateIndex, &longBand, &shortBand);
  info->splitLong = int16_t(longBand);
  info->splitShort = int16_t(shortBand);
}

// The arguments come as band, group, the reverse of the array order. Mask value 2 covers every
// band without consulting msUsed.
bool IsSideChannel(const AACChannelPair* pair, int band, int group) {
  return pair->msMaskPresent == 2 || pair->msUsed[group][band] != 0;
}

// Decides M/S per band from perceptual entropy and replaces left/right by mid/side in place. It
// needs linear spectra, current sfbPe values and regrouped, inverted pair thresholds, and it
// leaves the frame energies for MsThrQuant.
void MS_Spectra(AACChannelPair* pair, AACMSInfo* info) {
  AACChannelData* c0 = &pair->channel[0];
  AACChannelData* c1 = &pair->channel[1];
  info->active = 0;
  pair->msMaskPresent = 0;
  const bool isShort = c0->windowSequence == kEightShort;
  const int n = std::min<int>(isShort ? info->bandLimitShort : info->bandLimitLong, c0->maxSfb);
  const int groups = c0->numWindowGroups;

  float el = 0.0f, er = 0.0f;
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < n; ++b) {
      el += c0->sfbSdftEnergy[g][b];
      er += c1->sfbSdftEnergy[g][b];
    }
  }
  info->energyLeft = el;
  info->energyRight = er;
  if (el > 0.0f && er > 0.0f) {
    // The louder-to-quieter ratio is smoothed over frames: a ratio of 10 after a balance of 1
    // gives 3 + 0.7 = 3.7, and the quiet channel's inverse thresholds are divided by 3.7. The cap
    // of 20 limits the division, not the stored balance.
    const float o = 0.3f * std::max(el, er) / std::min(el, er) + 0.7f * info->balanceSpectra;
    info->balanceSpectra = o;
    if (o > 2.0f) {
      AACChannelData* quiet = el < er ? c0 : c1;
      scaleStoredThresholds(quiet, 1.0f / std::min(o, 20.0f));
      // The thresholds have just changed and the gains below compare against sfbPe, so the entropy
      // is evaluated again first.
      AACEvalPE(quiet, 0);
    }
  }

  float peMid[kAacMaxGroups][kAacMaxSfb], peSide[kAacMaxGroups][kAacMaxSfb];
  int16_t activeMid[kAacMaxGroups][kAacMaxSfb], activeSide[kAacMaxGroups][kAacMaxSfb];
  float positive = 0.0f, total = 0.0f;
  const float* left = c0->spectrum[0];
  const float* right = c1->spectrum[0];
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < n; ++b) {
      if (specialInEither(pair, g, b)) continue;
      const int start = c0->sfbOffset[g][b], width = c0->sfbOffset[g][b + 1] - start;
      for (int i = start; i < start + width; ++i) {
        // With the factor 0.5 here the decoder gets back left as mid + side and right as mid -
        // side.
        info->mid[i] = 0.5f * (left[i] + right[i]);
        info->side[i] = 0.5f * (left[i] - right[i]);
      }
      int am = 0, as = 0;
      peMid[g][b] = PerceptualEntropyLines(info->mid + start, width, &am, pair->msThr[g][b]);
      // The side threshold carries the same factor as the one stored for channel 1 below, so
      // entropy and threshold stay consistent.
      peSide[g][b] = PerceptualEntropyLines(info->side + start, width, &as, pair->msThr[g][b] * info->sideFactor);
      activeMid[g][b] = int16_t(am);
      activeSide[g][b] = int16_t(as);
      const float gain = c0->sfbPe[g][b] + c1->sfbPe[g][b] - peMid[g][b] - peSide[g][b];
      positive += std::max(gain, 0.0f);
      total += gain;
      pair->msUsed[g][b] = 0;
    }
  }
  // The savings must average at least one per band, so 40 bands in one group need a sum of 40.
  // Bands that lose do not reduce this sum, and even force is consulted only after this test.
  if (positive < float(n * groups)) return;

  int chosen = 0;
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < n; ++b) {
      if (specialInEither(pair, g, b)) continue;
      // With a factor of 0.9 and a left/right entropy of 100, mid/side must stay below 90. At low
      // rates a positive total gain switches every eligible band, including those that lose on
      // their own.
      const bool use = peMid[g][b] + peSide[g][b] < info->decisionFactor * (c0->sfbPe[g][b] + c1->sfbPe[g][b]) ||
                       info->force || (total > 0.0f && info->lowRate);
      if (!use) continue;
      ++chosen;
      pair->msUsed[g][b] = 1;
      const int start = c0->sfbOffset[g][b], width = c0->sfbOffset[g][b + 1] - start;
      // Channel 0 now carries mid and channel 1 side; all band values that later stages read have
      // to be replaced together with the lines.
      std::copy_n(info->mid + start, width, c0->spectrum[0] + start);
      std::copy_n(info->side + start, width, c1->spectrum[0] + start);
      c0->sfbEnergy[g][b] = GetEnergy(c0->spectrum[0] + start, width);
      c1->sfbEnergy[g][b] = GetEnergy(c1->spectrum[0] + start, width);
      const float spread = 0.5f * std::min(c0->sfbSpreadEnergy[g][b], c1->sfbSpreadEnergy[g][b]);
      c0->sfbSpreadEnergy[g][b] = spread;
      c1->sfbSpreadEnergy[g][b] = spread;
      c0->sfbInvThr[g][b] = pair->msThr[g][b];
      c1->sfbInvThr[g][b] = pair->msThr[g][b] * info->sideFactor;
      c0->sfbPe[g][b] = peMid[g][b];
      c1->sfbPe[g][b] = peSide[g][b];
      c0->sfbActiveLines[g][b] = activeMid[g][b];
      c1->sfbActiveLines[g][b] = activeSide[g][b];
      // The pair arrays then hold the left/right energies, the channels the mid/side ones.
      std::swap(c0->sfbSdftEnergy[g][b], pair->msEnergy[0][g][b]);
      std::swap(c1->sfbSdftEnergy[g][b], pair->msEnergy[1][g][b]);
    }
  }
  if (chosen == 0) return;
  info->active = 1;
  // The channel sums still reflect left/right entropy and are rebuilt from the band values.
  c0->pe = channelPe(c0);
  c1->pe = channelPe(c1);
  // Value 2 needs every coded band of every group: with 49 bands in one group, 49 chosen give 2
  // and 48 give 1. A band limit below maxSfb or one special band therefore rules it out.
  pair->msMaskPresent = chosen == int(c0->maxSfb) * groups ? 2 : 1;
}

// Fills the ratios of louder to quieter energy and returns their mean over the M/S bands, or 0 if
// there are none. Energies 8 and 2 give 4; a ratio of 0 tells MsThrProc to pass over the band.
float GetMSWeightRatio(const AACChannelPair* pair, int g, int first, int end, float* ratios) {
  float sum = 0.0f;
  int count = 0;
  for (int b = first; b < end; ++b) {
    ratios[b] = 0.0f;
    if (!IsSideChannel(pair, b, g)) continue;
    // MS_Spectra has swapped the left/right energies into these arrays, so for M/S bands the ratio
    // compares left with right, not mid with side.
    const float e1 = pair->msEnergy[0][g][b], e2 = pair->msEnergy[1][g][b];
    ratios[b] = std::max(e1, e2) / std::min(e1 + 1e-9f, e2 + 1e-9f);
    sum += ratios[b];
    ++count;
  }
  return count ? sum / float(count) : 0.0f;
}

void MsThrProc(AACChannelPair* pair, int g, int first, int end, const float* ratios, float mean) {
  const float root = std::sqrt(mean), quarter = std::sqrt(root);
  for (int b = first; b < end; ++b) {
    const float e = ratios[b];
    if (e == 0.0f || !IsSideChannel(pair, b, g)) continue;
    // Bands far above the average are damped: a mean of 16 gives root 4 and quarter 2, so a ratio
    // of 10 becomes 5 while a ratio of 3 stays 3.
    const float l = root < e ? e / quarter : e;
    // The channel with the index of the lower energy has its inverse threshold divided by l, which
    // allows it more noise.
    AACChannelData* target = &pair->channel[pair->msEnergy[0][g][b] > pair->msEnergy[1][g][b] ? 1 : 0];
    target->sfbInvThr[g][b] *= 1.0f / l;
  }
}

// Must follow MS_Spectra, whose mask and swapped energies it reads. Bands below and above the
// split are averaged separately, so extreme ratios in one region do not shift the mean of the
// other; an empty region yields 0 and is skipped.
void MsThresholdAdj(AACChannelPair* pair) {
  AACMSInfo* info = static_cast<AACMSInfo*>(pair->msState);
  if (!info || pair->msMaskPresent == 0) return;
  const AACChannelData* c0 = &pair->channel[0];
  const int coded = c0->maxSfb;
  const int split =
      std::min<int>(c0->windowSequence == kEightShort ? info->splitShort : info->splitLong, coded);
  float ratios[kAacMaxSfb] = {};
  for (int g = 0; g < c0->numWindowGroups; ++g) {
    const int edges[3] = {0, split, coded};
    for (int r = 0; r < 2; ++r) {
      const float mean = GetMSWeightRatio(pair, g, edges[r], edges[r + 1], ratios);
      if (mean != 0.0f) MsThrProc(pair, g, edges[r], edges[r + 1], ratios, mean);
    }
  }
  MsThrQuant(pair);
}

// Scales one whole channel by the energies that MS_Spectra saved, with a smoothed balance of its
// own. Energies 6 and 2 after a balance of 1 give 0.9 + 0.7 = 1.6. A silent side leaves both
// balance and thresholds as they were.
void MsThrQuant(AACChannelPair* pair) {
  AACMSInfo* info = static_cast<AACMSInfo*>(pair->msState);
  if (!info) return;
  const float el = info->energyLeft, er = info->energyRight;
  if (el <= 0.0f || er <= 0.0f) return;
  const float g = 0.3f * std::max(el, er) / std::min(el, er) + 0.7f * info->balanceAdjust;
  info->balanceAdjust = g;
  scaleStoredThresholds(&pair->channel[el > er ? 1 : 0], 1.0f / std::min(g, 10.0f));
}

// ---------------------------------------------------------------------------------------------
// Intensity stereo

AACISInfo* CreateISInfo() { return new (std::nothrow) AACISInfo{}; }

AACISInfo* CloseISInfo(AACISInfo* info) {
  delete info;
  return nullptr;
}

void InitISInfo(AACISInfo* info, const AACStereoParams* params, int frameLength, int rateIndex) {
  info->active = 0;
  info->outOfPhase = params->isOutOfPhase;
  info->startLong = 0;
  info->startShort = 0;
  if (rateIndex < 0 || rateIndex > 11 || frameLength <= 0) return;
  const AACSampleRateInfo& r = AAC_sampleRateInfo[rateIndex];
  const double s = double(r.sampleRate) / 2.0 / frameLength;
  const double f = params->isStartFreq;
  // The first band that ends above f (so a start frequency on a band edge starts at that edge,
  // where the M/S bands end).
  auto start = [f](const uint16_t* ends, int count, double spacing) {
    for (int i = 0; i < count; ++i) {
      if (spacing * ends[i] > f) return i;
    }
    // If no band ends above the start frequency, the band count is returned and intensity stereo
    // finds no band to work on.
    return count;
  };
  info->startLong = int16_t(start(r.longEnd, r.numLong, s));
  info->startShort = int16_t(start(r.shortEnd, r.numShort, 8.0 * s));
}

void GetISFlags(AACISInfo* info, int g, int b, float el, float er) {
  // The low nibble holds the louder side and the high nibble the phase decision; clearing only the
  // low one preserves what MakeISOutOfPhaseDecision stored.
  info->flags[g][b] &= 0xF0;
  info->ratio[g][b] = 0.0f;
  // With one side silent no direction is set, and IS_Spectra then skips the band.
  if (el <= 0.0f || er <= 0.0f) return;
  const float u = std::sqrt(el / (el + er)), v = std::sqrt(er / (el + er));
  // The ratio is one of amplitudes and at least 1: energies 16 and 1 give left with 4. Equal
  // energies count as right with ratio 1.
  if (u > v) {
    info->flags[g][b] |= kAacIsLeft;
    info->ratio[g][b] = u / v;
  } else {
    info->flags[g][b] |= kAacIsRight;
    info->ratio[g][b] = v / u;
  }
}

// Adds the products of left with the conjugate of right to the running sums, so the windows of one
// group can be collected in several calls. The caller must zero the sums first; lines are
// interleaved real and imaginary parts.
void GetISOutOfPhaseComponents(AACISInfo* info, int g, int b, const float* l, const float* r, int first, int end) {
  float re = 0.0f, im = 0.0f;
  for (int k = first; k < end; ++k) {
    re += l[2 * k] * r[2 * k] + l[2 * k + 1] * r[2 * k + 1];
    im += l[2 * k + 1] * r[2 * k] - l[2 * k] * r[2 * k + 1];
  }
  info->crossRe[g][b] += re;
  info->crossIm[g][b] += im;
}

void MakeISOutOfPhaseDecision(AACISInfo* info, int g, int b) {
  info->flags[g][b] &= 0x0F;
  // The angle of the summed cross spectrum is the phase difference in radians. A sum of -4 + 0i
  // gives 3.14 and the strong flag; -1 + 1i gives 2.36, which passes only the second limit.
  const double phase = std::atan2(double(info->crossIm[g][b]), double(info->crossRe[g][b]));
  if (phase > 2.8584073464) {
    info->flags[g][b] |= kAacIsStrongPhase;
  } else if (phase > 2.1084073464) {
    info->flags[g][b] |= kAacIsOutOfPhase;
  }
}

// Replaces a band pair by one carrier in channel 0 and a position in channel 1. It must run after
// MS_Spectra, since bands already coded as mid/side are excluded, and before the lines are raised
// to 0.75.
void IS_Spectra(AACChannelPair* pair, AACISInfo* info) {
  AACChannelData* c0 = &pair->channel[0];
  AACChannelData* c1 = &pair->channel[1];
  info->active = 0;
  const int first = c0->windowSequence == kEightShort ? info->startShort : info->startLong;
  float* left = c0->spectrum[0];
  const float* right = c1->spectrum[0];
  for (int g = 0; g < c0->numWindowGroups; ++g) {
    for (int b = std::max(first, 0); b < c1->maxSfb; ++b) {
      const uint8_t flags = info->flags[g][b];
      const int side = flags & 0x0F;
      if (specialInEither(pair, g, b) || (side != kAacIsLeft && side != kAacIsRight) ||
          IsSideChannel(pair, b, g)) {
        continue;
      }
      // Beyond 2^25 (150 dB) the quieter side is inaudible; the cap keeps p within a decoder's
      // position range and the gain finite.
      const float k = std::min(info->ratio[g][b], 33554432.0f);
      const bool leftDominant = side == kAacIsLeft;
      // Position of the louder side's level over the quieter one in 1.5 dB steps, rounded the same
      // way for either side (the decoder scales the right lines by 2^(-p/4)).
      const float steps = 4.0f * std::log2(k);
      // A ratio of 4 gives 8 steps, so p is 8 for left and -8 for right; a decoder then scales the
      // right lines by 1/4 or by 4.
      const int p = leftDominant ? int(steps + 0.5f) : int(-(steps + 0.5f));
      // The gain brings the mean back to the left level. Left 4 and right 1 average to 2.5, and 2
      // * 4 / 5 = 1.6 restores 4; with the sides exchanged 0.4 restores 1.
      const float gain = leftDominant ? 2.0f * k / (k + 1.0f) : 2.0f / (k + 1.0f);
      const int start = c0->sfbOffset[g][b], width = c0->sfbOffset[g][b + 1] - start;
      const bool outOfPhase = info->outOfPhase && (flags & (kAacIsOutOfPhase | kAacIsStrongPhase));
      // Nearly opposite channels would largely cancel in the mean, so the left lines alone serve
      // as carrier.
      const bool average = !outOfPhase || (flags & 0xF0) != kAacIsStrongPhase;
      // Codebook 14 tells the decoder to invert the right channel, 15 to keep its sign. It also
      // makes the band special, so spectral coding passes it over and the scalefactor slot can
      // hold the position.
      c1->codebook[g][b] = outOfPhase ? 14 : 15;
      if (average) {
        for (int i = start; i < start + width; ++i) left[i] = 0.5f * (left[i] + right[i]);
      }
      c0->sfbInvThr[g][b] = pair->msThr[g][b];
      int active = 0;
      // Entropy is taken from the carrier before the gain, whereas the band energy below is
      // measured after it.
      c0->sfbPe[g][b] = PerceptualEntropyLines(left + start, width, &active, c0->sfbInvThr[g][b]);
      c0->sfbActiveLines[g][b] = int16_t(active);
      c0->sfbSdftEnergy[g][b] = pair->msEnergy[0][g][b];
      if (p != 0) {
        for (int i = start; i < start + width; ++i) left[i] *= gain;
      }
      c0->sfbEnergy[g][b] = GetEnergy(left + start, width);
      c1->scalefactor[g][b] = int16_t(p);
      info->active = 1;
    }
  }
  if (info->active) {
    c0->pe = channelPe(c0);
    c1->pe = channelPe(c1);
  }
}

// ---------------------------------------------------------------------------------------------
// Pair model values of the stereo tools

void PsychStereoPair(AACChannelPair* pair, const AACSfbLayout* layout, uint32_t tools) {
  // Works on rows per window, so it must run before the tools stage regroups and inverts the
  // thresholds and energies of the channels.
  if (!(tools & (kAacToolMs | kAacToolIs))) return;
  const AACChannelData* c0 = &pair->channel[0];
  const AACChannelData* c1 = &pair->channel[1];
  const bool isShort = c0->windowSequence == kEightShort;
  const int windows = isShort ? 8 : 1;
  const int lines = isShort ? c0->frameLength / 8 : c0->frameLength;
  const int bands = layout->numSfb;
  // Mid and side energies of the complex lines, and the pair threshold (used by intensity stereo
  // as well, so it is built whenever either tool is on).
  for (int w = 0; w < windows; ++w) {
    // Each window takes 2 * lines floats, since every line is a real and imaginary pair.
    const float* l = c0->sdft + w * 2 * lines;
    const float* r = c1->sdft + w * 2 * lines;
    int start = 0;
    for (int b = 0; b < bands; ++b) {
      const int end = layout->bandEnd[b];
      float em = 0.0f, es = 0.0f;
      for (int k = start; k < end; ++k) {
        const float mr = 0.5f * (l[2 * k] + r[2 * k]), mi = 0.5f * (l[2 * k + 1] + r[2 * k + 1]);
        const float sr = 0.5f * (l[2 * k] - r[2 * k]), si = 0.5f * (l[2 * k + 1] - r[2 * k + 1]);
        em += mr * mr + mi * mi;
        es += sr * sr + si * si;
      }
      // The stricter of the two channel thresholds is the starting point, so neither side gets
      // more noise than its own model allows.
      float thr = std::min(c0->sfbInvThr[w][b], c1->sfbInvThr[w][b]);
      const float lo = std::min(em, es), hi = std::max(em, es);
      // When both mid and side lie above the threshold it is adjusted by their similarity: a
      // lower-to-higher ratio of 0.6 divides it by 1.5, and 0.1 leaves it unchanged.
      if (thr < lo) thr *= 1.0f / (lo / hi + 0.9f);
      pair->msThr[w][b] = thr;
      pair->msEnergy[0][w][b] = em;
      pair->msEnergy[1][w][b] = es;
      start = end;
    }
  }
  AACISInfo* is = static_cast<AACISInfo*>(pair->isState);
  if (!(tools & kAacToolIs) || !is) return;
  const int first = std::max<int>(isShort ? is->startShort : is->startLong, 0);
  int w0 = 0;
  for (int g = 0; g < c0->numWindowGroups; ++g) {
    // Intensity results are stored per group while the inputs are per window, so w0 tracks the
    // first window of the group: with lengths 3 and 5, group 1 reads windows 3 to 7.
    const int len = isShort ? c0->groupLen[g] : 1;
    for (int b = first; b < c0->maxSfb; ++b) {
      if (is->outOfPhase) {
        // The sums are zeroed per group and band because the helper only adds to them; otherwise
        // the previous frame would leak into the phase decision.
        is->crossRe[g][b] = 0.0f;
        is->crossIm[g][b] = 0.0f;
        const int start = b ? layout->bandEnd[b - 1] : 0;
        for (int w = w0; w < w0 + len; ++w) {
          GetISOutOfPhaseComponents(is, g, b, c0->sdft + w * 2 * lines, c1->sdft + w * 2 * lines, start,
                                    layout->bandEnd[b]);
        }
        MakeISOutOfPhaseDecision(is, g, b);
      }
      float el = 0.0f, er = 0.0f;
      for (int w = w0; w < w0 + len; ++w) {
        // Energies are summed over the group first, because all its windows share a single
        // intensity position.
        el += c0->sfbSdftEnergy[w][b];
        er += c1->sfbSdftEnergy[w][b];
      }
      GetISFlags(is, g, b, el, er);
    }
    w0 += len;
  }
}
