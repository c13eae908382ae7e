// Output limiter: a block peak limiter on planar float channels, the last stage of every processor
// with an AGC or a limiter mode.
//
// Per subframe it measures the gained peak over all channels (|gain| times the largest |sample|,
// so a negative gain limits as its positive twin does and gives that twin's output negated),
// lowers the gain at once when that peak would exceed its ceiling, lets it recover slowly
// (by 0.88 of the distance per subframe), moves from the previous subframe's gain to the new one
// with a 64-sample linear ramp and clips every sample to the ceiling. The ceiling is the largest
// 16-bit sample, 32767 / 32768 of full scale, unless its owner sets a lower one: a limited peak
// converts to 16 bits unclamped, and a limited float output never reaches full scale (1.0). The
// processors whose output is a transport that a lossy host codec codes hold it lower still
// (kAgcTransportCeiling). It looks no further than the subframe it limits: where the gain falls
// and a sample inside the ramp would pass the ceiling on the way down, the ramp starts from the
// largest gain at which none does (a step down at the subframe's start, only as deep as that
// sample needs), so the limiter itself never clips a subframe of finite samples; the final clip
// is left for rounding and for a ramp whose gain changes sign. Subframes must hold at least 64
// samples (callers use 240 or 256).
//
// Host values never leave a non-finite trace: a sample that is not finite (NaN, +-inf) becomes 0
// and does not count in the peak; a gained sample that is not finite (a product that overflows,
// or one on a ramp between two huge gains of opposite sign whose step overflows) becomes 0 too;
// and a gain that is not finite renders the subframe silent (every sample 0, the ramp ending at
// 0, so the next subframe fades in from silence). No field of the state ever holds a non-finite
// value.
//
// initAgcLimiter allocates; the process functions allocate nothing and work in place.
#pragma once

struct AgcData;
class FIO_TRACE;
struct FIO_GROUP;

struct AgcLimiterData {
  int channels;        // channels processed
  bool first;          // true until the first subframe after creation or reset
  float* peaks;        // [channels] largest gained |sample| per channel since the frame start
  float smoothedGain;  // smoothed limiter gain (1.0 = no reduction)
  float endGain;       // gain reached at the end of the last subframe's ramp
  float startGain;     // gain at the start of the current ramp
  float ceiling;       // the level peaks are held to and clipped at; a reset keeps it
};

// A new limiter's ceiling: the largest 16-bit sample.
constexpr float kAgcLimiterCeiling = 32767.0f / 32768.0f;
// The ceiling of a transport that a lossy host codec codes: 2 dB under full scale. AAC at 128
// kbit/s a channel overshoots the limited peaks of full-band microphone and ambisonic captures by
// up to about 1.9 dB; held at full scale, or 1 dB under it, they come back from a float decoder
// above 1.0 and from a 16-bit one clipped.
constexpr float kAgcTransportCeiling = 0.7943282f;  // 10^(-2/20)

// Sets *out to a limiter for `channels` channels (sampleRate is unused) with the ceiling
// kAgcLimiterCeiling, or to null when channels is negative or an allocation fails. Returns *out.
AgcLimiterData* initAgcLimiter(AgcLimiterData** out, int sampleRate, int channels);
// Frees the limiter; null is accepted. Returns null.
AgcLimiterData* freeAgcLimiter(AgcLimiterData* limiter);
// Back to the state of a new limiter: first, peaks 0, all gains 1.0; the ceiling stays.
void resetAgcLimiter(AgcLimiterData* limiter);
// Holds the limiter's peaks at `ceiling` (above 0, at most kAgcLimiterCeiling) from the next
// subframe on. Null is accepted.
void setAgcLimiterCeiling(AgcLimiterData* limiter, float ceiling);

// Limits samples [offset, offset + length) of each of the limiter's channels in place with the
// broadband gain `gain`.
void SaturateAgcOutput(AgcLimiterData* limiter, float* const* channels, float gain, int length,
                       int offset);

// Zeroes the peaks and limits as many whole subframes of subFrameSize samples as fit in
// frameLength; a shorter tail is left untouched.
void LimitAgcFrame(AgcLimiterData* limiter, float* const* channels, float gain, int frameLength,
                   int subFrameSize);

// enabled: LimitAgcFrame with subframes of 240 for a 960-sample frame, else of 256. Otherwise
// every sample over frameLength is multiplied by gain, without clipping.
void ProcessAgcLimiter(AgcLimiterData* limiter, float* const* channels, int frameLength,
                       bool enabled, float gain);

// ProcessAgcLimiter for processors that accept any frame size. When enabled, the samples after the
// last whole subframe are limited too, as one shorter subframe through SaturateAgcOutput, so every
// sample carries the gain and the clip. Frames that are whole multiples of the subframe (512, 1024,
// 960) give exactly ProcessAgcLimiter's result. A tail shorter than the 64-sample ramp moves only
// that far along the ramp before the next frame starts from the new gain; the clip still bounds it.
// A null limiter or frameLength <= 0 does nothing.
void ProcessAgcLimiterAnyLength(AgcLimiterData* limiter, float* const* channels, int frameLength,
                                bool enabled, float gain);

// The gain an output stage renders a frame with: 0 while muted or when `gain` is not finite (a
// host gain of NaN or +-inf renders the frame silent), else `gain`.
float FrameOutputGain(float gain, bool mute);

// The output stage of a renderer: ProcessAgcLimiterAnyLength, except that a gain of 0 (the output
// muted or set to 0) or one that is not finite gives exact silence from the first sample, where the
// limiter alone would ramp down over 64 samples; the limiter then runs on the cleared channels, so
// the next frame fades in from 0.
void ProcessAgcLimiterOutput(AgcLimiterData* limiter, float* const* channels, int frameLength,
                             bool enabled, float gain);

// The AGC's output stage with g = 0 when mute, else agc->outputGain: in AGC mode 3 (off) a plain
// multiplication by g, in every other mode LimitAgcFrame with the AGC's subFrameSize.
void ProcessAgcLimiter2(AgcData* agc, float* const* channels, int frameLength, bool mute);

// Registers the trace group ".agc" (option letter 'G') of one limiter at the given rate.
void AddAgcLimiterTraces(void* limiter, FIO_TRACE* trace, int rate);
// Declares ".out.maxAmp.wav" (one channel per limiter channel) and ".out.gain.wav", letter 'b'.
int AgcLimiterTraceGroup(FIO_GROUP* group);
