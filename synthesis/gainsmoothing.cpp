// Gain smoothing and playback focus of the parametric loudspeaker synthesis.
#include "gainsmoothing.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "allocation_note.h"

// Share of the new frame in the recursive averages, per band, while the head is nearly still. Band
// 0 takes 0.05 and keeps 0.95, a memory of roughly 20 frames; from band 17 on, 0.25 shortens it to
// about 4.
const float SYNTH_SMOOTHING_SLOW[kGainSmoothMaxBands] = {
    0.05f,  0.05f,  0.05f, 0.05f,  0.05f, 0.05f,  0.05f,  0.055f, 0.065f, 0.08f, 0.095f,
    0.11f,  0.13f,  0.155f, 0.1801f, 0.21f, 0.245f, 0.25f, 0.25f,  0.25f,  0.25f, 0.25f,
    0.25f,  0.25f,  0.25f, 0.25f,  0.25f, 0.25f,  0.25f,  0.25f,  0.25f,  0.25f};

// Shares used when the yaw moved by more than 1.5 and at most 2.5 degrees since the last call.
// They rise sooner than the slow ones, reaching 0.7 at band 9.
const float SYNTH_SMOOTHING_FAST[kGainSmoothMaxBands] = {
    0.2f, 0.2f, 0.2f, 0.2005f, 0.2496f, 0.3499f, 0.4501f, 0.5504f, 0.6496f, 0.7f, 0.7f,
    0.7f, 0.7f, 0.7f, 0.7f,    0.7f,    0.7f,    0.7f,    0.7f,    0.7f,    0.7f, 0.7f,
    0.7f, 0.7f, 0.7f, 0.7f,    0.7f,    0.7f,    0.7f,    0.7f,    0.7f,    0.7f};

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kRadToDeg = 180.0f / kPi;

// Base gain factors of an unset focus: inside boost, outside cut, persistence, emphasis.
constexpr float kBaseGainFactors[4] = {0.9f, 0.3f, 0.6f, 0.7f};
// Bands that take part in the in/out balance: 5..27, i.e. 23 bands.
constexpr int kEmphasisFirstBand = 5;
constexpr int kEmphasisLastBand = 27;
// Has to stay equal to last minus first band plus one (27 - 5 + 1), since it serves as the divisor
// for averages and shares.
constexpr float kEmphasisBandCount = 23.0f;
// Bands whose ambient gains the focus may scale.
constexpr int kAmbientFocusBands = 30;
// A band counts as inside when at least this many of its last 30 flags were inside.
constexpr int kInsideMajority = 16;

// Angular distance of two angles in degrees, folded into 0..180 for angles within one turn.
float angularDistance(float x, float y) {
  float d = std::fabs(x - y);
  // Directions 350 and 10 differ by 340, which folds to 20.
  if (d > 180.0f) d = std::fabs(d - 360.0f);
  return d;
}

// Truncation towards zero of a sector parameter; NaN and values beyond any meaningful angle are
// pinned so that the conversion stays defined.
int32_t truncDegrees(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -1.0e6f, 1.0e6f));
}

// Expects whole degrees in 0..359. The two ranges are centred on 90 and 270, so both sides are
// treated alike.
bool isSideAzimuth(int32_t az) { return (az >= 46 && az <= 134) || (az >= 226 && az <= 314); }

}  // namespace

void initGainSmoothData(GainSmoothData** out, int numBands, bool estimateRatio) {
  if (out == nullptr) return;
  *out = nullptr;
  if (numBands < 1 || numBands > kGainSmoothMaxBands) return;
  GainSmoothData* d = new (vrprocessor::noted) GainSmoothData();
  if (d == nullptr) return;
  size_t const n = static_cast<size_t>(numBands);
  d->numBands = numBands;
  d->estimateRatio = estimateRatio;
  // Left uninitialised because the tables are copied in once all allocations have succeeded. The
  // estimator arrays below start at zero, as their running sums require, and stay null when no
  // ratio is estimated.
  d->smoothingSlow = new (vrprocessor::noted) float[n];
  d->smoothingFast = new (vrprocessor::noted) float[n];
  bool ok = d->smoothingSlow != nullptr && d->smoothingFast != nullptr;
  if (ok && estimateRatio) {
    d->directEnergy = new (vrprocessor::noted) float[n]();
    d->diffuseEnergy = new (vrprocessor::noted) float[n]();
    d->directionSum = new (vrprocessor::noted) float[n][3]();
    d->weightSum = new (vrprocessor::noted) float[n]();
    ok = d->directEnergy != nullptr && d->diffuseEnergy != nullptr && d->directionSum != nullptr &&
         d->weightSum != nullptr;
  }
  if (!ok) {
    freeGainSmoothData(d);
    return;
  }
  std::copy_n(SYNTH_SMOOTHING_SLOW, n, d->smoothingSlow);
  std::copy_n(SYNTH_SMOOTHING_FAST, n, d->smoothingFast);
  *out = d;
}

GainSmoothData* freeGainSmoothData(GainSmoothData* data) {
  if (data == nullptr) return nullptr;
  delete[] data->smoothingSlow;
  delete[] data->smoothingFast;
  delete[] data->directEnergy;
  delete[] data->diffuseEnergy;
  delete[] data->directionSum;
  delete[] data->weightSum;
  delete data;
  return nullptr;
}

// Call once per frame: it measures the yaw change since the previous call and, when estimating,
// advances the running sums. Before weighting, the new share and coefFb add up to 1; coefIn also
// carries the frame weight w.
void setGainSmoothing(GainSmoothData* data, SpatialMetaData* meta, float* coefIn, float* coefFb, float yaw_rad) {
  float delta = std::fabs(yaw_rad - data->previousYaw) * kRadToDeg;
  // Handles the jump at half a turn: from 3.1 to -3.1 radians is about 355.2 degrees, folded to
  // 4.8, which falls in the fastest class.
  if (delta > 180.0f) delta = std::fabs(delta - 360.0f);
  data->previousYaw = yaw_rad;

  for (int b = 0; b < data->numBands; ++b) {
    float const energy = meta->energy[b];
    float const ratio = meta->energyRatio[b];
    // The weight uses the ratio as delivered, before the estimate below replaces it.
    float const w = energy * std::sqrt(ratio);

    if (data->estimateRatio) {
      float const keep = 1.0f - data->smoothingSlow[b];
      float const h = energy * ratio;
      float const az = meta->rotatedAzimuth[b];
      float const el = meta->rotatedElevation[b];
      float const u[3] = {std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};
      float* s = data->directionSum[b];
      for (int i = 0; i < 3; ++i) s[i] = keep * s[i] + h * u[i];
      // Decays with the same factor as the direction sum, so dividing one by the other yields a
      // weighted mean vector.
      data->weightSum[b] = keep * data->weightSum[b] + h;
      // Length of the mean direction: 1 for a steady direction, towards 0 for a wandering one.
      float v = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / (data->weightSum[b] + 1e-20f);
      // Rounding can push the length slightly over 1. The 1e-20 in the divisor makes a silent band
      // give 0 instead of 0/0.
      if (v > 1.0f) v = 1.0f;
      if (v < 0.0f) v = 0.0f;
      // Splits the frame's energy without losing any: what a wandering direction takes from the
      // direct part goes to the diffuse one. Energy 1, ratio 0.8 and length 0.5 add 0.4 to direct
      // and 0.2 + 0.4 to diffuse.
      data->directEnergy[b] = keep * data->directEnergy[b] + h * v;
      data->diffuseEnergy[b] = keep * data->diffuseEnergy[b] + energy * (1.0f - ratio) + h * (1.0f - v);
      // Overwrites the delivered ratio, so a second call on the same metadata would feed the
      // estimate back into itself.
      meta->energyRatio[b] = data->directEnergy[b] / (data->directEnergy[b] + 1e-12f + data->diffuseEnergy[b]);
    }

    // The faster the head turns, the less of the past is kept: above 3.5 degrees 1 percent, above
    // 2.5 degrees 10 percent, and below that the band tables decide.
    if (delta > 3.5f) {
      coefIn[b] = static_cast<float>(0.99 * static_cast<double>(w));
      coefFb[b] = 0.01f;
    } else if (delta > 2.5f) {
      coefIn[b] = static_cast<float>(0.9 * static_cast<double>(w));
      coefFb[b] = 0.1f;
    } else if (delta > 1.5f) {
      coefIn[b] = data->smoothingFast[b] * w;
      coefFb[b] = 1.0f - data->smoothingFast[b];
    } else {
      coefIn[b] = data->smoothingSlow[b] * w;
      coefFb[b] = 1.0f - data->smoothingSlow[b];
    }
  }
}

void initSpatialFilterParams(SpatialFilteringData** out, int flag) {
  if (out == nullptr) return;
  *out = nullptr;
  SpatialFilteringData* d = new (vrprocessor::noted) SpatialFilteringData();
  if (d == nullptr) return;
  std::copy_n(kBaseGainFactors, 4, d->gainFactors);
  d->creationFlag = flag != 0;
  *out = d;
}

SpatialFilteringData* freeSpatialFilterParams(SpatialFilteringData* data) {
  delete data;
  return nullptr;
}

int parametersChanged(const SpatialFilteringData* data, float azimuth_deg, float elevation_deg, float width_deg,
                      float height_deg, float gain) {
  // The same cap as in setSpatialFilterParams, so that asking again for a gain of 6 is compared as
  // 4 with the stored 4.
  gain = std::min(gain, 4.0f);
  bool const same = data->sectorAzimuth == truncDegrees(azimuth_deg < 0.0f ? azimuth_deg + 360.0f : azimuth_deg) &&
                    static_cast<float>(data->sectorElevation) == elevation_deg &&
                    data->halfWidth == truncDegrees(width_deg * 0.5f) &&
                    data->halfHeight == truncDegrees(height_deg * 0.5f) && std::trunc(data->focusGain) == gain;
  return same ? 0 : 1;
}

void setSpatialFilterParams(SpatialFilteringData* data, float azimuth_deg, float elevation_deg, float width_deg,
                            float height_deg, float gain) {
  gain = std::min(gain, 4.0f);
  if (parametersChanged(data, azimuth_deg, elevation_deg, width_deg, height_deg, gain) == 0) return;

  int32_t az = truncDegrees(azimuth_deg);
  if (az < 0) az += 360;
  int32_t const el = truncDegrees(elevation_deg);
  int32_t const width = truncDegrees(width_deg);
  int32_t const height = truncDegrees(height_deg);
  // Narrow requests are widened to a sector of at least 40 by 60 degrees. Integer division drops
  // the half degree, so a width of 45 gives 22.
  data->halfWidth = width < 40 ? 20 : width / 2;
  data->halfHeight = height < 60 ? 30 : height / 2;
  // The transition zone is 15 percent of the half size, rounded down: 3 degrees for a half width
  // of 20 and 4 for a half height of 30.
  data->edgeZone[0] = static_cast<int32_t>(std::floor(0.15f * static_cast<float>(data->halfWidth)));
  data->edgeZone[1] = static_cast<int32_t>(std::floor(0.15f * static_cast<float>(data->halfHeight)));

  data->sectorAzimuth = az;
  data->sectorElevation = el;
  data->focusGain = gain;
  // Reads sectorAzimuth and focusGain, so both must be stored before this call.
  defineGainFactor(data);
  data->sectorCenter[0] = az;
  data->sectorCenter[1] = el;

  // Edges wrap into 0..359: centre 350 with half width 20 gives 10 and 330.
  int32_t azPlus = az + data->halfWidth;
  if (azPlus >= 360) azPlus -= 360;
  int32_t azMinus = az - data->halfWidth + 360;
  if (azMinus >= 360) azMinus -= 360;
  int32_t const elMinus = std::clamp(el - data->halfHeight, -180, 180);
  int32_t const elPlus = std::clamp(el + data->halfHeight, -180, 180);
  // defineFocusAction passes elements 0..1 and 2..3 to checkEdge as the azimuth and the elevation
  // pair, so this order must hold.
  data->sectorEdges[0] = azPlus;
  data->sectorEdges[1] = azMinus;
  data->sectorEdges[2] = elMinus;
  data->sectorEdges[3] = elPlus;
  data->sectorCorners[0] = azPlus;
  data->sectorCorners[1] = elMinus;
  data->sectorCorners[2] = azMinus;
  data->sectorCorners[3] = elPlus;

  data->insideCount = 0;
  data->historyIndex = 0;
  data->persistenceGain = 0.0f;
  data->ratioSum = 0.0f;
}

// Applies the same minimum half sizes as setSpatialFilterParams, in place: width first, then
// height.
void verifyFocusSector(int32_t halfSizes[2]) {
  if (halfSizes[0] < 20) halfSizes[0] = 20;
  if (halfSizes[1] < 30) halfSizes[1] = 30;
}

void defineGainFactor(SpatialFilteringData* data) {
  // A focus gain of 2.5 leaves the base factors unchanged and 4 multiplies them by 1.6, or 1.12
  // for a sector to the side. Starting from the base values each time keeps repeated calls from
  // compounding.
  float f = data->focusGain * 2.0f / 5.0f;
  if (isSideAzimuth(data->sectorAzimuth)) f *= 0.7f;
  for (int i = 0; i < 4; ++i) data->gainFactors[i] = kBaseGainFactors[i] * f;
}

// Tests edges[1] first, so it wins when both edges lie within the zone. On a return of 0 dist is
// left untouched, which is why the caller clears it beforehand.
int checkEdge(const int32_t edges[2], int32_t zone, float* dist, float angle_deg) {
  float const z = static_cast<float>(zone);
  float const d0 = angularDistance(angle_deg, static_cast<float>(edges[0]));
  float const d1 = angularDistance(angle_deg, static_cast<float>(edges[1]));
  if (d1 <= z) {
    *dist = d1;
    return 1;
  }
  if (d0 <= z) {
    *dist = d0;
    return 1;
  }
  return 0;
}

int defineFocusAction(SpatialFilteringData* data, int band, float azimuth_deg, float elevation_deg, int32_t near[2],
                      float dist[2]) {
  dist[0] = dist[1] = 0.0f;
  near[0] = checkEdge(&data->sectorEdges[0], data->edgeZone[0], &dist[0], azimuth_deg);
  near[1] = checkEdge(&data->sectorEdges[2], data->edgeZone[1], &dist[1], elevation_deg);

  // Measuring from the centre avoids comparing with wrapped edges: centre 350, half width 20 and
  // azimuth 5 give a distance of 15, which is inside.
  bool const insideAz =
      angularDistance(azimuth_deg, static_cast<float>(data->sectorCenter[0])) <= static_cast<float>(data->halfWidth);
  bool const insideEl = std::min(std::fabs(elevation_deg - static_cast<float>(data->sectorCenter[1])), 180.0f) <=
                        static_cast<float>(data->halfHeight);

  int flag;
  if (insideAz && insideEl) {
    flag = 0;
    data->insideCount += 1;
    // Inside the sector the full boost applies, so the fade is confined to directions beyond an
    // edge.
    near[0] = near[1] = 0;
  } else {
    // An axis that misses the sector may still pass through its edge zone. With centre 0, half
    // width 20 and zone 3, azimuth 22 gives flag 0 and azimuth 24 gives flag 1, provided the
    // elevation passes.
    flag = ((insideAz || near[0] != 0) && (insideEl || near[1] != 0)) ? 0 : 1;
  }
  data->outsideFlags[band] = static_cast<uint8_t>(flag);
  return flag;
}

float focusScaling(const SpatialFilteringData* data, int flag, const int32_t near[2], const float dist[2],
                   float inside, float outside) {
  float const cut = 1.0f - outside;
  if (flag != 0) return cut;
  float g = 1.0f + inside;
  for (int i = 0; i < 2; ++i) {
    // Fades linearly from the boost at the edge to the cut at the end of the zone, so the gain
    // does not jump there. With boost 1.5, cut 0.8, distance 2 and zone 4 the result is 1.15. A
    // second axis fades from the value already reduced, and a zone of 0 is skipped to avoid
    // dividing by it.
    if (near[i] != 0 && data->edgeZone[i] != 0) g -= (g - cut) * dist[i] / static_cast<float>(data->edgeZone[i]);
  }
  return g;
}

// Expects this frame's flag from defineFocusAction in outsideFlags and replaces it with a majority
// vote over the history. All bands of a frame share one slot, because the index advances in
// spatialFilteringLs.
void computeBandGainSmoothingFactor(SpatialFilteringData* data, int band) {
  uint8_t* ring = data->outsideHistory[band];
  int const slot = std::clamp(data->historyIndex, 0, kFocusHistoryLength - 1);
  ring[slot] = data->outsideFlags[band];
  int zeros = 0;
  for (int i = 0; i < kFocusHistoryLength; ++i) zeros += ring[i] == 0 ? 1 : 0;
  data->outsideFlags[band] = zeros < kInsideMajority ? 1 : 0;
  // Ranges from minus to plus half of the factor: with 0.6, thirty inside flags give 0.3, fifteen
  // give 0 and none give -0.3.
  data->persistenceGain =
      (static_cast<float>(zeros) / static_cast<float>(kFocusHistoryLength) - 0.5f) * data->gainFactors[2];
}

// Meant for one call per band and frame, since it adds to ratioSum and insideCount and writes the
// band's history slot. spatialFilteringLs uses those totals and clears them.
void modifyDirectGain(SpatialFilteringData* data, const SpatialMetaData* meta, float* gain, int band) {
  if (band < 0 || band >= kFocusBands || band >= meta->count) return;
  float az = meta->azimuth[band] * kRadToDeg;
  float el = meta->elevation[band] * kRadToDeg;
  float const r = meta->energyRatio[band];
  data->ratioSum += r;

  // Moves from -0.5 at ratio 0 to 0.5 at ratio 1, so boost and cut run from a quarter to three
  // quarters of their factors. Ratio 1 with factors 0.9 and 0.3 gives 0.675 and 0.225.
  float const s = r * r - 0.5f;
  float const inside = 0.5f * data->gainFactors[0] + s * 0.5f * data->gainFactors[0];
  float const outside = 0.5f * data->gainFactors[1] + s * 0.5f * data->gainFactors[1];

  // Slightly less than a full turn, so that a tiny negative azimuth does not round up to 360.
  if (az < 0.0f) az += 359.9999f;
  el = std::clamp(el, -90.0f, 90.0f);

  int32_t near[2];
  float dist[2];
  int const flag = defineFocusAction(data, band, az, el, near, dist);
  float const scale = focusScaling(data, flag, near, dist, inside, outside);
  // Has to come after defineFocusAction, whose flag it votes on, and before the gain line, which
  // reads the persistence of this band from a field shared by all bands.
  computeBandGainSmoothingFactor(data, band);
  *gain = *gain * scale * (data->persistenceGain + 1.0f);
}

void computeFocusAdditionalGain(SpatialFilteringData* data, float* out, const float* ratio, int frames) {
  if (frames < 1) frames = 1;
  float const m = data->ratioSum / (static_cast<float>(frames) * kEmphasisBandCount);
  // Replaces the running count by its average per frame, so it must not be called again before the
  // count is reset.
  data->insideCount =
      static_cast<int32_t>(std::lround(static_cast<float>(data->insideCount) / static_cast<float>(frames)));
  // Share of in-sector bands against the sector's share of the half circle, in float: on the
  // integer fields both quotients would truncate to 0.
  float const balance = static_cast<float>(data->insideCount) / kEmphasisBandCount -
                        static_cast<float>(data->halfWidth) / 180.0f;
  // The sign tells whether more bands lie inside than the sector's width accounts for. With 20 of
  // 23 bands inside, half width 20, mean ratio 0.6, factor 0.7 and no persistence, the balance is
  // about 0.758 and c about 0.19.
  float const c = data->gainFactors[3] * m * m * (data->persistenceGain + 1.0f) * balance;
  for (int i = kEmphasisFirstBand; i <= kEmphasisLastBand; ++i) {
    // A positive c raises the bands voted inside; a negative one lowers those voted outside, for
    // example to 0.95 for c = -0.1 and ratio 0.5.
    bool const lift = (c > 0.0f && data->outsideFlags[i] == 0) || (c < 0.0f && data->outsideFlags[i] == 1);
    out[i] = lift ? 1.0f + c * ratio[i] : 1.0f;
  }
}

// Closes the frame, so it belongs after the modifyDirectGain calls whose totals and votes it uses.
void spatialFilteringLs(SpatialFilteringData* data, const SpatialMetaData* meta, float* directGains,
                        float* ambientGains) {
  float level;
  if (data->focusGain <= 2.0f) {
    level = 0.85f;
  } else if (data->focusGain > 3.0f) {
    level = 1.15f;
  } else {
    // Joins the two limits without a step: 0.85 at gain 2, 1.0 at 2.5 and 1.15 at 3.
    level = 0.85f + 0.3f * (data->focusGain - 2.0f);
  }

  // Ratios of the metadata's bands; bands the record does not carry count as 0.
  float ratio[kFocusBands];
  int const known = std::clamp(meta->count, 0, kFocusBands);
  std::fill_n(ratio, kFocusBands, 0.0f);
  std::copy_n(meta->energyRatio, known, ratio);

  float e[kFocusBands];
  // computeFocusAdditionalGain writes bands 5..27, so the others need the neutral 1 set here.
  std::fill_n(e, kFocusBands, 1.0f);
  computeFocusAdditionalGain(data, e, ratio, 1);

  for (int i = 0; i < kFocusBands; ++i) directGains[i] *= level * e[i];
  if (data->ambientFocus) {
    for (int i = 0; i < kAmbientFocusBands; ++i) ambientGains[i] *= e[i] * e[i];
  }

  // Totals start afresh for the next frame, while the history index moves on one slot and wraps to
  // 0 after the last, overwriting the oldest flags.
  data->insideCount = 0;
  data->ratioSum = 0.0f;
  data->historyIndex = data->historyIndex >= kFocusHistoryLength - 1 ? 0 : data->historyIndex + 1;
}
