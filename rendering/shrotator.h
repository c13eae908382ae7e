// Yaw rotation and upside-down flip of ambisonic signals, with a one-frame cross-fade.
//
// Channels are ACN ordered, SN3D, orders 0..4: channel l(l+1)+m holds degree l, index m. With the
// encoding of shencoding.h (m > 0 carries cos(m az), m < 0 carries sin(|m| az)) a rotation by yaw
// moves a source at azimuth phi to phi - yaw. The flip is a half turn about the front axis (x):
// it negates the left and up components, so after the yaw rotation a source at (phi, theta)
// lands at (yaw - phi, -theta).
//
// Only the diagonal entry of each m = 0 channel (always +1 or -1) and the 2x2 block on each index
// pair (c - m, c + m), c = l(l+1), m = 1..l, are used; channel 0 is never touched. When the yaw
// or the flip changes, each used matrix entry moves linearly (entry by entry, not the angle) from
// the old rotation to the new one over one frame, so the new rotation is complete at the last
// sample of the frame. A new record starts from the identity (yaw 0, no flip).
//
// Usage:
//   ShRotatorData* rot = nullptr;
//   initShRotatorData(&rot, order, frameLength);   // null on failure
//   per frame: processShRotator(rot, channels, flip, yawDegrees);
//   rot = freeShRotatorData(rot);
//
// initShRotatorData allocates; everything else allocates nothing. A record serves one thread.
#pragma once

#include <cstdint>

// Highest ambisonic order the rotator (and its flip mask) handles.
constexpr int kShRotatorMaxOrder = 4;

// ACN channels whose sign changes under the half turn about the front axis, bit n for channel n:
// 1, 2, 4, 7, 9, 11, 12, 14, 16, 18, 21 and 23 (channels 0..24, orders up to 4).
constexpr uint32_t kShRotatorFlipMask = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 7) |
                                        (1u << 9) | (1u << 11) | (1u << 12) | (1u << 14) |
                                        (1u << 16) | (1u << 18) | (1u << 21) | (1u << 23);

struct ShRotatorData {
  float* fadeIn;        // [frameLength]: fadeIn[k] = (k + 1) / L, the last sample is 1
  float* fadeOut;       // [frameLength]: 1 - fadeIn[k]
  float* gainBuffer;    // [frameLength] work buffer: one matrix entry, interpolated per sample
  float* accumBuffer;   // [frameLength] work buffer: the new first channel of a 2x2 block
  int32_t frameLength;  // L, samples per channel and frame (>= 1)
  int32_t order;        // N, 0..4
  int32_t numChannels;  // (N + 1)^2
  float lastYaw;        // effective yaw (DEGREES) of the rotation in force; 0 at creation
  bool lastFlip;        // flip state of the rotation in force; false at creation
  float** matrix;       // [numChannels][numChannels]: rotation in force; identity at creation
};

// Sets *out to null, then builds a record for `order` (0..4) and `frameLength` (>= 1) samples per
// channel and frame. Any other order or frame length, or a failed allocation, leaves *out null
// with nothing leaked. `out` may be null (nothing happens).
void initShRotatorData(ShRotatorData** out, int order, int frameLength);

// Frees the record and everything it owns; accepts null. Returns null for the owner to store.
ShRotatorData* freeShRotatorData(ShRotatorData* data);

// Rotates channels[0..numChannels-1], frameLength samples each, in place by yawDegrees (DEGREES,
// positive turns the scene so that a source at azimuth phi moves to phi - yaw) and flips the scene
// upside down when `flip` is set. The effective yaw is -yawDegrees with flip, else yawDegrees; a
// non-finite yaw counts as 0. An unchanged effective yaw and flip reapply the stored rotation
// (nothing at all for yaw 0 without flip); a change cross-fades from the stored rotation to the
// new one over this frame. Null `data` or `channels` does nothing.
void processShRotator(ShRotatorData* data, float* const* channels, bool flip, float yawDegrees);

// out = [[cos(m angle), -sin(m angle)], [sin(m angle), cos(m angle)]]; angle in RADIANS.
void shRotator_get2x2rotationMatrix(float out[2][2], int m, float angle);

// Applies the 2x2 block on channels index[0], index[1] with the per-sample cross-fade
// G(k) = R fadeIn[k] + O fadeOut[k], O being the block now stored in data->matrix. Does not write
// data->matrix. The caller guarantees both indices lie below numChannels.
void shRotator_matrixMultiplyWithInterpolation(ShRotatorData* data, float* const* channels,
                                               const float R[2][2], const int index[2]);

// Applies the stored rotation unchanged to every sample: the m = 0 signs and the 2x2 blocks.
void shRotator_processWithoutMatrixUpdate(ShRotatorData* data, float* const* channels);
