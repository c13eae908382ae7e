// AAC encoder block switching: the attack detector and the window-sequence decision with short-block
// grouping (window sequences and grouping of ISO/IEC 14496-3 subclause 4.6.11.3.1 and 4.5.2.3.5).
// The detector high-passes the look-ahead half frame, splits it into eight segments and compares each
// segment's energy with a smoothed energy; an attack switches the coming frames to short windows.
#pragma once

#include <cstdint>

#include "aac_records.h"

struct AACBlockSwitchChannel {
  float hpPrevOut, hpPrevIn;  // high-pass filter memory
  float prevEnergy[8];        // segment energies of the previous frame
  float smoothed;             // smoothed energy A
  int lastAttack;             // attack segment R of the previous frame (0..7)
  float peakEnergy;           // largest segment energy of this frame
  int16_t numGroups;          // grouping of the frame being coded
  int16_t groupLen[kAacMaxGroups];
  int16_t nextNumGroups;  // grouping prepared for the next frame
  int16_t nextGroupLen[kAacMaxGroups];
};

struct AACWindowSwitchControl {
  float ratio;  // 0.5 x wsAttackRatio[rate index]: 1/24 at 48000 Hz, 1/20 elsewhere
  int numChannels;
  AACBlockSwitchChannel* channel;  // [numChannels], by running channel number across elements
};

// Per element: the pending sequence (decided for the frame now being coded), the current one and
// the current and previous window shapes (kept by the psychoacoustic model's instance).
struct AACPsyWindowState {
  uint8_t pendingSequence;
  uint8_t currentSequence;
  uint8_t currentShape;
  uint8_t previousShape;
};

extern const float iirFiltCoef[2];     // {0.7548, -0.5095}
extern const float wsAttackRatio[16];  // 0.1, except 1/12 at index 3 (48000 Hz)

// Allocates the detector state for `channels` (1..14) channels; null on failure or bad arguments.
AACWindowSwitchControl* CreateWindowSwitchControl(int channels, const AACEncoderConfig* config);
AACWindowSwitchControl* CloseWindowSwitchControl(AACWindowSwitchControl* state);  // null accepted

// One channel: runs the detector on ring ages 1 and 0 (N = frame length), copies the prepared grouping
// into the channel's description of the frame being coded, amends *pending (only-long -> long-start
// on an attack) and returns the decided sequence of the next frame. *attack receives 1 on an attack.
int GetWindowType(AACWindowSwitchControl* state, int channelIndex, AACModBuffer* ring, int N,
                  uint8_t* pending, int* attack);

// All elements of config in order. rings[c] and channels[c] by running channel index; states[e] per
// element. Sets the current/pending sequences and shapes and each channel's windowSequence,
// windowShape, numWindowGroups and groupLen. Returns 0.
int AAC_WindowSwitching(AACWindowSwitchControl* state, const AACEncoderConfig* config,
                        AACModBuffer* const* rings, AACPsyWindowState* states,
                        AACChannelData* const* channels, int N);
