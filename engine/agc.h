// Automatic gain control shared by the capture-analysis processors and the binaural and
// loudspeaker renderers.
//
// The gain of each band is the product of
// - a broadband gain made of a fast and a slow level follower, each driving the estimated frame
//   power toward a target line in the power domain (EstimateAgcFastGain, EstimateAgcSlowGain);
// - a bass gain that lowers the lowest bands when their power exceeds a margin;
// - a saturation gain per group of bands (three groups) whose power exceeds its margin, optionally
//   shaped by direction.
// One follower update stands for 512 samples. After a warm-up of frameCounterInit updates the
// followers run a start-up phase with fixed, quicker constants (fast 28 updates, slow 20), then
// the steady phase. Every SetAgcMode restarts them: the output fades in from 0.0078 (-42 dB).
//
// Internal modes: 0 automatic, 1 user (automatic gain times a caller gain), 2 limiter only,
// 3 off. In modes 2 and 3 the followers stand still and only fixed gains pass through.
//
// initAgc allocates everything; the path functions allocate nothing. Powers assume a spectrum of
// fftSize / 2 + 1 bins at `sampleRate`; no function checks band limits against the spectrum
// length, callers pass tables for their own bin counts.
#pragma once

#include <vector>

#include "agclimiter.h"
#include "buffers.h"
#include "../tuning/kubcapturedevice.h"

struct AgcFastData {
  int warmupFrames;
  float maxGain;
  float powerCoef;
  float powerClamp;
  float powerFloor;
  float slope;
  float highPoint;  // dB
  float increaseFactor;
  float minGain;
  int counter;
  float powerEst;
  float targetPower;
  float gain;
};

struct AgcSlowData {
  int warmupFrames;
  float powerCoef;
  float powerClamp;
  float powerFloor;
  float slope;
  float highPoint;  // dB
  float hysteresis;
  float minGain;
  int counter;
  float powerEst;
  float targetPower;
  float gain;
};

struct AgcSatMainBandData {
  static constexpr int kShapeCount = 18;
  int count;            // always 3
  int bandIndex[4];     // first band of each group, then one past the last
  float norm[3];
  float margin[3];      // dB
  int shapeCount;       // always 18
  float dirShape[3][kShapeCount];  // dB, direction steps of pi/18
  float release;
  float power[3];
  float gain[3];
  float threshold[3];
};

struct AgcData {
  int agcProcessor;  // AgcProcessor of the first set; 3 selects AGC_LC_BAND_LIMITS_BINS
  float fftScale;
  int fftSize;
  int frameSize;  // STFT hop
  int sampleRate;  // Hz
  int channels;
  int bands;
  std::vector<int> bandLimits;  // upper bin (inclusive) of each band
  int subFrameSize;
  int mode;  // internal mode 0 to 3
  std::vector<float> bandWeights;  // [bands]
  std::vector<const AgcParameters*> params;  // not owned
  std::vector<float> bandPowerData;  // [channels * bands]
  std::vector<float*> bandPower;     // [channels] rows of bandPowerData
  std::vector<float> bandGains;      // [bands]
  float framePower;
  int frameCount;
  float outputGain;
  AgcFastData fast;
  AgcSlowData slow;
  int bassBands;
  float bassNorm;
  float bassThreshold;
  float bassRelease;
  float bassPower;
  float bassGain;
  AgcSatMainBandData sat;
  AgcLimiterData* limiter;
  // The analysis paths' frame powers of the last kRecentFrames frames (a ring; +inf where no frame
  // was yet) and the lag, in frames, at which the slow follower's start-up looks for a frame that
  // confirms the current one (see ProcessAgcMobileAnalysis).
  static constexpr int kRecentFrames = 8;
  float recentPower[kRecentFrames];
  int recentNext;  // ring position of the next frame
  int confirmLag;
};

// Built-in band tables.
extern const int AGC_LC_BAND_LIMITS_BINS[27];    // upper bins of a 129-bin spectrum
extern const float AGC_BAND_LIMITS_HZ_513[32];   // upper limits (Hz) for 513-bin spectra
extern const float AGC_BAND_LIMITS_HZ[32];       // upper limits (Hz) for other bin counts

// Builds the state in mode 2. bands 0 means 27. The limits are copied from bandLimits[bands], or
// from AGC_LC_BAND_LIMITS_BINS when the first set's AgcProcessor is 3 (bandLimits may then be
// null). Every parameter set is checked against the band layout first; a set that cannot be used
// (too few shape values, bass or saturation bands outside the layout, empty saturation groups,
// too few margins or direction-shape values, or values that would make the state infinite or NaN:
// a value that is not finite, a knee point of 0 or one that gives no finite slope, a default fast
// gain without a usable start power, a warm-up count that overflows the start-up count), bad sizes
// or a failed allocation leave *out null with the reason logged ("parameter set N refused: ..."). An empty or null list raises std::out_of_range. Returns *out.
AgcData* initAgc(AgcData** out, int fftSize, int frameSize, int sampleRate, int channels,
                 int limiterChannels, int bands, int const* bandLimits, float fftScale,
                 std::vector<const AgcParameters*> const* params);
// Stores the internal mode, selects the first set whose AgcMode is min(mode, 4), else the first
// mode-4 set, else the first set, converts its values and restarts every follower and memory.
void SetAgcMode(AgcData* agc, int mode);
// Frees everything; null is accepted. Returns null.
AgcData* freeAgc(AgcData* agc);

// 256 when frameSize is a multiple of 256 or equals 128, else 240.
int SubFrameSize(int frameSize);
// AGC_BAND_LIMITS_HZ_513 for nBins 513, else AGC_BAND_LIMITS_HZ.
std::vector<float> GetAgcFreqBandLimitsHz(int nBins);
// Upper bin of each band: truncation of 2 * hz * (nBins - 1) / 48000.
std::vector<int> GetAgcFreqBandLimitsBins(int nBins);
// Centre of each band in Hz.
std::vector<float> GetAgcFreqBandCenterHz(int nBins);

// In every path below a userGain or innerGain that is not finite counts as 0 (the frame's gains
// are 0), so the state never takes a non-finite value from a caller's gain.
//
// Parametric binaural synthesis: bandEnergy[ch][b] * bandScale[b] are the band powers,
// bandAzimuth[b] (radians) each band's direction; writes `bands` gains. Followers are updated by
// ProcessAgc2.
void ProcessAgc(AgcData* agc, float* const* bandEnergy, float const* bandScale,
                float const* bandAzimuth, float* gainsOut, float userGain, float innerGain);
// Limits the two output channels with the broadband gain `gain` (LimitAgcFrame) in subframes of
// subFrameSize, then in modes 0 and 1 updates the followers from the last framePower.
void ProcessAgc2(AgcData* agc, float* left, float* right, int frameLength, float gain = 1.0f);
// Loudspeaker-to-binaural path on per-channel spectra; results in bandGains.
void ProcessAgcBinaural(AgcData* agc, DSPSplitComplex const* spectra, int const* bandLimits,
                        float const* chWeightA, float const* chWeightB, float const* chAzimuth,
                        float userGain, float innerGain);
// Low-complexity binaural path: applies the band gains to the spectra in place (divided by the
// broadband gain it leaves in outputGain, 0 when that is 0).
void ProcessAgcBinauralLc(AgcData* agc, DSPSplitComplex* spectra, float innerGain,
                          float userGain);
// Phone analysis and microphone enhancement path; eq[ch][b] are per-channel band equaliser gains
// (null: all 1). Results in bandGains; band powers in bandPower.
//
// In its start-up the slow follower moves its estimate by up to 6.4 dB per update and lowers its
// gain by 4.3 dB per update, and the steady phase's hysteresis (10 dB in the default sets) then
// keeps whatever gain it reached: one click there would set the level of the whole recording. So
// while it starts up, both analysis paths hand it the lesser of this frame's power and that of the
// frame confirmLag frames before, the nearest that shares no sample with any frame the click can
// reach (confirmLag = ceil(fftSize / frameSize) + 1), and it waits (no update) through the first
// confirmLag frames, which have no such frame. A burst shorter than about one hop is thus ignored
// there; a lasting sound reaches it confirmLag frames late. The fast follower and the steady
// phase, which move by at most a few hundredths of a dB per update, take every frame.
void ProcessAgcMobileAnalysis(AgcData* agc, DSPSplitComplex const* spectra,
                              int const* bandLimits, std::vector<std::vector<float>> const* eq,
                              bool powerWhenIdle, float innerGain, float userGain);
// Camera-device analysis path: the phone path with every equaliser gain 1 and one follower
// update per call.
void ProcessAgcVekAnalysis(AgcData* agc, DSPSplitComplex const* spectra, int const* bandLimits,
                           bool powerWhenIdle, float innerGain, float userGain);
// Loudspeaker synthesis path: writes `bands` broadband gains.
void ProcessAgcLsSpac(AgcData* agc, float* gainsOut, float userGain, float innerGain);

void EstimateAgcFastGain(AgcFastData* fast, float power);
void EstimateAgcSlowGain(AgcSlowData* slow, float power);
// Saturation gains of the analysis paths: each group's gain is at most that of the groups below.
void EstimateAgcMainBandSatGainMobileAnalysis(AgcSatMainBandData* sat, float** bandPower,
                                              int channels, float* gains);

// Registers the trace group ".agc" (option letter 'G') of one AGC state.
void AddAgcTraces(void* agc, FIO_TRACE* trace, bool triggered);
int AgcTraceGroup(FIO_GROUP* group);
