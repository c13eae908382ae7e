// VBAP triangulation: candidate triplets, removal of crossing sides and of triplets that hold
// another loudspeaker, the triplets' inverse matrices, and the vector helpers.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "allocation_note.h"
#include "vbap.h"

namespace {

constexpr float kMinVolumePerSide = 0.01f;
constexpr float kCrossingTolerance = 0.01f;  // radians
constexpr float kInsideTolerance = -0.001f;
constexpr float kEqualAngle = 1e-5f;  // radians

// Inverse of the matrix whose rows are a, b, c, stored by columns (see LsTriplet). False and a
// zero matrix when the matrix is singular.
bool invertTriplet(CartVec const& a, CartVec const& b, CartVec const& c, float inv[9]) {
  float const det = a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                    a.z * (b.x * c.y - b.y * c.x);
  if (det == 0.0f || !std::isfinite(det)) {
    for (int i = 0; i < 9; ++i) inv[i] = 0.0f;
    return false;
  }
  float const invdet = 1.0f / det;
  inv[0] = (b.y * c.z - b.z * c.y) * invdet;
  inv[3] = (a.y * c.z - a.z * c.y) * -invdet;
  inv[6] = (a.y * b.z - a.z * b.y) * invdet;
  inv[1] = (b.x * c.z - b.z * c.x) * -invdet;
  inv[4] = (a.x * c.z - a.z * c.x) * invdet;
  inv[7] = (a.x * b.z - a.z * b.x) * -invdet;
  inv[2] = (b.x * c.y - b.y * c.x) * invdet;
  inv[5] = (a.x * c.y - a.y * c.x) * -invdet;
  inv[8] = (a.x * b.y - a.y * b.x) * invdet;
  return true;
}

float tripletGain(float const inv[9], int m, CartVec const& p) {
  return p.x * inv[3 * m] + p.y * inv[3 * m + 1] + p.z * inv[3 * m + 2];
}

}  // namespace

void angle_to_cart(AngVec from, CartVec* to) {
  // Degrees to radians in single precision; sines and cosines in double, stored as floats.
  double const azi = static_cast<double>(from.azi * 0.017453289f);
  double const ele = static_cast<double>(from.ele * 0.017453289f);
  to->x = static_cast<float>(std::cos(azi) * std::cos(ele));
  to->y = static_cast<float>(std::sin(azi) * std::cos(ele));
  to->z = static_cast<float>(std::sin(ele));
}

float vec_length(CartVec v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float vec_prod(CartVec a, CartVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void cross_prod(CartVec a, CartVec b, CartVec* result) {
  CartVec r{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  float const length = vec_length(r);
  if (length > 0.0f) {
    r.x /= length;
    r.y /= length;
    r.z /= length;
  }
  *result = r;  // parallel vectors give the zero vector
}

float vec_angle(CartVec a, CartVec b) {
  float const lengths = vec_length(a) * vec_length(b);
  float inner = lengths > 0.0f ? vec_prod(a, b) / lengths : 0.0f;
  if (inner > 1.0f) inner = 1.0f;
  if (inner < -1.0f) inner = -1.0f;
  return std::fabs(static_cast<float>(std::acos(static_cast<double>(inner))));
}

float vol_p_side_lgth(int i, int j, int k, LsRecord const* lss) {
  CartVec xprod;
  cross_prod(lss[i].coords, lss[j].coords, &xprod);
  float const volume = std::fabs(vec_prod(xprod, lss[k].coords));
  float const length = vec_angle(lss[i].coords, lss[j].coords) +
                       vec_angle(lss[i].coords, lss[k].coords) +
                       vec_angle(lss[j].coords, lss[k].coords);
  return length > 0.00001f ? volume / length : 0.0f;
}

int lines_intersect(int i, int j, int k, int l, LsRecord const* lss) {
  CartVec n1, n2, x;
  cross_prod(lss[i].coords, lss[j].coords, &n1);
  cross_prod(lss[k].coords, lss[l].coords, &n2);
  cross_prod(n1, n2, &x);
  if (vec_length(x) == 0.0f) return 0;  // the arcs lie on one great circle or are degenerate
  CartVec const negX{-x.x, -x.y, -x.z};

  // The arcs cross when no loudspeaker lies near the crossing point (x or -x) and the point lies
  // on both arcs. The angles are evaluated arc by arc, so that most pairs, whose first arc misses
  // both points, are settled before the second arc's angles are needed.
  float const tol = kCrossingTolerance;
  float const distIJ = vec_angle(lss[i].coords, lss[j].coords);
  float const distIX = vec_angle(lss[i].coords, x);
  float const distJX = vec_angle(x, lss[j].coords);
  float const distINX = vec_angle(lss[i].coords, negX);
  float const distJNX = vec_angle(negX, lss[j].coords);
  // A loudspeaker close to the crossing point: no crossing.
  if (distIX <= tol || distJX <= tol || distINX <= tol || distJNX <= tol) return 0;
  bool const firstAtX = std::fabs(distIJ - (distIX + distJX)) <= tol;
  bool const firstAtNegX = std::fabs(distIJ - (distINX + distJNX)) <= tol;
  if (!firstAtX && !firstAtNegX) return 0;

  float const distKL = vec_angle(lss[k].coords, lss[l].coords);
  float const distKX = vec_angle(lss[k].coords, x);
  float const distLX = vec_angle(x, lss[l].coords);
  float const distKNX = vec_angle(lss[k].coords, negX);
  float const distLNX = vec_angle(negX, lss[l].coords);
  if (distKX <= tol || distLX <= tol || distKNX <= tol || distLNX <= tol) return 0;
  bool const onBothAtX = firstAtX && std::fabs(distKL - (distKX + distLX)) <= tol;
  bool const onBothAtNegX = firstAtNegX && std::fabs(distKL - (distKNX + distLNX)) <= tol;
  return onBothAtX || onBothAtNegX ? 1 : 0;
}

int any_ls_inside_triplet(int a, int b, int c, LsRecord const* lss, int count) {
  float inv[9];
  if (!invertTriplet(lss[a].coords, lss[b].coords, lss[c].coords, inv)) return 0;
  for (int i = 0; i < count; ++i) {
    if (i == a || i == b || i == c) continue;
    bool inside = true;
    for (int m = 0; m < 3; ++m) {
      if (tripletGain(inv, m, lss[i].coords) < kInsideTolerance) inside = false;
    }
    if (inside) return 1;
  }
  return 0;
}

int add_ldsp_triplet(int i, int j, int k, LsTriplet** first) {
  auto* node = static_cast<LsTriplet*>(vrprocessor::NotedCalloc(1, sizeof(LsTriplet)));
  if (!node) return 0;
  node->ls[0] = i;
  node->ls[1] = j;
  node->ls[2] = k;
  LsTriplet** tail = first;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return 1;
}

void freeLsTriplets(LsTriplet* first) {
  while (first) {
    LsTriplet* next = first->next;
    std::free(first);
    first = next;
  }
}

int choose_ls_triplets(LsRecord const* lss, int count, int sameSide, LsTriplet** first) {
  *first = nullptr;
  if (count < 3 || count > kVbapMaxRecords) return 1;
  bool connected[kVbapMaxRecords][kVbapMaxRecords] = {};
  LsTriplet** tail = first;

  // 1. Candidates: every triplet with enough volume per side length.
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      for (int k = j + 1; k < count; ++k) {
        if (!(vol_p_side_lgth(i, j, k, lss) > kMinVolumePerSide)) continue;
        if (sameSide) {
          float const ei = lss[i].angles.ele, ej = lss[j].angles.ele, ek = lss[k].angles.ele;
          if (ei * ej < 0.0f || ei * ek < 0.0f || ej * ek < 0.0f) continue;
        }
        connected[i][j] = connected[j][i] = true;
        connected[i][k] = connected[k][i] = true;
        connected[j][k] = connected[k][j] = true;
        if (!add_ldsp_triplet(i, j, k, tail)) {
          freeLsTriplets(*first);
          *first = nullptr;
          return 2;
        }
        tail = &(*tail)->next;
      }
    }
  }

  // 2. Connected pairs by ascending angle; a new pair goes before pairs of equal angle. Angles
  // closer than kEqualAngle count as equal, so that a symmetric layout's tie (the two diagonals of
  // a square face) is settled by the pair order and not by the last bits of the arithmetic.
  constexpr int kMaxPairs = kVbapMaxRecords * (kVbapMaxRecords - 1) / 2;
  float distance[kMaxPairs];
  int pairI[kMaxPairs];
  int pairJ[kMaxPairs];
  int pairs = 0;
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (!connected[i][j]) continue;
      float const d = vec_angle(lss[i].coords, lss[j].coords);
      int pos = 0;
      while (pos < pairs && distance[pos] < d - kEqualAngle) ++pos;
      for (int l = pairs; l > pos; --l) {
        distance[l] = distance[l - 1];
        pairI[l] = pairI[l - 1];
        pairJ[l] = pairJ[l - 1];
      }
      distance[pos] = d;
      pairI[pos] = i;
      pairJ[pos] = j;
      ++pairs;
    }
  }

  // 3. Shortest first: disconnect every pair whose arc crosses a still connected one.
  for (int p = 0; p < pairs; ++p) {
    int const a = pairI[p];
    int const b = pairJ[p];
    if (!connected[a][b]) continue;
    for (int j = 0; j < count; ++j) {
      for (int k = j + 1; k < count; ++k) {
        // A pair already disconnected stays so: only connected ones need the crossing test.
        if (j == a || j == b || k == a || k == b || !connected[j][k]) continue;
        if (lines_intersect(a, b, j, k, lss)) connected[j][k] = connected[k][j] = false;
      }
    }
  }

  // 4. Drop triplets with a disconnected side or another loudspeaker inside.
  LsTriplet** link = first;
  while (*link) {
    LsTriplet* t = *link;
    int const i = t->ls[0], j = t->ls[1], k = t->ls[2];
    if (!connected[i][j] || !connected[i][k] || !connected[j][k] ||
        any_ls_inside_triplet(i, j, k, lss, count)) {
      *link = t->next;
      std::free(t);
    } else {
      link = &t->next;
    }
  }
  return 0;
}

void calculate_3x3_matrixes(LsTriplet* first, LsRecord const* lss) {
  for (LsTriplet* t = first; t; t = t->next) {
    invertTriplet(lss[t->ls[0]].coords, lss[t->ls[1]].coords, lss[t->ls[2]].coords,
                  t->invMatrix);
  }
}

// ---- two-dimensional pair search ----

namespace {

// Azimuth in radians (-pi .. pi) of a record, from its horizontal unit vector.
float ringAzimuth(LsRecord const& ls) {
  double const azi = static_cast<double>(ls.angles.azi * 0.017453289f);
  float const x = static_cast<float>(std::cos(azi));
  float const y = static_cast<float>(std::sin(azi));
  float const a = static_cast<float>(std::acos(static_cast<double>(x)));
  return std::fabs(y) <= 0.001f ? a : (y > 0.0f ? a : -a);
}

}  // namespace

void sort_2D_lss(LsRecord const* lss, int* sorted, int count) {
  if (count <= 0 || count > kVbapMaxRecords) return;
  float azi[kVbapMaxRecords];
  bool taken[kVbapMaxRecords] = {};
  for (int i = 0; i < count; ++i) azi[i] = ringAzimuth(lss[i]);
  for (int i = 0; i < count; ++i) {
    int best = -1;
    for (int j = 0; j < count; ++j) {
      if (!taken[j] && (best < 0 || azi[j] <= azi[best])) best = j;
    }
    sorted[i] = best;
    taken[best] = true;
  }
}

int calc_2D_inv_tmatrix(float azi1, float azi2, float inv[4]) {
  float const x1 = std::cos(azi1), x2 = std::sin(azi1);
  float const x3 = std::cos(azi2), x4 = std::sin(azi2);
  float const det = x1 * x4 - x3 * x2;
  if (std::fabs(det) <= 0.001f) {
    inv[0] = inv[1] = inv[2] = inv[3] = 0.0f;
    return 0;
  }
  inv[0] = x4 / det;
  inv[1] = -x3 / det;
  inv[2] = -x2 / det;
  inv[3] = x1 / det;
  return 1;
}

int choose_ls_tuplets(LsRecord const* lss, int count, int* pairs, float* inv) {
  if (count < 2 || count > kVbapMaxRecords) return 0;
  constexpr float kMaxPairAngle = 2.9665928f;  // pi - 0.175
  int sorted[kVbapMaxRecords];
  sort_2D_lss(lss, sorted, count);
  float azi[kVbapMaxRecords];
  for (int i = 0; i < count; ++i) azi[i] = ringAzimuth(lss[sorted[i]]);
  int amount = 0;
  for (int i = 0; i < count; ++i) {
    bool const wrap = i == count - 1;
    int const a = i;
    int const b = wrap ? 0 : i + 1;
    float const gap = wrap ? (6.283f - azi[a]) + azi[b] : azi[b] - azi[a];
    if (gap > kMaxPairAngle) continue;
    if (calc_2D_inv_tmatrix(azi[a], azi[b], inv + 4 * amount)) {
      pairs[2 * amount] = sorted[a];
      pairs[2 * amount + 1] = sorted[b];
      ++amount;
    }
  }
  return amount;
}
