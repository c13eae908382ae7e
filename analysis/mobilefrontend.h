// Set-up shared by the phone capture processors (the phone analysis and the microphone
// enhancement processor): the device equaliser over the AGC bands and the phone analysis window.
#pragma once

#include <memory>

#include "frontend.h"
#include "stft.h"

struct AP_Tunings;

// Replaces eq with a new equaliser of `channels` channels over the AGC bands of a `bins`-bin
// spectrum, every channel taking the device equaliser gains of the band centres
// (deviceEqBarkBands interpolated). The callers pass bands = 32.
void InitEq(std::unique_ptr<algorithm::Eq>& eq, AP_Tunings const* tunings, int bands, int bins, int channels);

// Fills w[0 .. length-1] with the phone analysis window and returns true; false (w untouched) when
// length is above 2048 or below 1. With half = length / 2: zeros below 32, a sine rise
// sin((j - 31.5) pi / (length - 128)) for 32 <= j < half - 32, ones for half - 32 <= j < half, and
// the mirror image above. For 2048 points: 32 zeros, a 960-sample rise, 64 ones, the fall, 32 zeros.
bool MakeMobileSpacWindow(float* w, int length);

// Installs that window in the STFT (which keeps its own window unless length is twice its hop).
// Nothing happens when length is above 2048.
void SetMobileSpacStftWindows(StftData* stft, int length);
