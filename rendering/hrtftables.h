// The built-in HRTF set: magnitudes and interaural time differences on a 4-degree (azimuth) by
// 5-degree (elevation) grid at 24 fixed frequencies, and the equalisation gains that go with them.
//
// Grid: azimuth index a = 0..89 is 4a DEGREES counter-clockwise from the front (+90 is left);
// elevation index e = 0..36 is -90 + 5e DEGREES. Direction index d = a * 37 + e.
//
// HRTF_AMPLITUDE and HRTF_ITD_MILLISECONDS are generated at build time from a measured head
// (tools/hrtfgen writes generated/hrtf_tables.cpp into the build tree); the frequency and
// equalisation lists below are fixed and shared with that generator.
#pragma once

#include <cmath>

constexpr int kHrtfNumFrequencies = 24;
constexpr int kHrtfNumAzimuths = 90;
constexpr int kHrtfNumElevations = 37;
constexpr int kHrtfNumDirections = kHrtfNumAzimuths * kHrtfNumElevations;  // 3330

// Frequencies (Hz) at which the magnitudes are given.
inline constexpr float HRTF_FREQUENCIES_HZ[kHrtfNumFrequencies] = {
    50.0f,   150.0f,  250.0f,  350.0f,  450.0f,  570.0f,  700.0f,   840.0f,
    1000.0f, 1170.0f, 1370.0f, 1600.0f, 1850.0f, 2150.0f, 2500.0f,  2900.0f,
    3400.0f, 4000.0f, 4800.0f, 5800.0f, 7000.0f, 8500.0f, 10500.0f, 13500.0f};

// Equalisation gain (linear) at each of those frequencies.
inline constexpr float HRTF_EQ_GAINS[kHrtfNumFrequencies] = {
    0.7186f, 0.7447f, 0.7904f, 0.8639f, 0.9315f, 0.9944f, 1.1252f, 1.1779f,
    1.169f,  1.1382f, 1.0701f, 0.9827f, 0.9348f, 0.9176f, 0.9609f, 1.0139f,
    1.0878f, 1.1689f, 1.2692f, 1.3908f, 1.3759f, 1.1701f, 1.062f,  1.3407f};

// Left-ear linear magnitude [frequency b][direction d]. The right ear is the left ear at the
// mirrored azimuth. Area-weighted, the mean square over the grid is 1 at every frequency.
extern const float HRTF_AMPLITUDE[kHrtfNumFrequencies][kHrtfNumDirections];
// Interaural time difference (milliseconds, left onset minus right onset) [direction d]:
// negative on the left, 0 on the median plane and at the poles, antisymmetric in azimuth.
extern const float HRTF_ITD_MILLISECONDS[kHrtfNumDirections];

// Equalisation gain at any frequency (Hz, not truncated): the end values outside 50..13500 Hz,
// linear interpolation between the listed frequencies inside. A non-finite frequency counts as
// 0 Hz. At the 24 listed frequencies it returns the table values exactly.
inline float hrtfEqualizationGainAt(float frequencyHz) {
  float const f = std::isfinite(frequencyHz) ? frequencyHz : 0.0f;
  if (f <= HRTF_FREQUENCIES_HZ[0]) return HRTF_EQ_GAINS[0];
  if (f >= HRTF_FREQUENCIES_HZ[kHrtfNumFrequencies - 1]) return HRTF_EQ_GAINS[kHrtfNumFrequencies - 1];
  int hi = 1;
  while (HRTF_FREQUENCIES_HZ[hi] < f) ++hi;
  int const lo = hi - 1;
  float const w = (f - HRTF_FREQUENCIES_HZ[lo]) / (HRTF_FREQUENCIES_HZ[hi] - HRTF_FREQUENCIES_HZ[lo]);
  return (1.0f - w) * HRTF_EQ_GAINS[lo] + w * HRTF_EQ_GAINS[hi];
}
