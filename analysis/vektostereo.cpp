/*
 * Turns microphone spectra into two output channels by picking one microphone for each and scaling
 * it band by band. Initialisation copies the band edges and reduces the microphone positions to
 * directions. Each processed frame then either tests those directions against the orientation or
 * advances a running changeover, and applies the resulting pair and gains. The changeover state
 * lives in the record between calls, so one record serves one stream, called once per frame in
 * order.
 */
#include "vektostereo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rotation.h"
#include "spacalloc.h"

VekToStereoData* freeVekToStereoData(VekToStereoData* d) {
  if (!d) return nullptr;
  std::free(d->bandLow);
  std::free(d->bandHigh);
  freeSpatialMetaData(d->micGeometry);
  std::free(d);
  return nullptr;
}

VekToStereoData* initVekToStereoData(VekToStereoData** out, FixedSpacData const* f, int bandCount, int micCount,
                                     int left, int right) {
  if (!out) return nullptr;
  *out = nullptr;
  if (!f || micCount < 1 || micCount > kSpatialMetaDataChannels || micCount > f->micCount || bandCount < 1 ||
      bandCount > f->bandCount || left < 0 || left >= micCount || right < 0 || right >= micCount) {
    return nullptr;
  }
  auto* d = spacalloc::Zeros<VekToStereoData>(1);
  if (!d) return nullptr;
  d->micCount = micCount;
  d->bandCount = bandCount;
  d->left = d->nextLeft = left;
  d->right = d->nextRight = right;
  d->changing = false;
  d->changeFrame = 0;
  d->bandLow = spacalloc::Zeros<int>(bandCount);
  d->bandHigh = spacalloc::Zeros<int>(bandCount);
  initSpatialMetaData(&d->micGeometry, micCount);
  // All three owned pointers have been assigned by this point, so the partial record can go
  // through the normal free function while *out is still null.
  if (!d->bandLow || !d->bandHigh || !d->micGeometry) return freeVekToStereoData(d);
  for (int b = 0; b < bandCount; ++b) {
    d->bandHigh[b] = f->bandUpperBin[b];
    // Bands are inclusive and adjoining: upper bins 3 and 7 give bands 0..3 and 4..7. Two equal
    // upper bins leave the second band empty, and the bin loop skips it.
    d->bandLow[b] = b == 0 ? 0 : f->bandUpperBin[b - 1] + 1;
  }
  for (int i = 0; i < micCount; ++i) {
    float const x = f->micX[i], y = f->micY[i], z = f->micZ[i];
    // Only the direction is kept, in radians; the distance from the origin cancels out.
    d->micGeometry->azimuth[i] = std::atan2(y, x);
    d->micGeometry->elevation[i] = std::atan2(z, std::sqrt(x * x + y * y));
  }
  *out = d;
  return d;
}

namespace {

// Starts a changeover when another microphone points clearly further left than the current one.
void ExamineOrientation(VekToStereoData* d, double yaw, double pitch, double roll) {
  SpatialMetaData* g = d->micGeometry;
  rotateDirections(g, d->micCount, nullptr, 0, yaw, pitch, roll);
  int best = 0;
  float bestY = -99.9f;
  for (int i = 0; i < d->micCount; ++i) {
    // The small margin lets the lower index win near-ties, so rounding noise does not alter the
    // choice.
    if (g->rotatedY[i] > bestY + 1e-5f) {
      bestY = g->rotatedY[i];
      best = i;
    }
  }
  // The margin is hysteresis: with the current left at 0.85, a best of 0.90 changes nothing, while
  // 0.96 starts a change.
  if (bestY > g->rotatedY[d->left] + 0.1f) {
    int opposite = 0;
    float smallest = 99.0f;
    for (int i = 0; i < d->micCount; ++i) {
      // The smallest dot product marks the direction most opposed to the new left microphone.
      float const dot = g->rotatedX[i] * g->rotatedX[best] + g->rotatedY[i] * g->rotatedY[best] +
                        g->rotatedZ[i] * g->rotatedZ[best];
      if (dot < smallest) {
        smallest = dot;
        opposite = i;
      }
    }
    d->nextLeft = best;
    d->nextRight = opposite;
    d->changing = true;
    d->changeFrame = 0;
  }
}

}  // namespace

void processVekToStereo(VekToStereoData* d, SpatialMetaData const* m, DSPSplitComplex const* micSpectra,
                        DSPSplitComplex* out, double yaw, double pitch, double roll) {
  // Rejected calls return before any state moves, so a changeover does not advance on them.
  if (!d || !m || !micSpectra || !out || m->count < d->bandCount) return;
  if (!d->changing) ExamineOrientation(d, yaw, pitch, roll);
  float fade = 0.0f;
  if (d->changing) {
    d->changeFrame += 1;
    fade = static_cast<float>(d->changeFrame) / static_cast<float>(d->bandCount);
    // With four bands, fade runs 0.25, 0.5, 0.75; the fourth frame commits the new pair and
    // already takes the plain path below.
    if (d->changeFrame >= d->bandCount) {
      d->left = d->nextLeft;
      d->right = d->nextRight;
      d->changing = false;
      d->changeFrame = 0;
    }
  }
  float const pairShare = 2.0f / static_cast<float>(d->micCount);
  for (int b = 0; b < d->bandCount; ++b) {
    float const T = m->energy[b];
    int L = d->left, R = d->right;
    float gL = 1.0f, gR = 1.0f, P;
    if (!d->changing) {
      P = m->channelEnergy[L][b] + m->channelEnergy[R][b];
    } else {
      if (b < d->changeFrame) {
        L = d->nextLeft;
        R = d->nextRight;
      }
      float const eL = m->channelEnergy[L][b], eR = m->channelEnergy[R][b];
      float const targetL = fade * m->channelEnergy[d->nextLeft][b] + (1.0f - fade) * m->channelEnergy[d->left][b];
      float const targetR = fade * m->channelEnergy[d->nextRight][b] + (1.0f - fade) * m->channelEnergy[d->right][b];
      // Brings whichever microphone is in use to the cross-faded energy, so switched and
      // unswitched bands stay close in level. The cap limits the boost when that microphone is
      // nearly silent.
      gL = std::min(std::sqrt(targetL / (eL + 1e-12f)), 2.0f);
      gR = std::min(std::sqrt(targetR / (eR + 1e-12f)), 2.0f);
      P = eL * gL * gL + eR * gR * gR;
    }
    // With 4 microphones, T = 8 and P = 2, the gain is sqrt(0.5 * 8 / 2), about 1.41. The small
    // constant prevents division by zero in silent bands.
    float const u = std::min(std::sqrt(pairShare * T / (P + 1e-12f)), 2.0f);
    float const left = gL * u, right = gR * u;
    DSPSplitComplex const& xl = micSpectra[L];
    DSPSplitComplex const& xr = micSpectra[R];
    for (int k = d->bandLow[b]; k <= d->bandHigh[b]; ++k) {
      out[0].real[k] = xl.real[k] * left;
      out[0].imag[k] = xl.imag[k] * left;
      out[1].real[k] = xr.real[k] * right;
      out[1].imag[k] = xr.imag[k] * right;
    }
  }
}
