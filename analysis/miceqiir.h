// Microphone IIR equaliser: a fixed tenth-order direct-form IIR filter per microphone for the
// devices that ask for it,
//   y[n] = b0 x[n] + sum over k = 1..order of (bk x[n - k] - ak y[n - k]),
// with the coefficient pair micEqIIR_YR1_B / micEqIIR_YR1_A. The histories are circular buffers of
// order + 1 samples per channel. micEqIIRcreate allocates; micEqIIRprocess allocates nothing.
#pragma once

constexpr int micEqIIR_order = 10;
extern const float micEqIIR_YR1_B[micEqIIR_order + 1];  // numerator
extern const float micEqIIR_YR1_A[micEqIIR_order + 1];  // denominator, a[0] = 1 (unused)

struct MicEqIIR {
  int channelCount;
  int frameSize;
  float** outputHistory;  // [channelCount][max(frameSize, order + 1)]
  float** inputHistory;   // same shape
  float* a;               // [order + 1]
  float* b;               // [order + 1]
  int order;
  int position;  // history slot of the current sample
};

// Sets *out to a new equaliser with zeroed histories, or leaves it null when a count is negative
// or an allocation fails. Returns *out.
MicEqIIR* micEqIIRcreate(MicEqIIR** out, int channelCount, int frameSize);
// Filters frameSize samples of every channel; in and out may be the same buffers.
void micEqIIRprocess(MicEqIIR* e, float const* const* in, float* const* out);
// Null is accepted.
void micEqIIRfree(MicEqIIR* e);
