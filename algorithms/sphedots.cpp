// Sphere grid lookups and the direction histogram.
#include "sphedots.h"

#include <algorithm>
#include <cmath>

#include "sphedots_tables.h"

namespace algorithm {

namespace {

// Both uses of this value matter for the grid: it scales degrees to radians and shifts angles so
// that cell coordinates start at 0.
constexpr float kPi = 3.14159265358979f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr int kAzimuthCells = 18;
constexpr int kElevationCells = 9;
// The cell counts and the cell size belong together: 18 x 20 = 360 degrees of azimuth and 9 x 20 =
// 180 of elevation. Changing one without the others leaves directions uncovered.
constexpr float kCellSize = 20.0f * kDegToRad;
// Half-diagonal of a 20 x 20 degree cell: 10 sqrt(2) degrees.
constexpr float kCellMargin = 0.24682684f;
// Reach of one estimate and of the peak-suppression kernel.
constexpr float kEstimateRadius = 15.0f * kDegToRad;
constexpr float kKernelFlat = 20.0f * kDegToRad;
// Must stay twice kKernelFlat, because the cosine in the histogram constructor reaches its zero
// there; any other ratio makes the kernel end in a step.
constexpr float kKernelReach = 40.0f * kDegToRad;

// A cell index from a coordinate already divided by the cell size: truncated, then clamped (NaN
// gives 0).
int CellIndex(float v, int cells) {
  // The negated test catches NaN together with negative values, so neither reaches the integer
  // cast.
  if (!(v >= 0.0f)) return 0;
  // Compared as a float before the cast, which keeps infinity and huge values out of it. With 18
  // cells, 17.3 gives 17 and 18.5 also gives 17.
  if (v >= static_cast<float>(cells - 1)) return cells - 1;
  return static_cast<int>(v);
}

// The estimate kernel 2t^3 - 3t^2 + 1 of an angle, 0 from the estimate radius on.
float EstimateKernel(float theta) {
  // Written so that a NaN angle also returns 0. Inside the radius the curve falls smoothly from 1:
  // 7.5 degrees gives t = 0.5 and 0.25 - 0.75 + 1 = 0.5.
  if (!(theta < kEstimateRadius)) return 0.0f;
  float const t = theta / kEstimateRadius;
  return 2.0f * t * t * t - 3.0f * t * t + 1.0f;
}

}  // namespace

// Tests all points against all cell centres once, so that later lookups only index a table. A
// point usually lands in several lists, since the reach extends past the cell.
Sphedots::Sphedots(float radius) {
  points.reserve(kSphedotsPointCount);
  neighbours.resize(kSphedotsPointCount);
  for (int i = 0; i < kSphedotsPointCount; ++i) {
    points.emplace_back(SPHEDOTS_POINTS[i][0], SPHEDOTS_POINTS[i][1], SPHEDOTS_POINTS[i][2]);
    for (int j : SPHEDOTS_NEIGHBOR_INDICES[i]) {
      // Negative table entries hold no neighbour and are dropped, so the lists may differ in
      // length.
      if (j >= 0) neighbours[i].push_back(j);
    }
  }
  nearCells.resize(kAzimuthCells * kElevationCells);
  for (int k = 0; k < kElevationCells; ++k) {
    for (int l = 0; l < kAzimuthCells; ++l) {
      // The half steps give the middle of the cell: k = 0, l = 0 lies at azimuth -170, elevation
      // -80 degrees.
      Vector3D const centre((l + 0.5f) * kCellSize - kPi, (k + 0.5f) * kCellSize - kPi / 2.0f);
      std::vector<int>& cell = nearCells[k * kAzimuthCells + l];
      for (int i = 0; i < kSphedotsPointCount; ++i) {
        if (points[i].AngleTo(centre) < radius + kCellMargin) cell.push_back(i);
      }
    }
  }
}

// Azimuth is not wrapped, so callers pass -pi .. pi: 5 degrees gives 185 / 20 = 9.25, column 9,
// but 190 degrees is clamped to column 17. With elevation 0 in row 4, the first case reads list 4
// x 18 + 9 = 81.
std::vector<int> const& Sphedots::GetNearPointIndices(float azimuth, float elevation) const {
  int const l = CellIndex((azimuth + kPi) / kCellSize, kAzimuthCells);
  int const k = CellIndex((elevation + kPi / 2.0f) / kCellSize, kElevationCells);
  return nearCells[k * kAzimuthCells + l];
}

std::size_t Sphedots::MaxNearPointCount() const {
  std::size_t largest = 0;
  for (std::vector<int> const& cell : nearCells) largest = std::max(largest, cell.size());
  return largest;
}

// Precomputes the suppression kernel for all point pairs, which costs n x n angles here but leaves
// ProcessEstimates with plain table walks. The two kernel lists of a point run in parallel.
SphedotsHistogram::SphedotsHistogram(float gain, int maxPeaks)
    : grid(kEstimateRadius), gain(gain), maxPeaks(std::max(maxPeaks, 0)) {
  int const n = grid.GetNumPoints();
  values.assign(n, 0.0f);
  working.assign(n, 0.0f);
  kernelIndices.resize(n);
  kernelWeights.resize(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      float const theta = grid.GetPoint(i).AngleTo(grid.GetPoint(j));
      if (theta >= kKernelReach) continue;
      kernelIndices[i].push_back(j);
      // At 30 degrees the weight is 0.5 + 0.5 cos(90 degrees) = 0.5. A point is in its own list
      // with weight 1, which lets a found peak remove itself.
      kernelWeights[i].push_back(theta <= kKernelFlat
                                     ? 1.0f
                                     : 0.5f + 0.5f * std::cos((theta - kKernelFlat) * kPi / kKernelFlat));
    }
  }
  // Uses the clamped member; the parameter of the same name may be negative and would turn into a
  // huge size.
  peaks.reserve(this->maxPeaks);
  scratch.assign(grid.MaxNearPointCount(), 0.0f);
}

// Turns the ellipse into a fixed list of grid points by rotating the points into a frame centred
// on the sector. The rounded angles are only for reporting; membership uses the unrounded
// arguments.
void SphedotsHistogram::InitializeSector(int id, float azimuth, float elevation, float width, float height) {
  SectorStrength sector;
  sector.id = id;
  sector.azimuth = RoundHalfAway(azimuth);
  if (sector.azimuth > 179) sector.azimuth = -180;
  sector.elevation = RoundHalfAway(elevation);
  sector.width = RoundHalfAway(width);
  sector.height = RoundHalfAway(height);

  // Rotation that takes the sector centre to (1, 0, 0) and keeps the local vertical in z.
  float const ca = std::cos(azimuth * kDegToRad), sa = std::sin(azimuth * kDegToRad);
  float const ce = std::cos(elevation * kDegToRad), se = std::sin(elevation * kDegToRad);
  // Stored column by column: the first row, m[0], m[3], m[6], is the sector centre itself, so its
  // product with the centre is 1.
  float const m[9] = {ca * ce, -sa, -ca * se, sa * ce, ca, -sa * se, se, 0.0f, ce};
  float const a = width / 2.0f * kDegToRad;
  float const b = height / 2.0f * kDegToRad;
  Vector3D const front(1.0f, 0.0f, 0.0f);

  std::vector<int> list;
  for (int i = 0; i < grid.GetNumPoints(); ++i) {
    Vector3D const q = grid.GetPoint(i).MatrixVectorProduct(m);
    float const theta = front.AngleTo(q);
    float const s = std::sin(theta);
    bool inside;
    // At the centre and its antipode the direction around the centre is undefined and q.Z() / s
    // would divide by about 0. The angle test accepts the centre and leaves the antipode to the
    // 360-degree case.
    if (s < 1e-6f) {
      inside = width >= 360.0f || height >= 360.0f || theta < kPi / 2.0f;
    } else {
      // Polar radius of the ellipse in the direction of q around the centre.
      float const u = std::min(1.0f, std::max(-1.0f, q.Z() / s));
      // u is the sine of the direction's slope above the local horizontal. For width 60 and height
      // 20, u = 0 gives a limit of 30 degrees and u = 1 gives 10.
      float const r = std::sqrt((a * u) * (a * u) + (b * std::sqrt(1.0f - u * u)) * (b * std::sqrt(1.0f - u * u)));
      inside = r > 1e-6f && a * b / r >= theta;
    }
    if (inside) list.push_back(i);
  }
  // Both vectors grow together because ProcessEstimates matches them by index.
  sectorPoints.push_back(std::move(list));
  sectors.push_back(sector);
}

void SphedotsHistogram::AddEstimate(float azimuth, float elevation, float weight) {
  // A NaN let into the values would stay there, as the decay only multiplies it.
  if (!std::isfinite(azimuth) || !std::isfinite(elevation) || !std::isfinite(weight)) return;
  Vector3D const v(azimuth, elevation);
  std::vector<int> const& near = grid.GetNearPointIndices(azimuth, elevation);
  // The kernel values go to the scratch list first, then are added normalised to their sum.
  float total = 0.0f;
  for (std::size_t e = 0; e < near.size(); ++e) {
    scratch[e] = EstimateKernel(v.AngleTo(grid.GetPoint(near[e])));
    total += scratch[e];
  }
  // Skips the division when no grid point received a usable kernel value.
  if (!(total > 1e-10f)) return;
  // Kernel values 0.9, 0.5 and 0.6 sum to 2; with gain 0.1 and weight 1 they add 0.045, 0.025 and
  // 0.03, together 0.1.
  float const scale = gain * weight / total;
  for (std::size_t e = 0; e < near.size(); ++e) values[near[e]] += scale * scratch[e];
}

// Sums and peaks read the values before the decay, and suppression works on a copy so that it does
// not eat into the accumulated histogram. With a gain between 0 and 1, a steady total weight w per
// period settles at w.
void SphedotsHistogram::ProcessEstimates() {
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    float sum = 0.0f;
    for (int p : sectorPoints[s]) sum += values[p];
    sectors[s].strength = sum;
  }

  std::copy(values.begin(), values.end(), working.begin());
  peaks.clear();
  for (int found = 0; found < maxPeaks; ++found) {
    auto const top = std::max_element(working.begin(), working.end());  // first of equal maxima
    float const b = *top;
    // Ends the search early once no positive value is left, so fewer than maxPeaks peaks may
    // result.
    if (!(b > 0.0f)) break;
    int const q = static_cast<int>(top - working.begin());
    Vector3D direction = b * grid.GetPoint(q);
    // Weighting the neighbours by their remaining values lets the direction fall between grid
    // points. The reported strength stays that of the top point alone.
    for (int j : grid.GetNeighborPointIndices(q)) direction += working[j] * grid.GetPoint(j);
    peaks.push_back({direction.Normalize(), b});
    // After the last peak the working copy is not read again before it is refilled, so the
    // suppression is skipped.
    if (found + 1 < maxPeaks) {
      std::vector<int> const& idx = kernelIndices[q];
      std::vector<float> const& w = kernelWeights[q];
      for (std::size_t e = 0; e < idx.size(); ++e) {
        // With b = 1 and weight 0.5, a value of 0.8 drops to 0.3 and one of 0.4 stops at 0. The
        // clamp keeps negative weights out of later direction sums.
        working[idx[e]] = std::max(0.0f, working[idx[e]] - b * w[e]);
      }
    }
  }

  float const keep = 1.0f - gain;
  for (float& v : values) {
    v *= keep;
    // Cuts the decay off well above the denormal range, where float arithmetic can be slow.
    if (v < 1e-30f) v = 0.0f;
  }
}

// Keeps the sectors and their point lists. The working and scratch buffers need no clearing
// because they are rewritten before they are read.
void SphedotsHistogram::Reset() {
  std::fill(values.begin(), values.end(), 0.0f);
  peaks.clear();
  for (SectorStrength& s : sectors) s.strength = 0.0f;
}

}  // namespace algorithm
