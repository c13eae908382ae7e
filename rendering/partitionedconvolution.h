// Decorrelator channels rendered straight to two ears by uniformly partitioned FFT convolution.
//
// Each decorrelator channel i is filtered with its long decorrelation filter h_i and added to one
// virtual loudspeaker t_i, whose signal is then filtered with that loudspeaker's HRIR pair. Both
// steps are linear and time-invariant, so the channel can instead be filtered with the combined
// pair g_i,ear = h_i * hrir_{t_i},ear and summed into the ears directly. With filters of at most
// N - H + 1 taps (decorrelators, N-point transforms) and H + 1 taps (HRIRs, 2H-point transforms)
// the combined filter has at most N + 1 taps. Taps 0 .. N - 1 are cut into P = N / H partitions
// of H taps, each transformed with a 2H-point real FFT, and every hop's input spectrum is kept in
// a frequency-domain delay line of P spectra ([1], ch. 9); the last tap, N samples late, is applied
// in the time domain to the input of P hops ago, so a tail ends on the same hop as in the two-step
// rendering (exactly zero, not rounding noise).
//
// One hop costs one forward 2H-point transform per channel, 2P complex multiply-adds of H + 1
// bins per channel and one inverse transform per ear. The two-step rendering (decorrelateAndAdd
// then convertToBinaural, binauralmodules.h) costs two N-point transforms per channel plus a
// 2H-point transform of every target loudspeaker. The results agree up to float rounding.
//
// [1] F. Wefers, "Partitioned convolution algorithms for real-time auralization", 2015.
//
// initDecorrBinaural allocates everything with the throwing allocator (an unusable size throws
// std::invalid_argument and leaves *out null; an allocation failure leaves a partial record in
// *out that freeDecorrBinaural releases); decorrBinauralAdd allocates nothing.
#pragma once

#include <cstdint>

#include "fft.h"

struct ConvToBinData;
struct DecorrData;

struct DecorrBinauralData {
  float** filterRe;  // [2 count][partitions * bins] combined partition spectra, row 2i + ear
  float** filterIm;
  float* lastTap;    // [2 count] tap N of each combined filter, row 2i + ear
  float** delayRe;   // [count][partitions * bins] input spectra of the last `partitions` hops
  float** delayIm;
  float** history;   // [count][partitions * hop] input of the last `partitions` hops
  float* accRe[2];   // [bins] per ear
  float* accIm[2];
  float* overlap[2];  // [hop] per ear: second half of the previous hop's inverse transform
  float* timeIn;      // [2 hop]; the second half stays zero
  float* timeOut;     // [2 hop]
  FftHandle* fft;     // real transform of 2 hop points
  int32_t count;      // decorrelator channels
  int32_t hop;
  int32_t bins;       // hop + 1
  int32_t partitions;
  int32_t newest;     // delay-line slot of the current hop
};

// Builds the combined filters from a decorrelation record and a binaural-conversion record whose
// filters are filled: decorrelator i goes to loudspeaker decorr->target[i] (inside 0 ..
// conv->count - 1). The records must share the hop, with decorr->fftSize a multiple of it and
// conv's transform of 2 hops. The records are only read.
void initDecorrBinaural(DecorrBinauralData** out, DecorrData const* decorr, ConvToBinData const* conv);

// One hop: filters in[count][hop] and ADDS the two ear signals onto outLeft[hop], outRight[hop].
// Silent channels whose delay lines are empty cost nothing.
void decorrBinauralAdd(DecorrBinauralData* record, float const* const* in, float* outLeft, float* outRight);

// Null and partial records accepted; returns null.
DecorrBinauralData* freeDecorrBinaural(DecorrBinauralData* record);
