// Band tables of the binaural renderer's late reverberation, at the 24 frequencies of
// HRTF_FREQUENCIES_HZ (hrtftables.h). The level gain of each band is the HRTF equalisation gain
// at that frequency (HRTF_EQ_GAINS).
#pragma once

#include "hrtftables.h"

// Reverberation time (seconds, 60 dB decay) per band, falling from 0.625 s at 50 Hz to 14.3 ms
// at 13.5 kHz.
inline constexpr float REVERB_T60_SECONDS[kHrtfNumFrequencies] = {
    0.625f,   0.5f,    0.5f,    0.5f,    0.45455f, 0.41665f, 0.35715f, 0.33335f,
    0.3125f,  0.26315f, 0.2381f, 0.20835f, 0.17855f, 0.15625f, 0.1316f,  0.1111f,
    0.0909f,  0.07145f, 0.05555f, 0.04545f, 0.03845f, 0.0278f,  0.02f,    0.0143f};
