// Camera-to-stereo downmix: per band, one microphone spectrum as the left channel and one as the
// right, chosen from the array geometry and the current source orientation.
//
// The left microphone is the one that points most to the left (+y) after the array is rotated by
// the orientation, the right one the microphone pointing most away from it. Each band is scaled
// so that the pair carries the band energy of an average microphone pair. When a rotation makes
// another microphone more than 0.1 (in rotated y) further left than the current one, the pair
// changes over one band per frame, band 0 first; the gains of switched and unswitched bands follow
// a cross-faded energy target, and the orientation is not re-examined until the change is done.
//
// The band energies come from the SpatialMetaData that directionAnalysis has just written
// (channelEnergy per microphone and the total energy). Allocates nothing per frame.
#pragma once

#include "../engine/buffers.h"
#include "spacdata.h"
#include "spatialmetadata.h"

struct VekToStereoData {
  int micCount;
  int left, right;          // current pair
  int nextLeft, nextRight;  // pair being changed to (the current pair when no change is under way)
  int bandCount;            // also the length of a changeover in frames
  int* bandLow;             // [bandCount] first bin of each band (0 for band 0)
  int* bandHigh;            // [bandCount] last bin of each band
  bool changing;
  int changeFrame;               // frames of the current changeover done so far
  SpatialMetaData* micGeometry;  // owned: one direction per microphone, rotated per frame
};

// *out is null when the arguments are unusable (micCount outside 1 .. 8 or above f's, bandCount
// outside 1 .. f's band count, a pair index outside the microphones) or an allocation fails.
VekToStereoData* initVekToStereoData(VekToStereoData** out, FixedSpacData const* f, int bandCount, int micCount,
                                     int left, int right);
// Null accepted. Returns null.
VekToStereoData* freeVekToStereoData(VekToStereoData* d);
// Writes out[0] (left) and out[1] (right) over every band's bins from the microphone spectra.
// Angles in degrees. m must have at least bandCount entries (otherwise nothing is written).
void processVekToStereo(VekToStereoData* d, SpatialMetaData const* m, DSPSplitComplex const* micSpectra,
                        DSPSplitComplex* out, double yaw, double pitch, double roll);
