// VBAP set-ups (single loudspeaker, pair, triplets), the direction grid and the lookup.
#include "vbap.h"

#include <cmath>
#include <cstdlib>

#include "allocation_note.h"

namespace {

constexpr int kAzimuthSteps = 180;  // 2 degrees
constexpr int kElevationSteps = 37;  // 5 degrees, -90 .. 90
constexpr float kGainFloor = 0.0001f;
constexpr float kPiFloat = 3.1415927f;

// Later code relies on the zero fill: the triplet set-up never writes twoDimensional, and a mono
// object keeps null grids and zero step counts.
VbapData* allocState() { return static_cast<VbapData*>(vrprocessor::NotedCalloc(1, sizeof(VbapData))); }

// A triplet grid holds 180 * 37 * 3 = 19980 entries, a stereo grid 360. On failure one array may
// remain allocated, so the caller must release d with VBAPfree.
bool allocGrids(VbapData* d, int entries) {
  std::size_t const n = static_cast<std::size_t>(d->azimuthSteps) *
                        static_cast<std::size_t>(d->elevationSteps) *
                        static_cast<std::size_t>(entries);
  d->gainGrid = static_cast<float*>(vrprocessor::NotedCalloc(n, sizeof(float)));
  d->indexGrid = static_cast<int*>(vrprocessor::NotedCalloc(n, sizeof(int)));
  return d->gainGrid && d->indexGrid;
}

bool validStereoPair(float const* az) {
  // Left must come first. The angles then lie on opposite sides and at most 160 degrees apart,
  // which keeps the determinant in VBAPinitStereo negative.
  return az[0] > 0.0f && az[0] <= 80.0f && az[1] >= -80.0f && az[1] < 0.0f;
}

// Unit vector of a grid direction, angles converted in single precision.
CartVec gridDirection(float azimuthDeg, float elevationDeg) {
  double const a = static_cast<double>(azimuthDeg * kPiFloat / 180.0f);
  double const e = static_cast<double>(elevationDeg * kPiFloat / 180.0f);
  return {static_cast<float>(std::cos(a) * std::cos(e)),
          static_cast<float>(std::sin(a) * std::cos(e)), static_cast<float>(std::sin(e))};
}

// Gains of the triplet whose smallest gain is largest; the first of equal triplets wins.
void panDirection(LsTriplet const* triplets, CartVec p, float gains[3], int indices[3]) {
  // Starting at minus infinity lets a triplet with negative gains win, so a direction outside all
  // triplets still gets the least negative one.
  float best = -HUGE_VALF;
  bool found = false;
  for (LsTriplet const* t = triplets; t; t = t->next) {
    float g[3];
    for (int m = 0; m < 3; ++m) {
      g[m] = p.x * t->invMatrix[3 * m] + p.y * t->invMatrix[3 * m + 1] +
             p.z * t->invMatrix[3 * m + 2];
    }
    float const smallest = std::fmin(g[0], std::fmin(g[1], g[2]));
    if (smallest > best) {
      best = smallest;
      found = true;
      for (int m = 0; m < 3; ++m) {
        gains[m] = g[m];
        indices[m] = t->ls[m];
      }
    }
  }
  if (!found) {
    gains[0] = 1.0f;
    gains[1] = gains[2] = 0.0f;
    indices[0] = indices[1] = indices[2] = 0;
  }
  float const norm = std::sqrt(gains[0] * gains[0] + gains[1] * gains[1] + gains[2] * gains[2]);
  for (int m = 0; m < 3; ++m) {
    if (norm > 0.0f) gains[m] /= norm;
    // Applied after normalising, so negative gains are raised too: (1, 0, 0) ends as (1, 0.0001,
    // 0.0001), and the squares no longer sum to exactly 1.
    if (gains[m] < kGainFloor) gains[m] = kGainFloor;
  }
}

// Equal shares of a virtual loudspeaker's gain for the real loudspeakers it shares a triplet with.
void spreadWeights(LsTriplet const* triplets, int virtualIndex, int realCount, float* weights) {
  int marked = 0;
  for (int i = 0; i < realCount; ++i) weights[i] = 0.0f;
  for (LsTriplet const* t = triplets; t; t = t->next) {
    if (t->ls[0] != virtualIndex && t->ls[1] != virtualIndex && t->ls[2] != virtualIndex) continue;
    for (int m = 0; m < 3; ++m) {
      int const s = t->ls[m];
      // The zero test counts a loudspeaker once however many triplets it shares. With 5 real
      // loudspeakers and virtual index 5, triplets (0, 1, 5) and (1, 2, 5) give 0, 1 and 2 a
      // weight of 1/3 each.
      if (s < realCount && weights[s] == 0.0f) {
        weights[s] = 1.0f;
        ++marked;
      }
    }
  }
  for (int i = 0; i < realCount && marked > 0; ++i) weights[i] /= static_cast<float>(marked);
}

// Stores the panning result for each grid direction, so VBAPgetAll needs no triplets. topMode and
// bottomMode decide what happens at a pole: 0 adds no virtual loudspeaker, 1 adds one whose gain
// is shared among its real neighbours, and 2 adds one whose gain VBAPgetAll drops. The angles must
// be finite, which VBAPinitInternal checks; *out is set only on success.
VbapData* initTriplets(VbapData** out, float const* az, float const* el, int n, int mode,
                       int sameSide) {
  float maxEl = el[0];
  float minEl = el[0];
  for (int i = 1; i < n; ++i) {
    maxEl = std::fmax(maxEl, el[i]);
    minEl = std::fmin(minEl, el[i]);
  }
  VbapData* d = allocState();
  if (!d) return nullptr;
  d->loudspeakerCount = n;
  d->azimuthSteps = kAzimuthSteps;
  d->elevationSteps = kElevationSteps;
  d->topElevation = maxEl;
  d->bottomElevation = minEl;
  d->topMode = 2;
  d->bottomMode = 2;
  if (maxEl >= 20.0f) {
    d->topMode = 1;
    d->topElevation = 90.0f;
  }
  // Overrides the mode but keeps the 90 set above. A highest loudspeaker at 10 gives mode 2 with
  // lookups clamped to 10; one at 30 gives mode 1 and one at 50 mode 0, both reaching 90.
  if (maxEl >= 45.0f) d->topMode = 0;
  if (minEl <= -20.0f) {
    d->bottomMode = 1;
    d->bottomElevation = -90.0f;
  }
  if (minEl <= -45.0f) d->bottomMode = 0;
  // Mode 2 opens the full elevation range and turns sharing into dropping; mode 0 removes the
  // virtual loudspeakers. Other values keep the choice made from the elevations.
  if (mode == 2) {
    d->topElevation = 90.0f;
    d->bottomElevation = -90.0f;
    if (d->topMode == 1) d->topMode = 2;
    if (d->bottomMode == 1) d->bottomMode = 2;
  } else if (mode == 0) {
    d->topMode = 0;
    d->bottomMode = 0;
    d->topElevation = 90.0f;
    d->bottomElevation = -90.0f;
  }

  // Real loudspeakers, then the virtual top and bottom ones.
  LsRecord records[kVbapMaxRecords];
  int count = 0;
  for (int i = 0; i < n; ++i, ++count) {
    records[count].angles = {az[i], el[i], 1.0f};
    angle_to_cart(records[count].angles, &records[count].coords);
  }
  // Virtual records follow the n real ones, so an index of n or more marks them. With n = 5 and
  // both present, top is 5 and bottom 6.
  if (d->topMode != 0) {
    d->topIndex = count;
    records[count].angles = {0.0f, 90.0f, 1.0f};
    records[count].coords = {0.0f, 0.0f, 1.0f};
    ++count;
  }
  if (d->bottomMode != 0) {
    d->bottomIndex = count;
    records[count].angles = {0.0f, -90.0f, 1.0f};
    records[count].coords = {0.0f, 0.0f, -1.0f};
    ++count;
  }

  LsTriplet* triplets = nullptr;
  bool ok = choose_ls_triplets(records, count, sameSide, &triplets) == 0 && triplets != nullptr;
  ok = ok && allocGrids(d, 3);
  std::size_t const nReal = static_cast<std::size_t>(n);
  ok = ok && (d->topWeights = static_cast<float*>(vrprocessor::NotedCalloc(nReal, sizeof(float)))) != nullptr;
  ok = ok &&
       (d->bottomWeights = static_cast<float*>(vrprocessor::NotedCalloc(nReal, sizeof(float)))) != nullptr;
  if (!ok) {
    freeLsTriplets(triplets);
    VBAPfree(d);
    return nullptr;
  }
  calculate_3x3_matrixes(triplets, records);

  for (int a = 0; a < kAzimuthSteps; ++a) {
    for (int e = 0; e < kElevationSteps; ++e) {
      CartVec const p = gridDirection(static_cast<float>(2 * a), static_cast<float>(5 * e - 90));
      // VBAPgetAll must use the same layout. Azimuth 30 and elevation 10 are a = 15, e = 20, so
      // the entry starts at (15 * 37 + 20) * 3 = 1725.
      std::size_t const at = (static_cast<std::size_t>(a) * kElevationSteps + e) * 3;
      panDirection(triplets, p, d->gainGrid + at, d->indexGrid + at);
    }
  }
  // Only mode 1 reads these weights, and the triplets must still exist to compute them.
  if (d->topMode == 1) spreadWeights(triplets, d->topIndex, n, d->topWeights);
  if (d->bottomMode == 1) spreadWeights(triplets, d->bottomIndex, n, d->bottomWeights);
  freeLsTriplets(triplets);
  *out = d;
  return d;
}

}  // namespace

VbapData* VBAPinitMono(VbapData** out) {
  if (!out) return nullptr;
  *out = nullptr;
  VbapData* d = allocState();
  if (!d) return nullptr;
  d->loudspeakerCount = 1;
  *out = d;
  return d;
}

VbapData* VBAPinitStereo(VbapData** out, float const* az) {
  if (!out) return nullptr;
  *out = nullptr;
  if (!az || !validStereoPair(az)) return nullptr;
  VbapData* d = allocState();
  if (!d) return nullptr;
  d->twoDimensional = 1;
  d->loudspeakerCount = 2;
  d->azimuthSteps = kAzimuthSteps;
  d->elevationSteps = 1;
  if (!allocGrids(d, 2)) {
    VBAPfree(d);
    return nullptr;
  }
  float const left = az[0] * kPiFloat / 180.0f;
  float const right = az[1] * kPiFloat / 180.0f;
  float const a0 = std::cos(left), b0 = std::sin(left);
  float const a1 = std::cos(right), b1 = std::sin(right);
  float const det = a0 * b1 - a1 * b0;
  for (int a = 0; a < kAzimuthSteps; ++a) {
    float h = static_cast<float>(2 * a) * kPiFloat / 180.0f;
    if (h > kPiFloat) h -= 2.0f * kPiFloat;
    // Fold to the front, then clamp between the loudspeakers.
    if (h > kPiFloat / 2.0f) h = kPiFloat - h;
    if (h < -kPiFloat / 2.0f) h = -kPiFloat - h;
    h = std::fmin(std::fmax(h, right), left);
    // Solves direction = g0 * left + g1 * right. For loudspeakers at 30 and -30 and a source
    // straight ahead, det is -0.866 and both gains are 0.577, which normalise to 0.707.
    float g0 = (b1 * std::cos(h) - a1 * std::sin(h)) / det;
    float g1 = (-b0 * std::cos(h) + a0 * std::sin(h)) / det;
    g0 = std::fmax(g0, 0.0f);
    g1 = std::fmax(g1, 0.0f);
    float const norm = std::sqrt(g0 * g0 + g1 * g1);
    if (norm > 0.0f) {
      g0 /= norm;
      g1 /= norm;
    }
    d->gainGrid[2 * a] = g0;
    d->gainGrid[2 * a + 1] = g1;
    d->indexGrid[2 * a] = 0;
    d->indexGrid[2 * a + 1] = 1;
  }
  *out = d;
  return d;
}

// Chooses the set-up by loudspeaker count. One loudspeaker is accepted before the angle arrays are
// looked at, so they may be null; two must form a valid stereo pair at elevation exactly 0. mode
// and sameSide matter only from three up.
VbapData* VBAPinitInternal(VbapData** out, float const* az, float const* el, int n, int mode,
                           int sameSide) {
  if (!out) return nullptr;
  *out = nullptr;
  if (n == 1) return VBAPinitMono(out);
  if (n <= 0 || n > kMaxLoudspeakers || !az || !el) return nullptr;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(az[i]) || !std::isfinite(el[i])) return nullptr;
  }
  if (n == 2) {
    if (el[0] == 0.0f && el[1] == 0.0f && validStereoPair(az)) return VBAPinitStereo(out, az);
    return nullptr;
  }
  return initTriplets(out, az, el, n, mode, sameSide);
}

VbapData* VBAPinit(VbapData** out, float const* az, float const* el, int n, int mode) {
  return VBAPinitInternal(out, az, el, n, mode, 0);
}

VbapData* VBAPinitMicSelectMode(VbapData** out, float const* az, float const* el, int n) {
  return VBAPinitInternal(out, az, el, n, 0, 1);
}

VbapData* VBAPinitShLsMode(VbapData** out, float const* az, float const* el, int n) {
  return VBAPinitInternal(out, az, el, n, 2, 1);
}

void VBAPgetAll(VbapData const* d, float* gains, float azimuth, float elevation) {
  if (d->loudspeakerCount == 1) {
    gains[0] = 1.0f;
    return;
  }
  if (!std::isfinite(azimuth)) azimuth = 0.0f;
  if (!std::isfinite(elevation)) elevation = 0.0f;
  // Wrap into [-180, 180): exact in float, and the same grid index as the unwrapped angle.
  azimuth = std::fmod(azimuth, 360.0f);
  if (azimuth >= 180.0f) azimuth -= 360.0f;
  if (azimuth < -180.0f) azimuth += 360.0f;
  elevation = std::fmin(std::fmax(elevation, d->bottomElevation), d->topElevation);

  int const entries = d->twoDimensional ? 2 : 3;
  int e = 0;
  if (!d->twoDimensional) {
    // Adding 0.5 and truncating rounds to the nearest step: elevation 12 gives 2.4 + 18 + 0.5 =
    // 20.9, so row 20, which is 10 degrees.
    e = static_cast<int>(elevation / 5.0f + static_cast<float>((d->elevationSteps - 1) / 2) + 0.5f);
    if (e < 0) e = 0;
    if (e > d->elevationSteps - 1) e = d->elevationSteps - 1;
  }
  // Adding a full turn of steps keeps the sum positive for the truncation, and the remainder wraps
  // it: -30 gives -15 + 180 + 0.5 = 165.5, so column 165, which is 330 degrees.
  int const a = static_cast<int>(azimuth / 2.0f + static_cast<float>(d->azimuthSteps) + 0.5f) %
                d->azimuthSteps;
  std::size_t const at =
      (static_cast<std::size_t>(a) * static_cast<std::size_t>(d->elevationSteps) +
       static_cast<std::size_t>(e)) * static_cast<std::size_t>(entries);

  int const n = d->loudspeakerCount;
  for (int i = 0; i < n; ++i) gains[i] = 0.0f;
  for (int m = 0; m < entries; ++m) {
    int const s = d->indexGrid[at + m];
    float const g = d->gainGrid[at + m];
    if (s < n) {
      // Gains accumulate because entries can reach the same loudspeaker, directly or through the
      // weights. A virtual loudspeaker in mode 2 matches no branch, so its share is dropped.
      gains[s] += g;
    } else if (s == d->topIndex && d->topMode == 1) {
      for (int j = 0; j < n; ++j) gains[j] += d->topWeights[j] * g;
    } else if (s == d->bottomIndex && d->bottomMode == 1) {
      for (int j = 0; j < n; ++j) gains[j] += d->bottomWeights[j] * g;
    }
  }
}

VbapData* VBAPfree(VbapData* d) {
  if (!d) return nullptr;
  // Null members are accepted, so mono and half-built objects can be released here too.
  std::free(d->gainGrid);
  std::free(d->indexGrid);
  std::free(d->topWeights);
  std::free(d->bottomWeights);
  std::free(d);
  return nullptr;
}
