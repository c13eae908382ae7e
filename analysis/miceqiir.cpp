// Microphone IIR equaliser.
#include "miceqiir.h"

#include <algorithm>
#include <new>

#include "allocation_note.h"

const float micEqIIR_YR1_B[micEqIIR_order + 1] = {
    0.53332293f,  0.16889584f,  0.12271431f, -0.28502226f,  -0.38474166f, -0.13474856f,
    -0.12496647f, 0.13528854f, -0.015288904f, 0.057817515f, -0.0045178f};

const float micEqIIR_YR1_A[micEqIIR_order + 1] = {
    1.0f,         -0.109683074f, 0.0833363f,   -0.62219363f, -0.54454744f, 0.046710838f,
    -0.1457071f,  0.37136662f,   -0.10669113f, 0.13317119f,  -0.042662147f};

namespace {

// Gives one zero-filled row of length samples per channel, so the filter starts from silence. If a
// row fails, the rows made before it are released and the result is null, so a caller sees either
// a whole table or none.
float** allocHistories(int channels, int length) {
  auto** rows = new (vrprocessor::noted) float*[channels > 0 ? channels : 1]();
  if (!rows) return nullptr;
  for (int ch = 0; ch < channels; ++ch) {
    rows[ch] = new (vrprocessor::noted) float[length]();
    if (!rows[ch]) {
      for (int k = 0; k < ch; ++k) delete[] rows[k];
      delete[] rows;
      return nullptr;
    }
  }
  return rows;
}

void freeHistories(float** rows, int channels) {
  if (!rows) return;
  for (int ch = 0; ch < channels; ++ch) delete[] rows[ch];
  delete[] rows;
}

}  // namespace

MicEqIIR* micEqIIRcreate(MicEqIIR** out, int channelCount, int frameSize) {
  if (!out) return nullptr;
  *out = nullptr;
  if (channelCount < 0 || frameSize < 0) return nullptr;
  auto* e = new (vrprocessor::noted) MicEqIIR();
  if (!e) return nullptr;
  e->channelCount = channelCount;
  e->frameSize = frameSize;
  e->order = micEqIIR_order;
  e->position = 0;
  // micEqIIRprocess indexes slots 0 to order whatever the frame size, so a 4-sample frame still
  // needs 11 slots.
  int const length = std::max(frameSize, micEqIIR_order + 1);
  e->outputHistory = allocHistories(channelCount, length);
  e->inputHistory = allocHistories(channelCount, length);
  e->a = new (vrprocessor::noted) float[micEqIIR_order + 1];
  e->b = new (vrprocessor::noted) float[micEqIIR_order + 1];
  // The value-initialised record holds null for whatever was not allocated, so micEqIIRfree can
  // take it half built.
  if (!e->outputHistory || !e->inputHistory || !e->a || !e->b) {
    micEqIIRfree(e);
    return nullptr;
  }
  std::copy_n(micEqIIR_YR1_A, micEqIIR_order + 1, e->a);
  std::copy_n(micEqIIR_YR1_B, micEqIIR_order + 1, e->b);
  *out = e;
  return e;
}

void micEqIIRprocess(MicEqIIR* e, float const* const* in, float* const* out) {
  int const slots = e->order + 1;
  for (int n = 0; n < e->frameSize; ++n) {
    int const p = e->position;
    for (int ch = 0; ch < e->channelCount; ++ch) {
      float* y = e->outputHistory[ch];
      float* x = e->inputHistory[ch];
      // The input is stored before out is written, which is what lets both name the same buffer.
      x[p] = in[ch][n];
      float acc = e->b[0] * x[p];
      // Slot p + k (mod order + 1) holds the sample k steps back.
      for (int k = 1; k <= e->order; ++k) {
        int const q = (p + k) % slots;
        acc -= e->a[k] * y[q];
        acc += e->b[k] * x[q];
      }
      y[p] = acc;
      out[ch][n] = acc;
    }
    // Stepping backwards puts the sample just written one slot above the new position: after p = 0
    // comes 10, and (10 + 1) % 11 = 0 is one step back. It moves once per sample, after the
    // channel loop, as the channels share it.
    e->position = p == 0 ? e->order : p - 1;
  }
}

void micEqIIRfree(MicEqIIR* e) {
  if (!e) return;
  freeHistories(e->outputHistory, e->channelCount);
  freeHistories(e->inputHistory, e->channelCount);
  delete[] e->a;
  delete[] e->b;
  delete e;
}
