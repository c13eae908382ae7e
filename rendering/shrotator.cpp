// Ambisonic yaw rotation with flip: record creation and release, the cross-faded block update and
// the stored-rotation path.
#include "shrotator.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "allocation_note.h"

namespace {

// Calloc's zero fill matters for the matrix rows: initShRotatorData then writes just the diagonal
// to get the identity.
float* allocFloats(int count) {
  return static_cast<float*>(vrprocessor::NotedCalloc(static_cast<size_t>(count), sizeof(float)));
}

bool flipsSign(int channel) { return ((kShRotatorFlipMask >> channel) & 1u) != 0; }

// x[i0], x[i1] <- M x with a fixed 2x2 matrix M, through accumBuffer.
void applyFixedBlock(ShRotatorData* data, float* const* channels, int i0, int i1) {
  // The block's four entries sit where rows and columns i0 and i1 cross, so for the pair (1, 3)
  // they are [1][1], [1][3], [3][1] and [3][3].
  const float m00 = data->matrix[i0][i0], m01 = data->matrix[i0][i1];
  const float m10 = data->matrix[i1][i0], m11 = data->matrix[i1][i1];
  float* const x0 = channels[i0];
  float* const x1 = channels[i1];
  float* const acc = data->accumBuffer;
  const int n = data->frameLength;
  for (int k = 0; k < n; ++k) acc[k] = m00 * x0[k] + m01 * x1[k];
  // x0 still holds its old samples here, which this row needs; that is why the new first channel
  // waits in acc until the copy below.
  for (int k = 0; k < n; ++k) x1[k] = m11 * x1[k] + m10 * x0[k];
  std::memcpy(x0, acc, sizeof(float) * static_cast<size_t>(n));
}

}  // namespace

void initShRotatorData(ShRotatorData** out, int order, int frameLength) {
  if (!out) return;
  *out = nullptr;
  if (order < 0 || order > kShRotatorMaxOrder || frameLength < 1) return;
  auto* d = static_cast<ShRotatorData*>(vrprocessor::NotedCalloc(1, sizeof(ShRotatorData)));
  if (!d) return;
  d->frameLength = frameLength;
  d->order = order;
  // Set before any row is allocated, because freeShRotatorData walks this many rows when it cleans
  // up a partly built record.
  d->numChannels = (order + 1) * (order + 1);
  d->lastYaw = 0.0f;
  d->lastFlip = false;
  d->fadeIn = allocFloats(frameLength);
  d->fadeOut = allocFloats(frameLength);
  d->gainBuffer = allocFloats(frameLength);
  d->accumBuffer = allocFloats(frameLength);
  d->matrix =
      static_cast<float**>(vrprocessor::NotedCalloc(static_cast<size_t>(d->numChannels), sizeof(float*)));
  bool ok = d->fadeIn && d->fadeOut && d->gainBuffer && d->accumBuffer && d->matrix;
  for (int r = 0; ok && r < d->numChannels; ++r) {
    d->matrix[r] = allocFloats(d->numChannels);
    ok = d->matrix[r] != nullptr;
    if (ok) d->matrix[r][r] = 1.0f;
  }
  if (!ok) {
    freeShRotatorData(d);
    return;
  }
  for (int k = 0; k < frameLength; ++k) {
    // For 4 samples fadeIn is 0.25, 0.5, 0.75, 1 and fadeOut 0.75, 0.5, 0.25, 0, so a fade ends
    // exactly on the new value.
    d->fadeIn[k] = static_cast<float>(k + 1) / static_cast<float>(frameLength);
    d->fadeOut[k] = 1.0f - d->fadeIn[k];
  }
  *out = d;
}

ShRotatorData* freeShRotatorData(ShRotatorData* data) {
  if (!data) return nullptr;
  std::free(data->fadeIn);
  std::free(data->fadeOut);
  std::free(data->gainBuffer);
  std::free(data->accumBuffer);
  if (data->matrix) {
    // Rows that were not reached are null from the zeroed table, and freeing null does nothing.
    // The rows go before the table that holds their addresses.
    for (int r = 0; r < data->numChannels; ++r) std::free(data->matrix[r]);
    std::free(data->matrix);
  }
  std::free(data);
  return nullptr;
}

void shRotator_get2x2rotationMatrix(float out[2][2], int m, float angle) {
  const float a = static_cast<float>(m) * angle;
  const float c = std::cos(a), s = std::sin(a);
  out[0][0] = c;
  out[0][1] = -s;
  out[1][0] = s;
  out[1][1] = c;
}

// Must run before the caller stores R, since the old block is read from data->matrix. Both work
// buffers are overwritten, so their contents do not carry over between blocks.
void shRotator_matrixMultiplyWithInterpolation(ShRotatorData* data, float* const* channels,
                                               const float R[2][2], const int index[2]) {
  const int i0 = index[0], i1 = index[1];
  const int n = data->frameLength;
  const float* const fadeIn = data->fadeIn;
  const float* const fadeOut = data->fadeOut;
  float* const g = data->gainBuffer;
  float* const acc = data->accumBuffer;
  float* const x0 = channels[i0];
  float* const x1 = channels[i1];
  float** const o = data->matrix;

  // New first channel: G00 x0 + G01 x1, built in accumBuffer.
  std::memset(acc, 0, sizeof(float) * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) g[k] = R[0][0] * fadeIn[k] + o[i0][i0] * fadeOut[k];
  for (int k = 0; k < n; ++k) acc[k] += g[k] * x0[k];
  for (int k = 0; k < n; ++k) g[k] = R[0][1] * fadeIn[k] + o[i0][i1] * fadeOut[k];
  for (int k = 0; k < n; ++k) acc[k] += g[k] * x1[k];

  // New second channel in place, from the old first channel: G11 x1 + G10 x0.
  for (int k = 0; k < n; ++k) g[k] = R[1][1] * fadeIn[k] + o[i1][i1] * fadeOut[k];
  // Scaling comes before the x0 term is added; the other order would scale that term by G11 as
  // well.
  for (int k = 0; k < n; ++k) x1[k] *= g[k];
  for (int k = 0; k < n; ++k) g[k] = R[1][0] * fadeIn[k] + o[i1][i0] * fadeOut[k];
  for (int k = 0; k < n; ++k) x1[k] += g[k] * x0[k];

  std::memcpy(x0, acc, sizeof(float) * static_cast<size_t>(n));
}

void shRotator_processWithoutMatrixUpdate(ShRotatorData* data, float* const* channels) {
  const int n = data->frameLength;
  for (int l = 1; l <= data->order; ++l) {
    const int c = l * (l + 1);
    // The stored sign is +1 or -1, so a positive entry needs no pass over the samples.
    if (data->matrix[c][c] < 0.0f) {
      float* const x = channels[c];
      for (int k = 0; k < n; ++k) x[k] = -x[k];
    }
    for (int m = 1; m <= l; ++m) applyFixedBlock(data, channels, c - m, c + m);
  }
}

void processShRotator(ShRotatorData* data, float* const* channels, bool flip, float yawDegrees) {
  if (!data || !channels) return;
  // A non-finite yaw would fill the stored matrix with NaN for good.
  const float yaw = std::isfinite(yawDegrees) ? yawDegrees : 0.0f;
  // The flip acts first and the rotation second. With yaw 30 and flip, psi is -30: a source at 50
  // goes to -50, then to -50 + 30 = -20, which is yaw - phi.
  const float psi = flip ? -yaw : yaw;

  if (psi == data->lastYaw && flip == data->lastFlip) {
    // This state means the stored matrix is the identity, so the samples can stay as they are.
    if (psi == 0.0f && !flip) return;
    shRotator_processWithoutMatrixUpdate(data, channels);
    return;
  }

  // Recorded before the order test, so an order 0 record also tracks the state although it has no
  // block to update.
  data->lastYaw = psi;
  data->lastFlip = flip;
  if (data->order < 1) return;

  const float angle = (psi * 3.1415927f) / 180.0f;
  const int n = data->frameLength;
  const float* const fadeIn = data->fadeIn;
  const float* const fadeOut = data->fadeOut;
  for (int l = 1; l <= data->order; ++l) {
    const int c = l * (l + 1);
    // Among the m = 0 channels 2, 6, 12 and 20 the mask holds 2 and 12, so the sign changes for
    // odd degrees.
    const float s = (flip && flipsSign(c)) ? -1.0f : 1.0f;
    const float oldSign = data->matrix[c][c];
    float* const xc = channels[c];
    // Going from +1 to -1 over 4 samples the gain is 0.5, 0, -0.5, -1: the channel passes through
    // zero instead of jumping.
    for (int k = 0; k < n; ++k) xc[k] *= s * fadeIn[k] + oldSign * fadeOut[k];
    data->matrix[c][c] = s;

    for (int m = 1; m <= l; ++m) {
      const int index[2] = {c - m, c + m};
      const float a = static_cast<float>(m) * angle;
      const float cs = std::cos(a), sn = std::sin(a);
      float R[2][2] = {{cs, -sn}, {sn, cs}};
      // Columns belong to input channels, so negating a column flips that input before the
      // rotation. For the pair (1, 3) just channel 1 is in the mask, which gives {{-cs, -sn},
      // {-sn, cs}}.
      if (flip) {
        if (flipsSign(index[0])) {
          R[0][0] = -R[0][0];
          R[1][0] = -R[1][0];
        }
        if (flipsSign(index[1])) {
          R[0][1] = -R[0][1];
          R[1][1] = -R[1][1];
        }
      }
      shRotator_matrixMultiplyWithInterpolation(data, channels, R, index);
      // Stored after the fade, which still needed the old block; the next frame starts from these
      // values.
      data->matrix[index[0]][index[0]] = R[0][0];
      data->matrix[index[0]][index[1]] = R[0][1];
      data->matrix[index[1]][index[0]] = R[1][0];
      data->matrix[index[1]][index[1]] = R[1][1];
    }
  }
}
