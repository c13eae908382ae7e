// Generator of the 240 virtual-source directions that the fourth-order ambisonic loudspeaker decoder
// decodes to (rendering/shdesign_dirs.inc).
//
// The directions cover the sphere nearly evenly and lie on the VBAP lookup grid: even whole-degree
// azimuths from -178 to 178 and elevations in steps of 5 degrees within +-80. The method:
//   1. Nine entries are fixed (indices 0-7 and 239).
//   2. The other 231 start on a Fibonacci sphere [1] and move by a projected gradient descent of
//      the Riesz 1-energy (sum of 1 / distance) [2], constrained to |elevation| <= 80 degrees.
//   3. Each is snapped, in index order, to the nearest grid node not yet taken.
//   4. Points then move node by node to a neighbouring free node wherever that raises their
//      nearest-neighbour distance, until no such move is left.
// Everything is plain double arithmetic with fixed iteration counts, so a re-run writes the same
// file.
//
// [1] A. Gonzalez, "Measurement of areas on a sphere using Fibonacci and latitude-longitude
//     lattices", Math. Geosci. 42, 2010.
// [2] D. P. Hardin, E. B. Saff, "Discretizing manifolds via minimum energy points", Notices AMS
//     51(10), 2004.
//
// Usage: sh_design_gen OUT.inc   (prints the table's figures on stdout)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCount = 240;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int kMaxElevation = 80;
constexpr int kAzimuthNodes = 179;   // -178, -176, ..., 178
constexpr int kElevationNodes = 33;  // -80, -75, ..., 80

struct Vec {
  double x, y, z;
};

Vec unit(double az_deg, double el_deg) {
  return {std::cos(az_deg * kDeg) * std::cos(el_deg * kDeg), std::sin(az_deg * kDeg) * std::cos(el_deg * kDeg),
          std::sin(el_deg * kDeg)};
}

double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double angleDeg(Vec a, Vec b) { return std::acos(std::max(-1.0, std::min(1.0, dot(a, b)))) / kDeg; }

Vec normalise(Vec v) {
  double const n = std::sqrt(dot(v, v));
  return {v.x / n, v.y / n, v.z / n};
}

// Pulls a unit vector back into the band |elevation| <= 80 degrees, keeping its azimuth.
Vec clampElevation(Vec v) {
  double const zmax = std::sin(kMaxElevation * kDeg);
  if (std::fabs(v.z) <= zmax) return v;
  double const z = v.z > 0 ? zmax : -zmax;
  double const r = std::hypot(v.x, v.y);
  double const c = std::sqrt(1.0 - z * z);
  if (r < 1e-12) return {c, 0.0, z};
  return {v.x / r * c, v.y / r * c, z};
}

struct Node {
  int az, el;
};

int nodeAzimuth(int i) { return -178 + 2 * i; }
int nodeElevation(int j) { return -kMaxElevation + 5 * j; }

// The fixed entries: indices 0-7, then 239.
constexpr std::array<Node, 9> kFixed = {{{24, -10},
                                         {-24, 65},
                                         {-156, -10},
                                         {102, 25},
                                         {-156, -65},
                                         {-102, -25},
                                         {156, 65},
                                         {-78, 25},
                                         {-130, -30}}};

int fixedIndex(int k) { return k < 8 ? k : kCount - 1; }
bool isFixed(int i) { return i < 8 || i == kCount - 1; }

void descend(std::vector<Vec>& p) {
  constexpr int kIterations = 4000;
  std::vector<Vec> force(p.size());
  for (int it = 0; it < kIterations; ++it) {
    // Largest step falls geometrically from 2 degrees to 0.005 degrees.
    double const stepDeg = 2.0 * std::pow(0.0025, static_cast<double>(it) / (kIterations - 1));
    double maxForce = 0.0;
    for (int i = 0; i < kCount; ++i) {
      Vec f{0, 0, 0};
      for (int j = 0; j < kCount; ++j) {
        if (j == i) continue;
        Vec const d{p[i].x - p[j].x, p[i].y - p[j].y, p[i].z - p[j].z};
        double const r2 = std::max(dot(d, d), 1e-12);
        double const w = 1.0 / (r2 * std::sqrt(r2));
        f.x += w * d.x;
        f.y += w * d.y;
        f.z += w * d.z;
      }
      // Tangential part only.
      double const radial = dot(f, p[i]);
      f = {f.x - radial * p[i].x, f.y - radial * p[i].y, f.z - radial * p[i].z};
      force[i] = f;
      if (!isFixed(i)) maxForce = std::max(maxForce, std::sqrt(dot(f, f)));
    }
    if (maxForce <= 0.0) break;
    double const scale = stepDeg * kDeg / maxForce;
    for (int i = 0; i < kCount; ++i) {
      if (isFixed(i)) continue;
      Vec const moved{p[i].x + scale * force[i].x, p[i].y + scale * force[i].y, p[i].z + scale * force[i].z};
      p[i] = clampElevation(normalise(moved));
    }
  }
}

double nearestDeg(std::vector<Vec> const& p, int i, Vec at) {
  double best = 360.0;
  for (int j = 0; j < kCount; ++j) {
    if (j != i) best = std::min(best, angleDeg(at, p[j]));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sh_design_gen OUT.inc\n");
    return 2;
  }

  // 1-2. Fixed entries and a Fibonacci start for the rest, then the repulsion descent.
  std::vector<Vec> p(kCount);
  for (int k = 0; k < 9; ++k) p[fixedIndex(k)] = unit(kFixed[k].az, kFixed[k].el);
  int const free = kCount - 9;
  double const golden = kPi * (3.0 - std::sqrt(5.0));
  for (int k = 0; k < free; ++k) {
    double const z = 1.0 - 2.0 * (k + 0.5) / free;
    double const r = std::sqrt(1.0 - z * z);
    double const phi = golden * k;
    p[8 + k] = clampElevation({r * std::cos(phi), r * std::sin(phi), z});
  }
  descend(p);

  // 3. Snap to the nearest free grid node, in index order after the fixed entries.
  std::vector<std::vector<int>> owner(kAzimuthNodes, std::vector<int>(kElevationNodes, -1));
  std::vector<Node> node(kCount);
  auto nodeOf = [](Node n) { return std::array<int, 2>{(n.az + 178) / 2, (n.el + kMaxElevation) / 5}; };
  for (int k = 0; k < 9; ++k) {
    int const i = fixedIndex(k);
    node[i] = kFixed[k];
    auto const ij = nodeOf(node[i]);
    owner[ij[0]][ij[1]] = i;
  }
  for (int i = 8; i < kCount - 1; ++i) {
    double best = 1e9;
    Node chosen{0, 0};
    for (int a = 0; a < kAzimuthNodes; ++a) {
      for (int e = 0; e < kElevationNodes; ++e) {
        if (owner[a][e] >= 0) continue;
        double const d = angleDeg(p[i], unit(nodeAzimuth(a), nodeElevation(e)));
        if (d < best) {
          best = d;
          chosen = {nodeAzimuth(a), nodeElevation(e)};
        }
      }
    }
    node[i] = chosen;
    auto const ij = nodeOf(chosen);
    owner[ij[0]][ij[1]] = i;
  }
  for (int i = 0; i < kCount; ++i) p[i] = unit(node[i].az, node[i].el);

  // 4. Node-by-node moves that raise a point's nearest-neighbour distance.
  constexpr int kMaxSweeps = 500;
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    bool moved = false;
    for (int i = 0; i < kCount; ++i) {
      if (isFixed(i)) continue;
      double current = nearestDeg(p, i, p[i]);
      for (int da = -1; da <= 1; ++da) {
        for (int de = -1; de <= 1; ++de) {
          if (da == 0 && de == 0) continue;
          int const az = node[i].az + 2 * da;
          int const el = node[i].el + 5 * de;
          if (az < -178 || az > 178 || el < -kMaxElevation || el > kMaxElevation) continue;
          auto const ij = nodeOf({az, el});
          if (owner[ij[0]][ij[1]] >= 0) continue;
          Vec const at = unit(az, el);
          double const d = nearestDeg(p, i, at);
          if (d > current + 1e-9) {
            auto const old = nodeOf(node[i]);
            owner[old[0]][old[1]] = -1;
            owner[ij[0]][ij[1]] = i;
            node[i] = {az, el};
            p[i] = at;
            current = d;
            moved = true;
          }
        }
      }
    }
    if (!moved) break;
  }

  // Figures of the result.
  double nnMin = 360.0, nnMax = 0.0;
  Vec mean{0, 0, 0};
  for (int i = 0; i < kCount; ++i) {
    double const d = nearestDeg(p, i, p[i]);
    nnMin = std::min(nnMin, d);
    nnMax = std::max(nnMax, d);
    mean.x += p[i].x / kCount;
    mean.y += p[i].y / kCount;
    mean.z += p[i].z / kCount;
  }
  std::printf("nearest neighbour %.2f .. %.2f deg, mean vector length %.5f\n", nnMin, nnMax,
              std::sqrt(dot(mean, mean)));

  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::fprintf(stderr, "sh_design_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(f,
               "// Written by tools/sh_design/sh_design_gen; re-running it reproduces this file.\n"
               "// 240 directions {azimuth, elevation} in DEGREES on the VBAP grid.\n");
  for (int i = 0; i < kCount; ++i) {
    std::fprintf(f, "%s{%d, %d},%s", i % 8 == 0 ? "" : " ", node[i].az, node[i].el, i % 8 == 7 ? "\n" : "");
  }
  std::fclose(f);
  return 0;
}
