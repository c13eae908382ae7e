// First-order ambisonic rotation by the listener's yaw, pitch and roll, with a one-frame cross-fade.
//
// Channels are W, Y, Z, X (ACN order, SN3D). The first-order channels are the y, z and x components
// of the field, so the rotation of the sound field is the 3 x 3 rotation matrix of the directions,
// written in channel order. Its columns are the images of the three axes under the same rotation
// that head tracking applies to metadata directions (rotateDirections, rotation.h): yaw turns the
// head to the left (a source at azimuth phi appears at phi - yaw), then pitch, then roll. W passes
// unchanged.
//
// When the orientation changes, the matrix moves linearly, entry by entry, from the previous
// frame's to this frame's over one frame and reaches it exactly at the last sample. A new record
// starts from the identity, so a first frame with a rotated head fades in from the unrotated field.
//
// Usage:
//   RotateShData* rot = nullptr;
//   initRotateShData(&rot, 1, 512);                 // null on failure
//   per frame: processRotateSh(rot, in, yaw, pitch, roll); then read rot->output[0..3]
//   rot = freeRotateShData(rot);
// Init allocates; processRotateSh allocates nothing. One record serves one thread.
#pragma once

#include <cstdint>

struct SpatialMetaData;

struct RotateShData {
  int32_t numSh;               // (order + 1)^2 = 4
  int32_t frameLength;         // N, samples per channel and frame
  float** output;              // [4][N] rotated channels; output[0] is a copy of the input W
  float newMatrix[4][4];       // this frame's matrix, row = output channel, column = input channel;
                               // row 0 and column 0 stay 0
  float** oldResult;           // [4][N] work space: the input through the previous matrix
  float previousMatrix[4][4];  // the previous frame's matrix; the identity at creation
  float* fadeOut;              // [N] 1 - fadeIn[k]
  float* fadeIn;               // [N] (k + 1) / N, so the last sample has weight 1
  SpatialMetaData* axes;       // 3 entries, used as unit vectors: the Y, Z and X axes
};

// Sets *out to a record for `order` 1 and `frameLength` >= 1 samples, or to null for any other
// order or frame length and when an allocation fails (nothing is leaked). `out` may be null.
void initRotateShData(RotateShData** out, int order, int frameLength);

// One frame: in[4][N] -> data->output[4][N] (the input is only read). yaw, pitch and roll in
// DEGREES; a non-finite angle counts as 0, so it can never stay in the matrix.
void processRotateSh(RotateShData* data, float const* const* in, float yaw, float pitch, float roll);

// Releases every buffer, the axis set and the record; null accepted. Returns null.
RotateShData* freeRotateShData(RotateShData* data);
