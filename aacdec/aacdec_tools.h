// Tools of the AAC decoder that run per channel between reconstruction and PCM: temporal noise
// shaping, the synthesis filter bank with its transforms, dynamic range control and the PCM
// conversion (ISO/IEC 13818-7, ISO/IEC 14496-3 4.6.9, 4.6.11).
//
// The classes are method holders; their state lives in the records they are handed.
#ifndef AACDEC_AACDEC_TOOLS_H_
#define AACDEC_AACDEC_TOOLS_H_

#include <cstdint>

#include "aacdec_records.h"

// Temporal noise shaping. Profiles are in ADTS numbering (0 Main: order up to 20; 1 to 3: up
// to 12; above 3 and short windows: up to 7).
class CTns {
 public:
  // With tns_data_present: the all-pole (synthesis) filters on a window-by-window spectrum.
  void DecodeFrame(const _INDIVIDUALCHANNELSTREAM* ics, const _TNSINFO* tns, int sf_index,
                   int profile, float* spectrum);
  // The same with the moving-average (analysis) filters, the exact inverse of DecodeFrame.
  void EncodeFrame(const _INDIVIDUALCHANNELSTREAM* ics, const _TNSINFO* tns, int sf_index,
                   int profile, float* spectrum);
};
// mode 0: TNS_AllPoleFilter, 1: TNS_MAFilter.
void TNS_Core(const _INDIVIDUALCHANNELSTREAM* ics, const _TNSINFO* tns, int sf_index, int profile,
              float* spectrum, int mode);
// Direct-form predictor lpc[0..order] (lpc[0] = 1) from `order` reflection coefficients.
void TNS_StepUp(const float* reflection, int order, float* lpc);
// In place over `count` lines, upward (direction 0) or downward (1), zero history:
// all-pole y[n] = x[n] - sum lpc[i] y[n - i]; moving average y[n] = x[n] + sum lpc[i] x[n - i].
void TNS_AllPoleFilter(float* lines, int count, int direction, const float* lpc, int order);
void TNS_MAFilter(float* lines, int count, int direction, const float* lpc, int order);

// Filter bank tables, built once per decoder.
struct _FILTERBANKINFO {
  // Rising window halves by shape: [0] sine long, [1] KBD long, [2] sine short, [3] KBD short.
  const float* windows[4];
  float sine_long[1024];
  float sine_short[128];
};

class CFilterBank {
 public:
  void Init(_FILTERBANKINFO* fb);
  void End(_FILTERBANKINFO* fb);
  // One channel and frame: 1024 spectral lines (window by window for short blocks; used as
  // scratch) to 1024 samples in output; overlap[1024] becomes the next frame's overlap part.
  void IFilterBank(const _FILTERBANKINFO* fb, int window_sequence, int window_shape,
                   int previous_shape, float* spectrum, float* overlap, float* output);
  // Forward filter bank of 2048 time samples into 1024 lines (eight 128-line windows for short
  // blocks), windowed as the standard's analysis filter bank; output in the decoder's scale.
  void Ltp(const _FILTERBANKINFO* fb, int window_sequence, int window_shape, int previous_shape,
           const float* time, float* spectrum);
};

// Inverse MDCT of N/2 lines into N samples (N = 2048, 256, 1920, 240):
// x[n] = (2/N) sum_k X[k] cos(2 pi / N (n + (N/2 + 1)/2)(k + 1/2)). spectrum is not kept.
// twiddles: InitIMDCTData's table of N; 1920 and 240 points read it, while 2048 and 256 (the
// decoding path) take tables built once per process, so it may be null for them.
void IMDCT(float* spectrum, float* output, const float* twiddles, int N);
// Twiddle table of N (N/2 floats): N = 2048, 1920 or 240 with their own angles; any other
// N >= 4 gets N/4 pairs of the N = 256 angles; N < 4 fills nothing.
void InitIMDCTData(float* twiddles, int N);
// MDCT X[k] = 2 sum_n z[n] cos(2 pi / N (n + (N/2 + 1)/2)(k + 1/2)) of N = 2048 (long) or 256
// (short) samples, and the inverses of 1024 and 128 lines (as IMDCT).
void MDCT_long(const float* time, float* spectrum, const _FILTERBANKINFO* fb);
void MDCT_short(const float* time, float* spectrum, const _FILTERBANKINFO* fb);
void IMDCT_long(const float* spectrum, float* time, const _FILTERBANKINFO* fb);
void IMDCT_short(const float* spectrum, float* time, const _FILTERBANKINFO* fb);

// Dynamic range control (the _DRCINFO record holds its state).
class CDrc {
 public:
  // Clears the record and sets the factors and the enabled flag: one band over all lines, no gain.
  void Init(_DRCINFO* info, int enabled, float cut, float boost);
  // Applies the band gains to 1024 lines when the record is enabled.
  void Decode(_DRCINFO* info, float* spectrum);
};

// Output sample types.
constexpr int kOutputInt16 = 1;
constexpr int kOutputInt24 = 2;  // 24-bit values in int32
constexpr int kOutputInt32 = 3;
constexpr int kOutputFloat = 4;
// Bytes per output sample of a type (2 for int16, 4 otherwise).
int kub_output_sample_bytes(int type);
// Converts `samples` samples of each channel (16-bit full scale floats) into interleaved output
// of the type: sample j of channel i at j * channels + i. Another type writes nothing.
void kub_output_to_PCM(const float* const* time, void* output, int channels, int type,
                       int samples);

#endif  // AACDEC_AACDEC_TOOLS_H_
