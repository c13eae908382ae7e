// Head-tracking rotation of the directions held in a SpatialMetaData record.
//
// The listener's yaw, pitch and roll are applied in that order: yaw about the vertical axis
// (positive turns the head to the left, so sources move to the right), pitch in the x-z plane
// (positive tilts the head up, so frontal sources move down) and roll in the y-z plane (positive
// lifts sources on the left). Unit vectors have x to the front, y to the left and z up. Nothing
// here allocates; any thread may call on its own record.
#pragma once

#include "spatialmetadata.h"

// Rotates entries 0..count-1 of `meta`; yaw, pitch and roll in DEGREES, converted to radians as
// (float)(deg / 180 * 3.1415927410125732). Writes rotatedAzimuth/rotatedElevation and the unit
// vector rotatedX/Y/Z; with bit 0 of `flags` set also rotates azimuth2/elevation2 into
// rotatedAzimuth2/rotatedElevation2. yawOut (may be null) receives the yaw in radians, also when
// count < 1. The caller guarantees count <= meta->count.
void rotateDirections(SpatialMetaData* meta, int count, float* yawOut, int flags, double yaw,
                      double pitch, double roll);

// Rotates one direction; every angle in RADIANS. outAzimuth and outElevation are required; outX,
// outY and outZ may each be null.
void rotateOneDir(float azimuth, float elevation, float yaw, float pitch, float roll,
                  float* outAzimuth, float* outElevation, float* outX, float* outY, float* outZ);

// Copies azimuth/elevation of entries 0..count-1 unchanged into rotatedAzimuth/rotatedElevation;
// writes nothing else.
void passThroughDirections(SpatialMetaData* meta, int count);

// Folds the scene's own orientation into the listener angles (DEGREES, in place).
// With flip (a mirrored scene): yaw = sourceYaw - yaw, pitch = -pitch, roll = roll + 180 less 360
// once when the sum exceeds 180. Without flip: yaw = yaw + sourceYaw. The yaw is then wrapped into
// [-180, 180]: reduced modulo 360 first, so every finite value returns at once with the same
// result as subtracting 360 while above 180 and adding 360 while below -180; a non-finite yaw
// counts as 0. Pitch and roll are not wrapped.
void preProcessYawPitchRollWithSourceOrientation(double* yaw, double* pitch, double* roll,
                                                 bool flip, double sourceYaw);

// A finite angle (DEGREES) reduced with fmod(angle, 360), which is exact and keeps the sign: the
// result lies in (-360, 360), points exactly where the input does and converts to radians without
// overflow. Every angle a host hands the renderers goes through it before any conversion.
double reduceAngleDegrees(double angle);

// A listener angle as the host set it (DEGREES, any double) made safe to narrow to float: a
// non-finite angle counts as 0, a finite one is reduced with reduceAngleDegrees, so it turns the
// head exactly as the input would.
float listenerAngleDegrees(double angle);
