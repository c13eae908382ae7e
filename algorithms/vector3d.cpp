// Vector3D arithmetic and angle helpers.
#include "vector3d.h"

#include <algorithm>
#include <cmath>

namespace algorithm {

namespace {

constexpr float kTiny = 1e-10f;

// atan2 with the guards of the angle getters.
float GuardedAtan2(float a, float b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return 0.0f;
  // Near the zero vector the angle would be rounding noise, and signed zeros matter too: atan2(0,
  // -0) is pi.
  if (std::fabs(a) <= kTiny && std::fabs(b) <= kTiny) return 0.0f;
  return std::atan2(a, b);
}

bool UsableLength(float length) { return std::isfinite(length) && length > kTiny; }

}  // namespace

int RoundHalfAway(float v) {
  if (std::isnan(v)) return 0;
  // The limit of 1e9 fits an int, so infinities convert as well. 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int>(std::round(std::min(std::max(v, -1e9f), 1e9f)));
}

Vector3D::Vector3D(float azimuth, float elevation)
    : x(std::cos(azimuth) * std::cos(elevation)),
      y(std::sin(azimuth) * std::cos(elevation)),
      z(std::sin(elevation)) {}

float Vector3D::Azimuth() const { return GuardedAtan2(y, x); }

// The horizontal radius is not negative, so the result stays within -pi/2 .. pi/2; straight up,
// (0, 0, 1), gives pi/2.
float Vector3D::Elevation() const { return GuardedAtan2(z, std::sqrt(x * x + y * y)); }

float Vector3D::Length() const { return std::sqrt(Dot(*this)); }

float Vector3D::DistanceTo(Vector3D const& v) const { return (*this - v).Length(); }

float Vector3D::AngleTo(Vector3D const& v) const {
  float const la = Length();
  float const lb = v.Length();
  // The 0 returned here looks like a perfect match to code that tests for small angles.
  if (!UsableLength(la) || !UsableLength(lb)) return 0.0f;
  // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN.
  float const c = std::min(1.0f, std::max(-1.0f, Dot(v) / (la * lb)));
  return std::acos(c);
}

Vector3D& Vector3D::Normalize() {
  float const l = Length();
  if (UsableLength(l)) {
    *this /= l;
  } else {
    *this = Vector3D(1.0f, 0.0f, 0.0f);
  }
  return *this;
}

// Reads all three old components before the result exists, so assigning it back to the same vector
// works.
Vector3D Vector3D::MatrixVectorProduct(float const* m) const {
  return Vector3D(m[0] * x + m[3] * y + m[6] * z, m[1] * x + m[4] * y + m[7] * z, m[2] * x + m[5] * y + m[8] * z);
}

Vector3D& Vector3D::operator+=(Vector3D const& v) {
  x += v.x;
  y += v.y;
  z += v.z;
  return *this;
}

Vector3D& Vector3D::operator-=(Vector3D const& v) {
  x -= v.x;
  y -= v.y;
  z -= v.z;
  return *this;
}

Vector3D& Vector3D::operator*=(float s) {
  x *= s;
  y *= s;
  z *= s;
  return *this;
}

Vector3D& Vector3D::operator/=(float s) {
  x /= s;
  y /= s;
  z /= s;
  return *this;
}

// The left operand is taken by value, so the compound assignment changes a copy and not the
// caller's vector.
Vector3D operator+(Vector3D a, Vector3D const& b) { return a += b; }
Vector3D operator-(Vector3D a, Vector3D const& b) { return a -= b; }
Vector3D operator*(Vector3D a, float s) { return a *= s; }
Vector3D operator*(float s, Vector3D a) { return a *= s; }
Vector3D operator/(Vector3D a, float s) { return a /= s; }

}  // namespace algorithm
