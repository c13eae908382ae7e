/*
 * Turns a frame of microphone spectra into per-band angles, energies and a ratio through numbered
 * steps whose order matters. Step 6 comes before steps 7, 10 and 13 because they read its bin or
 * band energies, and the angles from steps 5 and 7 are checked and offset before the unit vectors
 * and the microphone triplet are derived from them. The runtime arrays hold results of the current
 * frame, while the smoothed vectors, energies and coherence ratios in AnalysisData carry over, so
 * frames must be passed in once each and in time order.
 */
#include "directionanalysis.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kTwoPiF = 6.2831855f;
// Keeps the divisions below finite when a band is silent: 0 / kEpsilon gives 0, where 0 / 0 would
// give NaN and stay in the smoothed state.
constexpr float kEpsilon = 1.1754944e-35f;
// kSmooth and kUpdate add up to 1, so the recursions are running averages: after a step in the
// input, ten frames cover 1 - 0.9^10, about 65 % of the change.
constexpr float kSmooth = 0.9f;
constexpr float kUpdate = 0.1f;

// First bin of band b (band 0 from bin 0).
inline int BandStart(FixedSpacData const* f, int b) { return b == 0 ? 0 : f->bandUpperBin[b - 1] + 1; }

}  // namespace

void directionAnalysis(AnalysisData* a, SpatialMetaData* m, FixedSpacData const* f, DSPSplitComplex const* spectra) {
  if (!a || !m || !f || !spectra || !a->runtime || m->count < a->bandCount) return;
  AnalysisRuntimeData* rt = a->runtime;
  int const M = a->channelCount, B = a->bandCount, L = a->lowBandCount, N = a->lowBinCount, K = a->binCount;

  // 1. Scale that maps the coherence above the reference floor to 0 .. 1.
  for (int b = 0; b < B; ++b) {
    // With a reference of 0.2 the scale is 1.25, so a squared coherence of 0.2 maps to 0 and one
    // of 1 maps to 1 in step 13.
    rt->coherenceScale[b] = static_cast<float>(1.0 / (1.0 - static_cast<double>(a->referenceCoherence[b])));
  }
  // 2. The frame's spectra.
  for (int i = 0; i < M; ++i) {
    // Only pointers are stored, so later steps read the caller's samples in place.
    a->micReal[i] = spectra[i].real;
    a->micImag[i] = spectra[i].imag;
  }
  // 3. Spherical-harmonic signals of the low bins (bin 0 stays 0).
  for (int p = 0; p < 4; ++p) {
    float* sr = rt->shReal[p];
    float* si = rt->shImag[p];
    std::fill(sr, sr + N, 0.0f);
    std::fill(si, si + N, 0.0f);
    for (int i = 0; i < M; ++i) {
      float const* hr = a->shFilters[p][i].real;
      float const* hi = a->shFilters[p][i].imag;
      float const* xr = a->micReal[i];
      float const* xi = a->micImag[i];
      for (int k = 1; k < N; ++k) {
        sr[k] += hr[k] * xr[k] - hi[k] * xi[k];
        si[k] += hr[k] * xi[k] + hi[k] * xr[k];
      }
    }
  }
  // 4. Active intensity per bin.
  rt->intensityX[0] = rt->intensityY[0] = rt->intensityZ[0] = 0.0f;
  float* intensity[3] = {rt->intensityX, rt->intensityY, rt->intensityZ};
  for (int c = 0; c < 3; ++c) {
    float const* r0 = rt->shReal[0];
    float const* i0 = rt->shImag[0];
    float const* rc = rt->shReal[c + 1];
    float const* ic = rt->shImag[c + 1];
    // Real part of conj(omni) times the x, y or z signal: positive when the two are in phase,
    // negative when they are in opposition, which gives the direction its sign.
    for (int k = 1; k < N; ++k) intensity[c][k] = r0[k] * rc[k] + i0[k] * ic[k];
  }
  // 5. Low-band directions, with a fifth of each neighbouring bin.
  for (int b = 0; b < L; ++b) {
    // Band 0 starts at bin 1 here, unlike in BandStart, so that the neighbour j - 1 read below is
    // bin 0 and not index -1.
    int const j = b == 0 ? 1 : f->bandUpperBin[b - 1] + 1;
    int const h = f->bandUpperBin[b];
    float sums[3];
    for (int c = 0; c < 3; ++c) {
      float s = 0.0f;
      for (int k = j; k <= h; ++k) s += intensity[c][k];
      // A band of bins 4 to 6 also takes 0.2 of bins 3 and 7. Only bins below lowBinCount are
      // refreshed per frame, so h + 1 has to stay below that count for the last low band too.
      sums[c] = s + 0.2f * intensity[c][j - 1] + 0.2f * intensity[c][h + 1];
    }
    rt->bandX[b] = sums[0];
    rt->bandY[b] = sums[1];
    rt->bandZ[b] = sums[2];
    m->azimuth[b] = std::atan2(sums[1], sums[0]);
    m->elevation[b] = std::atan2(sums[2], std::sqrt(sums[0] * sums[0] + sums[1] * sums[1]));
  }
  // 6. Energies.
  for (int i = 0; i < M; ++i) {
    float const* xr = a->micReal[i];
    float const* xi = a->micImag[i];
    float* e = a->binEnergy[i];
    for (int k = 0; k < K; ++k) e[k] = xr[k] * xr[k] + xi[k] * xi[k];
    for (int b = 0; b < B; ++b) {
      float s = 0.0f;
      for (int k = BandStart(f, b); k <= f->bandUpperBin[b]; ++k) s += e[k];
      a->bandEnergy[i][b] = s;
    }
  }
  // 7. High-band directions.
  if (a->hfDoaAnalysis) {
    for (int i = 0; i < M; ++i) a->hookSpectra[i] = spectra[i];
    a->hfDoaAnalysis(a->delayCorrelation, m, a->hookSpectra, L, B);
  } else if (a->highBandMethod == 1 && a->delayCorrelation) {
    DelayCorrelationAnalysisData* d = a->delayCorrelation;
    delayCorrelationAnalysisAddFrame(d, spectra);
    delayCorrelationAnalysisProcessNormDelays(d);
    // The chosen index addresses both the position tables and normDelay, so the search stops at
    // the shorter of the two.
    int const pairs = std::min(d->pairCount, f->micCount);
    for (int b = L; b < B; ++b) {
      float X = 0.0f, Y = 0.0f;
      for (int i = 0; i < M; ++i) {
        X += a->bandEnergy[i][b] * a->directionWeights[1][i][b];
        Y += a->bandEnergy[i][b] * a->directionWeights[2][i][b];
      }
      m->azimuth[b] = std::atan2(Y, X);
      // Position tables indexed by pair number.
      int chosen = 0;
      float best = -999999.9f;
      for (int k = 0; k < pairs; ++k) {
        // Dot product of a table position with the band's horizontal direction; the largest one
        // selects the pair lying furthest towards the source. If X or Y is NaN no comparison
        // succeeds and pair 0 stays chosen.
        float const v = f->micX[k] * X + f->micY[k] * Y;
        if (v > best) {
          best = v;
          chosen = k;
        }
      }
      // asin returns NaN outside -1 to 1, hence the clamp. A normalised delay of 0.5 becomes an
      // elevation of 30 degrees.
      float const delay = std::min(1.0f, std::max(-1.0f, d->normDelay[chosen][b]));
      m->elevation[b] = std::asin(delay);
    }
  } else {
    for (int b = L; b < B; ++b) {
      float X = 0.0f, Y = 0.0f, Z = 0.0f;
      for (int i = 0; i < M; ++i) {
        float const e = a->bandEnergy[i][b];
        X += e * a->directionWeights[1][i][b];
        Y += e * a->directionWeights[2][i][b];
        Z += e * a->directionWeights[3][i][b];
      }
      m->azimuth[b] = std::atan2(Y, X);
      m->elevation[b] = std::atan2(Z, std::sqrt(X * X + Y * Y));
    }
  }
  // 8. Sanity: both angles strictly inside (-2 pi, 2 pi), or (0, 0).
  for (int b = 0; b < B; ++b) {
    float const az = m->azimuth[b], el = m->elevation[b];
    // Written as a negated range test because comparisons with NaN are false, so a NaN angle also
    // ends up as (0, 0) before it can reach the smoothed vectors.
    if (!(az > -kTwoPiF && az < kTwoPiF && el > -kTwoPiF && el < kTwoPiF)) {
      m->azimuth[b] = 0.0f;
      m->elevation[b] = 0.0f;
    }
  }
  // 9. Azimuth offset of the low bands.
  if (f->azimuthOffset != 0.0f) {
    for (int b = 0; b < L; ++b) {
      float az = m->azimuth[b] + f->azimuthOffset;
      // Brings a sum below -pi back by a full turn: -3.0 with an offset of -0.5 gives -3.5, stored
      // as about 2.78.
      if (az < -kPiF) az += kTwoPiF;
      m->azimuth[b] = az;
    }
  }
  // 10. Band energies out (the record carries eight microphones).
  int const published = std::min(M, kSpatialMetaDataChannels);
  for (int b = 0; b < B; ++b) {
    float s = 0.0f;
    for (int i = 0; i < M; ++i) s += a->bandEnergy[i][b];
    a->totalBandEnergy[b] = s;
    for (int i = 0; i < published; ++i) m->channelEnergy[i][b] = a->bandEnergy[i][b];
    m->energy[b] = s;
  }
  // 11 and 12. Energy-weighted unit vectors, their smoothing and the vector ratio.
  for (int b = 0; b < B; ++b) {
    float const az = m->azimuth[b], el = m->elevation[b];
    rt->unitX[b] = std::cos(az) * std::cos(el);
    rt->unitY[b] = std::sin(az) * std::cos(el);
    rt->unitZ[b] = std::sin(el);
    float const E = a->totalBandEnergy[b];
    rt->weightedX[b] = rt->unitX[b] * E;
    rt->weightedY[b] = rt->unitY[b] * E;
    rt->weightedZ[b] = rt->unitZ[b] * E;
    a->smoothX[b] = kSmooth * a->smoothX[b] + kUpdate * rt->weightedX[b];
    a->smoothY[b] = kSmooth * a->smoothY[b] + kUpdate * rt->weightedY[b];
    a->smoothZ[b] = kSmooth * a->smoothZ[b] + kUpdate * rt->weightedZ[b];
    float const ux = kUpdate * rt->weightedX[b], uy = kUpdate * rt->weightedY[b], uz = kUpdate * rt->weightedZ[b];
    // Averages the vector's length, while smoothX, smoothY and smoothZ average the vector itself.
    // A steady direction makes both grow alike and q nears 1; equal energy flipping between
    // opposite directions each frame leaves a length of about 0.053 against 1.
    a->smoothVectorEnergy[b] = kSmooth * a->smoothVectorEnergy[b] + std::sqrt(ux * ux + uy * uy + uz * uz);
    float const length =
        std::sqrt(a->smoothX[b] * a->smoothX[b] + a->smoothY[b] * a->smoothY[b] + a->smoothZ[b] * a->smoothZ[b]);
    float const q = length / (a->smoothVectorEnergy[b] + kEpsilon);
    rt->vectorRatio[b] = q * q + a->ratioBias[b];
  }
  // 13. Coherence ratio within the selector's triplet.
  int const F = std::min(f->firstCoherenceBand, B);
  int const D = std::min(f->delayCandidateCount, kSpacDelayCandidates);
  // A value of 1 makes these bands neutral in step 15, where the minimum then falls to the vector
  // ratio unless that exceeds 1.
  for (int b = 0; b < F; ++b) a->smoothCoherenceRatio[b] = 1.0f;
  // The last band is left out; steps 14 and 15 fill it from its neighbour. Without a selector
  // nothing is measured and the smoothed coherence ratios keep their previous values.
  for (int b = F; b < B - 1 && f->selector; ++b) {
    float gains[3];
    int idx[3];
    micSelectorGetTriplet(f->selector, m->azimuth[b] * 180.0f / kPiF, m->elevation[b] * 180.0f / kPiF, gains, idx);
    // The indices address the microphone arrays directly, so they are forced into 0 to M - 1.
    for (int& i : idx) i = std::min(std::max(i, 0), M - 1);
    int const lo = BandStart(f, b), hi = f->bandUpperBin[b];
    float const* x0r = a->micReal[idx[0]];
    float const* x0i = a->micImag[idx[0]];
    float const* x1r = a->micReal[idx[1]];
    float const* x1i = a->micImag[idx[1]];
    float const* x2r = a->micReal[idx[2]];
    float const* x2i = a->micImag[idx[2]];
    float mag01 = 0.0f, mag02 = 0.0f;
    for (int k = lo; k <= hi; ++k) {
      a->cross01Re[k] = x0r[k] * x1r[k] + x0i[k] * x1i[k];
      a->cross01Im[k] = x0i[k] * x1r[k] - x0r[k] * x1i[k];
      a->magProduct01[k] = std::sqrt(a->binEnergy[idx[0]][k]) * std::sqrt(a->binEnergy[idx[1]][k]);
      a->cross02Re[k] = x0r[k] * x2r[k] + x0i[k] * x2i[k];
      a->cross02Im[k] = x0i[k] * x2r[k] - x0r[k] * x2i[k];
      a->magProduct02[k] = std::sqrt(a->binEnergy[idx[0]][k]) * std::sqrt(a->binEnergy[idx[2]][k]);
      mag01 += a->magProduct01[k];
      mag02 += a->magProduct02[k];
    }
    float best1 = -2.0f, best2 = -2.0f;
    int d1 = 0, d2 = 0;
    for (int d = 0; d < D; ++d) {
      float const* c = f->delayCos[d];
      float const* s = f->delaySin[d];
      float n1 = 0.0f, n2 = 0.0f;
      for (int k = lo; k <= hi; ++k) {
        // Real part of the cross-spectrum of the first and second microphone after rotation by the
        // candidate's phase; a candidate that aligns the two gives the largest sum. On ties the
        // strict comparison below keeps the lower index.
        n1 += c[k] * a->cross01Re[k] - s[k] * a->cross01Im[k];
        n2 += c[k] * a->cross02Re[k] - s[k] * a->cross02Im[k];
      }
      float const q1 = n1 / (kEpsilon + mag01);
      float const q2 = n2 / (kEpsilon + mag02);
      if (q1 > best1) {
        best1 = q1;
        d1 = d;
      }
      if (q2 > best2) {
        best2 = q2;
        d2 = d;
      }
    }
    m->delayIndex[b] = d1;
    m->delayIndex2[b] = d2;
    // A negative peak means opposed phase and counts as no coherence; squaring it directly would
    // turn -0.8 into 0.64.
    float const g = best1 > 0.0f ? best1 * best1 : 0.0f;
    rt->coherenceSquared[b] = g;
    float ratio = (g - a->referenceCoherence[b]) * rt->coherenceScale[b];
    rt->coherenceRatio[b] = std::min(1.0f, std::max(0.0f, ratio));
    float const E = a->totalBandEnergy[b];
    float const energy = kSmooth * a->smoothCoherenceEnergy[b] + kUpdate * E;
    // Average weighted by energy, so quiet frames hardly move it. With a stored energy of 1 and
    // ratio of 0.5, a frame of energy 10 and ratio 1 gives (1 + 0.45) / 1.9, about 0.76. It needs
    // the old stored energy, which is therefore replaced only afterwards.
    a->smoothCoherenceRatio[b] =
        (kUpdate * E * rt->coherenceRatio[b] + kSmooth * a->smoothCoherenceEnergy[b] * a->smoothCoherenceRatio[b]) /
        (energy + kEpsilon);
    a->smoothCoherenceEnergy[b] = energy;
  }
  // 14. The last band repeats the delay indices of the band below it.
  if (B >= 2) {
    m->delayIndex[B - 1] = m->delayIndex[B - 2];
    m->delayIndex2[B - 1] = m->delayIndex2[B - 2];
  }
  // 15. Energy ratio: the smaller estimate, within [0.1, 0.98].
  for (int b = 0; b < B - 1; ++b) {
    float r = std::min(a->smoothCoherenceRatio[b], rt->vectorRatio[b]);
    if (r < 0.1f) r = 0.1f;
    if (r > 0.98f) r = 0.98f;
    m->energyRatio[b] = r;
  }
  if (B >= 2) m->energyRatio[B - 1] = m->energyRatio[B - 2];
}
