// Direction rotation by listener yaw, pitch and roll.
//
// Each step works on the unit vector: yaw subtracts from the azimuth, pitch turns the x-z
// component about the y axis, roll turns the y-z component about the x axis. Each turn is written
// as a polar angle shift in its plane, which keeps the vector's length without a matrix.
#include "rotation.h"

#include <cmath>

#include "transforms.h"

namespace {

constexpr float kHalfPi = 3.1415927f / 2.0f;

float degreesToRadians(double degrees) {
  return static_cast<float>(degrees / 180.0 * 3.1415927410125732);
}

}  // namespace

void rotateOneDir(float azimuth, float elevation, float yaw, float pitch, float roll,
                  float* outAzimuth, float* outElevation, float* outX, float* outY, float* outZ) {
  float x, y, z;
  transforms::spherical2Cartesian(x, y, z, azimuth - yaw, elevation);

  // Pitch: rotation in the x-z plane; y is unchanged.
  float const a = std::atan2(z, x);
  float const r = std::sqrt(1.0f - y * y);
  float const x1 = r * std::cos(a - pitch);
  float const z1 = r * std::cos(a - pitch - kHalfPi);

  // Roll: rotation in the y-z plane; x1 is unchanged.
  float const b = std::atan2(z1, y);
  float const r2 = std::sqrt(1.0f - x1 * x1);
  float const y2 = r2 * std::cos(b + roll);
  float const z2 = r2 * std::cos(b + roll - kHalfPi);

  if (outX) *outX = x1;
  if (outY) *outY = y2;
  if (outZ) *outZ = z2;
  transforms::cartesian2Spherical(*outAzimuth, *outElevation, x1, y2, z2);
}

void rotateDirections(SpatialMetaData* meta, int count, float* yawOut, int flags, double yaw,
                      double pitch, double roll) {
  float const yawR = degreesToRadians(yaw);
  float const pitchR = degreesToRadians(pitch);
  float const rollR = degreesToRadians(roll);
  if (yawOut) *yawOut = yawR;
  if (count < 1) return;
  for (int i = 0; i < count; ++i) {
    rotateOneDir(meta->azimuth[i], meta->elevation[i], yawR, pitchR, rollR, &meta->rotatedAzimuth[i],
                 &meta->rotatedElevation[i], &meta->rotatedX[i], &meta->rotatedY[i],
                 &meta->rotatedZ[i]);
  }
  if (flags & 1) {
    for (int i = 0; i < count; ++i) {
      rotateOneDir(meta->azimuth2[i], meta->elevation2[i], yawR, pitchR, rollR,
                   &meta->rotatedAzimuth2[i], &meta->rotatedElevation2[i], nullptr, nullptr,
                   nullptr);
    }
  }
}

void passThroughDirections(SpatialMetaData* meta, int count) {
  for (int i = 0; i < count; ++i) {
    meta->rotatedAzimuth[i] = meta->azimuth[i];
    meta->rotatedElevation[i] = meta->elevation[i];
  }
}

void preProcessYawPitchRollWithSourceOrientation(double* yaw, double* pitch, double* roll,
                                                 bool flip, double sourceYaw) {
  double y;
  if (flip) {
    y = sourceYaw - *yaw;
    *pitch = -*pitch;
    double r = *roll + 180.0;
    if (r > 180.0) r -= 360.0;
    *roll = r;
  } else {
    y = *yaw + sourceYaw;
  }
  // fmod is exact and keeps the sign, so the loops below run at most once each and give the
  // same value as the plain subtract/add loops on the unreduced angle.
  y = std::isfinite(y) ? std::fmod(y, 360.0) : 0.0;
  while (y > 180.0) y -= 360.0;
  while (y < -180.0) y += 360.0;
  *yaw = y;
}

double reduceAngleDegrees(double angle) { return std::fmod(angle, 360.0); }

float listenerAngleDegrees(double angle) {
  return std::isfinite(angle) ? static_cast<float>(reduceAngleDegrees(angle)) : 0.0f;
}
