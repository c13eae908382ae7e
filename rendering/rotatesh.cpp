// First-order ambisonic rotation: record creation and release, and the cross-faded matrix update.
#include "rotatesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "allocation_note.h"
#include "rotation.h"
#include "spatialmetadata.h"

namespace {

// Rotates a four-channel sound field frame by frame. Creation sets up three axis directions, fade
// ramps and an identity matrix; each frame then rotates the axes, uses their images as the new
// matrix, applies the old and new matrices to the input and fades between the results. The stored
// previous matrix links one frame to the next, so a record belongs to one continuous stream.
constexpr int kChannels = 4;
constexpr int kAxes = 3;
// The axis directions are in radians, while the yaw, pitch and roll given to processRotateSh are
// in degrees.
constexpr float kHalfPi = 3.1415927f / 2.0f;

float* allocFloats(int count) {
  return static_cast<float*>(vrprocessor::NotedCalloc(static_cast<size_t>(count), sizeof(float)));
}

float** allocChannels(int channels, int length) {
  auto** table =
      static_cast<float**>(vrprocessor::NotedCalloc(static_cast<size_t>(channels), sizeof(float*)));
  if (!table) return nullptr;
  for (int c = 0; c < channels; ++c) {
    if (!(table[c] = allocFloats(length))) {
      for (int i = 0; i < c; ++i) std::free(table[i]);
      std::free(table);
      return nullptr;
    }
  }
  return table;
}

void freeChannels(float** table, int channels) {
  if (!table) return;
  for (int c = 0; c < channels; ++c) std::free(table[c]);
  std::free(table);
}

float finiteOrZero(float angle) { return std::isfinite(angle) ? angle : 0.0f; }

}  // namespace

void initRotateShData(RotateShData** out, int order, int frameLength) {
  if (!out) return;
  *out = nullptr;
  if (order != 1 || frameLength < 1) return;
  auto* d = static_cast<RotateShData*>(vrprocessor::NotedCalloc(1, sizeof(RotateShData)));
  if (!d) return;
  d->numSh = kChannels;
  d->frameLength = frameLength;
  d->output = allocChannels(kChannels, frameLength);
  d->oldResult = allocChannels(kChannels, frameLength);
  d->fadeOut = allocFloats(frameLength);
  d->fadeIn = allocFloats(frameLength);
  initSpatialMetaData(&d->axes, kAxes);
  // All allocations are tried first and checked together, so one release path covers whichever of
  // them failed.
  if (!d->output || !d->oldResult || !d->fadeOut || !d->fadeIn || !d->axes) {
    freeRotateShData(d);
    return;
  }
  for (int i = 0; i < kChannels; ++i) d->previousMatrix[i][i] = 1.0f;
  for (int k = 0; k < frameLength; ++k) {
    // With frameLength 4 the ramp is 0.25, 0.5, 0.75, 1, and fadeOut is 0.75, 0.5, 0.25, 0.
    d->fadeIn[k] = static_cast<float>(k + 1) / static_cast<float>(frameLength);
    d->fadeOut[k] = 1.0f - d->fadeIn[k];
  }
  // Entry 0: the Y axis (left), entry 1: the Z axis (up), entry 2: the X axis (front).
  d->axes->azimuth[0] = kHalfPi;
  d->axes->elevation[0] = 0.0f;
  d->axes->azimuth[1] = 0.0f;
  // At this elevation the direction is straight up whatever the azimuth, so the azimuth of 0 is
  // arbitrary.
  d->axes->elevation[1] = kHalfPi;
  d->axes->azimuth[2] = 0.0f;
  d->axes->elevation[2] = 0.0f;
  *out = d;
}

// Neither data nor the in pointers are checked for null. The input must not share memory with
// data->output, because finished output rows are written while later rows still read every input
// channel.
void processRotateSh(RotateShData* data, float const* const* in, float yaw, float pitch, float roll) {
  int const n = data->frameLength;
  std::copy_n(in[0], n, data->output[0]);

  float yawOut = 0.0f;
  rotateDirections(data->axes, kAxes, &yawOut, 0, finiteOrZero(yaw), finiteOrZero(pitch), finiteOrZero(roll));
  // Input channel c (Y, Z, X) is the component along axis c - 1; its column is that axis' image.
  for (int c = 1; c < kChannels; ++c) {
    // Rows follow the channel order Y, Z, X. With a yaw of 90 degrees the left axis turns to the
    // front, so column 1 has its 1 in row 3 and the Y input comes out on X.
    data->newMatrix[1][c] = data->axes->rotatedY[c - 1];
    data->newMatrix[2][c] = data->axes->rotatedZ[c - 1];
    data->newMatrix[3][c] = data->axes->rotatedX[c - 1];
  }

  for (int j = 1; j < kChannels; ++j) {
    float* const old = data->oldResult[j];
    float* const o = data->output[j];
    float const* const p = data->previousMatrix[j];
    float const* const m = data->newMatrix[j];
    for (int k = 0; k < n; ++k) {
      old[k] = p[1] * in[1][k] + p[2] * in[2][k] + p[3] * in[3][k];
      o[k] = m[1] * in[1][k] + m[2] * in[2][k] + m[3] * in[3][k];
    }
    // Blending the two results equals moving the matrix entries linearly. If the orientation has
    // not changed, both results are the same and the weights add up to 1, so the fade has no
    // effect.
    for (int k = 0; k < n; ++k) o[k] = data->fadeIn[k] * o[k] + data->fadeOut[k] * old[k];
  }
  // The matrix is saved only after every row has used the old one; the next frame then starts its
  // fade from where this one ended.
  for (int j = 1; j < kChannels; ++j) {
    for (int i = 0; i < kChannels; ++i) data->previousMatrix[j][i] = data->newMatrix[j][i];
  }
}

RotateShData* freeRotateShData(RotateShData* data) {
  if (!data) return nullptr;
  freeChannels(data->output, kChannels);
  freeChannels(data->oldResult, kChannels);
  std::free(data->fadeOut);
  std::free(data->fadeIn);
  freeSpatialMetaData(data->axes);
  std::free(data);
  return nullptr;
}
