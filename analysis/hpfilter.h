// Microphone high-pass filter: a third-order high-pass per channel with four selectable cutoffs
// and a per-channel gain.
//
// Each row of HP_FILTER_COEFFS is a first-order section (1 + c0 z^-1) / (1 + c1 z^-1) followed by
// a second-order section (1 + c2 z^-1 + c3 z^-2) / (1 + c4 z^-1 + c5 z^-2), scaled by c6. At
// 48 kHz the rows are Butterworth high-passes with unity pass-band gain and -3 dB points at 50,
// 125, 250 and 500 Hz (modes 0 to 3). The filter is never bypassed: mode 0, "off" in the
// control's terms, runs the 50 Hz row, and so does any mode outside 0 to 3. States are double.
//
// initHpFilter raises std::bad_alloc when allocation fails; ProcessHpFilter allocates nothing.
#pragma once

extern const double HP_FILTER_COEFFS[4][7];

struct HpFilterChannel {
  float gain;  // copied from micGains
  double firstOrderState;
  double secondOrderState1;
  double secondOrderState2;
};

struct HpFilterData {
  int frameSize;              // samples per call
  int channelCount;
  float const* micGains;      // [channelCount], not owned; null means gains of 1
  int mode;                   // cutoff mode as set
  int tableIndex;             // coefficient row in use
  HpFilterChannel* channels;  // [channelCount]
};

// Sets *out to a filter in mode 0 with zero states and returns it. micGains must hold
// channelCount gains and outlive the filter (callers check the device's gain count first).
HpFilterData* initHpFilter(HpFilterData** out, int frameSize, int channelCount,
                           float const* micGains);
// Stores the mode, selects its row (row 0 outside 0 to 3), reloads the gains and clears states.
void SetHpFilterCutoffMode(HpFilterData* h, int mode);
// Filters frameSize samples of every channel; in and out may be the same buffers.
void ProcessHpFilter(HpFilterData* h, float const* const* in, float* const* out);
// Null is accepted.
void freeHpFilter(HpFilterData* h);
