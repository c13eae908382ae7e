// Decorrelator channels rendered straight to two ears by uniformly partitioned FFT convolution.
//
// Each decorrelator channel i is filtered with its long decorrelation filter h_i and added to one
// virtual loudspeaker t_i, whose signal is then filtered with that loudspeaker's HRIR pair. Both
// steps are linear and time-invariant, so the channel can instead be filtered with the combined
// pair g_i,ear = h_i * hrir_{t_i},ear and summed into the ears directly. With filters of at most
// N - H + 1 taps (decorrelators, N-point transforms) and H + 1 taps (HRIRs, 2H-point transforms)
// the combined filter has at most N + 1 taps. Taps 0 .. N - 1 are cut into P = N / H partitions
// of H taps, each transformed with a 2H-point real FFT, and a frequency-domain delay line of P
// spectra ([1], ch. 9) carries the products from hop to hop; the last tap, N samples late, is
// applied in the time domain and reaches the ears P hops later, so a tail ends on the same hop as
// in the two-step rendering (exactly zero, not rounding noise).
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
#include "simdlanes.h"

struct ConvToBinData;
struct DecorrData;

// The delay line sits on the output side: each hop's input spectrum is multiplied at once with all
// P partitions, partition p going into the ear spectra of the hop p hops ahead, so only the P
// partial output spectra are kept rather than P input spectra per channel, and a silent channel
// costs nothing. Spectra are stored bin-block by bin-block: bins Lb .. Lb + L - 1 form block b, L
// being kLanes, the lanes of the widest kernel of the target (simdlanes.h). The
// filters hold, per block, partition and channel (in that order, so that one hop walks them front
// to back), the four lanes of left real, left imaginary, right real and right imaginary parts
// (kFilterFloats); the partial output spectra, per block and slot, the same four lane groups; the
// input spectra of the hop's live channels, per block and in the order they were found, the lanes
// of their real and imaginary parts (kSpectrumFloats), so that one block's inputs lie side by side.
// Lanes past the last bin stay zero.
struct DecorrBinauralData {
  static constexpr int kLanes = kWidestFloatLanes;
  static constexpr int kFilterFloats = 4 * kLanes;
  static constexpr int kSpectrumFloats = 2 * kLanes;
  float* filters;      // [blocks * partitions * count * kFilterFloats] combined partition spectra
  float* lastTap;      // [2 count] tap N of each combined filter, row 2i + ear
  float* ahead;        // [blocks * partitions * kFilterFloats] ear spectra of the coming hops, slot s
                       // for the hop (s - newest) mod partitions ahead
  uint8_t* aheadLive;  // [partitions] 1 where a slot of `ahead` received a product
  float* spectra;      // [blocks * count * kSpectrumFloats] this hop's input spectra, block b of the
                       // c-th live channel at (b count + c) kSpectrumFloats
  uint8_t* live;       // [count] 1 where this hop's input is not silent
  float* lateTaps[2];  // [partitions * hop] per ear: the last taps' part of the coming hops, slot s
                       // as in `ahead`
  uint8_t* lateLive;   // [partitions] 1 where a slot of `lateTaps` received a sample
  float* accRe[2];     // [bins] per ear
  float* accIm[2];
  float* overlap[2];  // [hop] per ear: second half of the previous hop's inverse transform
  float* direct[2];   // [hop] per ear: the last taps' part of the current hop
  float* spectrumRe;  // [bins] one input spectrum
  float* spectrumIm;
  float* timeIn;      // [2 hop]; the second half stays zero
  float* timeOut;     // [2 hop]
  FftHandle* fft;     // real transform of 2 hop points
  int32_t count;      // decorrelator channels
  int32_t hop;
  int32_t bins;       // hop + 1
  int32_t blocks;     // ceil(bins / kLanes)
  int32_t partitions;
  int32_t newest;     // slot of the current hop
};

// Builds the combined filters from a decorrelation record and a binaural-conversion record whose
// filters are filled: decorrelator i goes to loudspeaker decorr->target[i] (inside 0 ..
// conv->count - 1). The records must share the hop, with decorr->fftSize a multiple of it and
// conv's transform of 2 hops (with the same scale factors as a new one of that size). The records
// are only read.
void initDecorrBinaural(DecorrBinauralData** out, DecorrData const* decorr, ConvToBinData const* conv);

// One hop: filters in[count][hop] and ADDS the two ear signals onto outLeft[hop], outRight[hop].
// Silent channels cost nothing.
void decorrBinauralAdd(DecorrBinauralData* record, float const* const* in, float* outLeft, float* outRight);

// decorrBinauralAdd in two steps, for an owner that sums the ear spectra with others of the same
// 2 hop-point transform (hop + 1 bins, the record's scale factors) before one inverse per ear:
// decorrBinauralAccumulate ADDS this hop's ear spectra onto the accumulators and keeps the
// time-domain part of the last taps, which decorrBinauralAddDirect then ADDS onto the ear signals.
// The owner's inverse transforms carry the overlap from hop to hop; the record's own overlap is not
// used. Returns false when no input of this or the last partitions - 1 hops reaches this hop's
// spectra (nothing was added to the accumulators).
bool decorrBinauralAccumulate(DecorrBinauralData* record, float const* const* in, float* accLeftRe,
                              float* accLeftIm, float* accRightRe, float* accRightIm);
void decorrBinauralAddDirect(DecorrBinauralData const* record, float* outLeft, float* outRight);

// Null and partial records accepted; returns null.
DecorrBinauralData* freeDecorrBinaural(DecorrBinauralData* record);
