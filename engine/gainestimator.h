// Gain estimator: the largest gain that could be applied to the signal heard so far without
// exceeding fixed headroom limits.
//
// Per block it tracks the largest absolute sample (peak), the largest block level and the largest
// smoothed level (one-pole, 0.1 new / 0.9 old), and returns
//   min(1 / (peakMax x 1.0), 1 / (levelMax x 1.4125375), 1 / (smoothedMax x 3.1622777), 10)
// (each denominator plus 1.1754944e-35): the loudest peak stays at or below full scale, the
// loudest block level 3 dB below it, the loudest smoothed level 10 dB below it, and the estimate
// never exceeds +20 dB. The maxima never decay, so the estimate never rises during a run.
//
// The block level is sqrt(sum over channels of the channel's mean square) in mode 0, and the
// largest channel RMS in every other mode. initGainEstimatorData allocates; estimateGain does not.
#pragma once

struct GainEstimatorData {
  float peakMax;
  float levelMax;
  float smoothedMax;
  float smoothedLevel;
  int mode;
  int frameSize;  // samples per channel per block
  int channels;
  float maxGain;                  // 10.0 (+20 dB)
  float peakHeadroom;             // 1.0
  float levelHeadroom;            // 1.4125375 (+3 dB)
  float smoothedHeadroom;         // 3.1622777 (+10 dB)
  float const** channelPointers;  // [channels], filled by the caller; a null channel is silent
};

// Sets *out to a new estimator for blocks of frameSize samples of `channels` channels, or to null
// when a size is negative or an allocation fails. Returns *out.
GainEstimatorData* initGainEstimatorData(GainEstimatorData** out, int frameSize, int channels);
void setMode(GainEstimatorData* data, int mode);
// Updates the state from the block behind the channel pointers and returns the estimate.
float estimateGain(GainEstimatorData* data);
// Null is accepted. Returns null.
GainEstimatorData* freeGainEstimatorData(GainEstimatorData* data);
