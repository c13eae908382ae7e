// The built-in camera-type (VR) devices: geometry, spherical-harmonic (SH) encoding filters,
// analysis and equalisation tables, SH synthesis coefficients and an optional high-band hook.
//
// FetchVrDeviceConfig looks a record up by device name and never answers null: a name the table
// lacks gives the "undefinedDevice" fallback. The table is built during static initialisation (or
// on first use, whichever comes first) and is read-only afterwards; any thread may look records up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kubcapturedevice.h"

struct DelayCorrelationAnalysisData;  // the delay-correlation state of a stream
struct SpatialMetaData;               // the per-band spatial parameters of a stream
struct DSPSplitComplex;               // engine/buffers.h

// The high-band direction hook: (delay-correlation state, metadata, microphone spectra, first
// band, band count).
using HfDoaAnalysisFn =
    std::function<void(DelayCorrelationAnalysisData*, SpatialMetaData*, DSPSplitComplex*, int, int)>;
// Fills `count` microphone energy weights of the SH synthesis.
using SetShMicEnergyWeightsFn = std::function<void(float* weights, int count)>;

struct VrDeviceConfig {
  std::string name;        // "yr1", "wexol360p1" or "undefinedDevice"
  int highBandMethod = 0;  // high-band direction method of the analysis
  int micCount = 0;
  const float* micDirX = nullptr;  // micCount position components each
  const float* micDirY = nullptr;
  const float* micDirZ = nullptr;
  const int* micOrder = nullptr;  // micCount entries
  int stereoMicPair[2] = {0, 0};
  std::vector<uint8_t> micPosIndexes2ch;  // two-channel position index list (two entries)
  std::vector<uint8_t> micPosIndexesNch;  // one position index per microphone
  uint8_t freqBandIndex = 0;              // band-table row of the analysis bands
  bool shRangeEnabled = false;
  int shCoeffsBinCount = 0;  // bins per row of the SH synthesis tables
  float shRangeHighHz = 0.0f;
  float shRangeLowHz = 0.0f;
  const float* shCoeffsReal = nullptr;  // [4 ACN W,Y,Z,X][micCount][shCoeffsBinCount]
  const float* shCoeffsImag = nullptr;
  SetShMicEnergyWeightsFn setShMicEnergyWeights;
  int componentCount = 0;                // SH components of the analysis (4)
  int filterLength = 0;                  // bins per SH encoding filter
  const float* shtCoeffsReal = nullptr;  // [componentCount omni,x,y,z][micCount][filterLength]
  const float* shtCoeffsImag = nullptr;
  const float* directionWeights = nullptr;  // [4][8][32] direction weights per component, mic, band
  const float* ratioBias = nullptr;         // 32 per-band addends
  float lowBandCrossoverHz = 0.0f;
  int refCoherenceBandCount = 0;
  float micSpacing = 0.0f;  // metres
  int pairCount = 0;
  std::vector<float> pairDistances;     // metres
  std::vector<std::vector<int>> pairs;  // the two microphones of each pair
  HfDoaAnalysisFn hfDoaAnalysis;        // empty for devices without a hook (wexolhook.h)
  const float* micEq = nullptr;         // 32 per-band analysis gains
  const float* ambientEq = nullptr;     // 32 per-band gains
  bool micEqIirEnabled = false;
  bool externalStereoMics = false;
  const NoiseMicParameters* noiseMicDefaults = nullptr;
  const float* hpTuneMicGains = nullptr;  // 16 gains
};

// The record of the first table key equal to the name (same length and bytes); the fallback
// ("undefinedDevice") record when none matches. Never null; valid for the library's lifetime.
const VrDeviceConfig* FetchVrDeviceConfig(std::string name);

// The fallback record itself (what FetchVrDeviceConfig answers for an unknown name).
const VrDeviceConfig* FallbackVrDeviceConfig();

// Sets the first count weights to 1 / count; nothing for count < 1.
void fSetShMicEnergyWeightsDefault(float* weights, int count);

// Two-channel position index list: microphone 0 seen from the midpoint of the pair, twice.
std::vector<uint8_t> MicPosIndexes2ch(const float* x, const float* y, const float* z, const int pair[2]);
// One nearest single-microphone index per microphone, seen from the centroid; empty for n < 1.
std::vector<uint8_t> MicPosIndexesNch(const float* x, const float* y, const float* z, int count);
