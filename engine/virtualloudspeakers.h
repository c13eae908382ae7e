// The 36 virtual loudspeakers of the built-in binaural set: their directions and their HRTF spectra.
//
// Directions are in DEGREES, azimuth counter-clockwise from the front (+90 is left), elevation up.
// The HRTF spectra are generated at build time from a measured head (tools/hrtfgen writes them into
// the build tree); the generator reads the directions from this header, so both always agree.
// This header stands alone (no other project header), because that host tool includes it too.
#pragma once

constexpr int kVirtualLoudspeakers = 36;
// Bins per HRTF spectrum: a real DFT of 1024 points at 48 kHz.
constexpr int kVirtualLoudspeakerFftSize = 1024;
constexpr int kVirtualLoudspeakerHrtfBins = kVirtualLoudspeakerFftSize / 2 + 1;  // 513

// Directions (DEGREES) in the row order of the HRTF and panning-gain tables.
inline constexpr float PROCESSOR_HRTF_AZIMUTH[kVirtualLoudspeakers] = {
    -90, 148, 30,  -30, -68, -107, -151, 167, 128, 96,   51,   11,  4,   -30, -62, -88, -122, -148,
    179, 153, 121, 95,  57,  31,   -10,  -48, -86, -127, -170, 148, 110, 72,  32,  -30, -147, 98};
inline constexpr float PROCESSOR_HRTF_ELEVATION[kVirtualLoudspeakers] = {
    -46, -46, -47, -22, -22, -22, -21, -22, -22, -23, -23, -23, -1, 0,  0,  0,  0,  0,
    0,   0,   0,   0,   0,   0,   22,  22,  21,  21,  22,  22,  22, 22, 22, 44, 43, 45};

// HRTF spectra, row-major: element v * 513 + k is bin k of loudspeaker v's ear filter (unnormalised
// DFT of 1024 points of an impulse response whose taps 512..1023 are zero). Left ear and right ear.
extern const float PROCESSOR_HRTF_LEFT_RE[kVirtualLoudspeakers * kVirtualLoudspeakerHrtfBins];
extern const float PROCESSOR_HRTF_LEFT_IM[kVirtualLoudspeakers * kVirtualLoudspeakerHrtfBins];
extern const float PROCESSOR_HRTF_RIGHT_RE[kVirtualLoudspeakers * kVirtualLoudspeakerHrtfBins];
extern const float PROCESSOR_HRTF_RIGHT_IM[kVirtualLoudspeakers * kVirtualLoudspeakerHrtfBins];
