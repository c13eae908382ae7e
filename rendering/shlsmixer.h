// Fourth-order ambisonic decoding to a loudspeaker layout with one fixed matrix.
//
// The matrix folds two stages: the 25 SH channels are decoded to the 240 virtual sources of the
// design (shdesign.h) with its pseudo-inverse, and each virtual source is panned to the
// loudspeakers with VBAP in its SH-loudspeaker set-up (vbap.h):
//   matrix[i][k] = sum_j G[i][j] P[j][k],
// with G[i][j] the VBAP gain of loudspeaker i for design direction j and P the design's
// pseudo-inverse. A frame then costs L x 25 multiply-adds per sample.
//
// initShLsMixerData allocates; processShLsMixer allocates nothing.
#pragma once

#include <cstdint>

struct ShLsMixerData {
  int32_t numSh;            // SH channels, 25
  int32_t loudspeakers;     // L: loudspeakers of the layout without its LFE channel
  int32_t frameLength;      // N: samples per frame
  float** matrix;           // [L][25] row = loudspeaker, column = SH channel (ACN)
};

// Sets *out to the mixer of the layout azimuths[L], elevations[L] (DEGREES, azimuth
// counter-clockwise from the front, elevation up) and returns it. *out is null, and null is
// returned, for an order other than 4, a frame length or loudspeaker count below 1, missing
// direction lists, a layout VBAP cannot set up, a design whose pseudo-inverse could not be
// factorised (with a log line), or an allocation failure; nothing is left allocated then.
ShLsMixerData* initShLsMixerData(ShLsMixerData** out, int order, int frameLength, int loudspeakerCount,
                                 float const* azimuths, float const* elevations);

// As initShLsMixerData, over another design: count directions dirs[count][2] = {azimuth,
// elevation} (DEGREES) in place of the built-in one, with their pseudo-inverse computed here. Null
// (and a log line) when the directions do not determine a fourth-order field.
ShLsMixerData* initShLsMixerDataForDesign(ShLsMixerData** out, int order, int frameLength, int loudspeakerCount,
                                          float const* azimuths, float const* elevations,
                                          const float (*dirs)[2], int count);

// Decodes one frame: input[25][N] into output[L][N], overwriting the output.
void processShLsMixer(ShLsMixerData const* data, float const* const* input, float* const* output);

// Frees the rows and the record; null accepted. Returns null.
ShLsMixerData* freeShLsMixerData(ShLsMixerData* data);
