// Sphere grid and direction histogram of sound-source localisation.
//
// Sphedots is the fixed grid of 272 nearly evenly spaced directions (sphedots_tables.h) with each
// point's nearest neighbours and a coarse lookup: 18 azimuth by 9 elevation cells of 20 degrees,
// each listing the grid points within radius + 10 sqrt(2) degrees of its centre (the cell's
// half-diagonal), so that every point within `radius` of any direction of the cell is listed.
//
// SphedotsHistogram spreads each direction estimate over the grid points within 15 degrees with
// the smooth kernel 2t^3 - 3t^2 + 1 (t = angle / 15 degrees), normalised so that one estimate of
// weight w adds gain * w in total. Once per analysis period ProcessEstimates sums the values over
// each sector, extracts up to maxPeaks peaks (each peak then suppresses its surroundings within
// 40 degrees with a raised-cosine kernel, flat to 20 degrees) and decays the values by 1 - gain.
//
// Angles: RADIANS for estimates and lookups, DEGREES for sectors. Construction and
// InitializeSector allocate; AddEstimate, ProcessEstimates and Reset allocate nothing.
#pragma once

#include <cstddef>
#include <vector>

#include "vector3d.h"

namespace algorithm {

class Sphedots {
 public:
  // radius: RADIANS, the reach of the near-point lookup.
  explicit Sphedots(float radius);

  int GetNumPoints() const { return static_cast<int>(points.size()); }
  std::vector<Vector3D> const& GetPoints() const { return points; }
  // The caller keeps 0 <= index < GetNumPoints().
  Vector3D const& GetPoint(int index) const { return points[index]; }
  std::vector<int> const& GetNeighborPointIndices(int index) const { return neighbours[index]; }
  // The ascending point list of the cell holding (azimuth, elevation), RADIANS. Cells are found by
  // truncation and clamped to the grid, so any input (also NaN) gives a valid cell.
  std::vector<int> const& GetNearPointIndices(float azimuth, float elevation) const;
  // The length of the longest cell list: no GetNearPointIndices result is longer.
  std::size_t MaxNearPointCount() const;

 private:
  std::vector<Vector3D> points;
  std::vector<std::vector<int>> neighbours;
  std::vector<std::vector<int>> nearCells;  // [9 * 18], elevation cell major
};

// The summed histogram values inside one sector. Angles in whole DEGREES; a rounded azimuth above
// 179 is stored as -180.
struct SectorStrength {
  int id = 0;
  int azimuth = 0;
  int elevation = 0;
  int width = 0;
  int height = 0;
  float strength = 0.0f;
};

class SphedotsHistogram {
 public:
  // gain: share of each estimate kept per period (0 .. 1); maxPeaks: peaks per period (a negative
  // count finds none).
  SphedotsHistogram(float gain, int maxPeaks);

  // Adds an elliptical sector around (azimuth, elevation) of the given width and height, all in
  // DEGREES. A width or height of 360 or more also takes the antipode of the centre.
  void InitializeSector(int id, float azimuth, float elevation, float width, float height);
  // One estimate: a direction in RADIANS and its weight. Non-finite arguments are ignored.
  void AddEstimate(float azimuth, float elevation, float weight);
  // Sector sums, peaks, then decay of the values.
  void ProcessEstimates();
  // Valid until the next ProcessEstimates or Reset; strongest first.
  std::vector<DirectionEstimate> const& GetPeaks() const { return peaks; }
  std::vector<SectorStrength> const& GetSectorStrengths() const { return sectors; }
  // Values 0, no peaks, every sector strength 0.
  void Reset();

 private:
  Sphedots grid;
  float gain;
  int maxPeaks;
  std::vector<float> values;
  std::vector<float> working;
  std::vector<float> scratch;  // kernel values of one estimate, as long as the largest cell
  std::vector<std::vector<int>> kernelIndices;
  std::vector<std::vector<float>> kernelWeights;
  std::vector<std::vector<int>> sectorPoints;
  std::vector<DirectionEstimate> peaks;
  std::vector<SectorStrength> sectors;
};

}  // namespace algorithm
