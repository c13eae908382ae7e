// Vector base amplitude panning (VBAP) for layouts of 1 to 38 loudspeakers.
//
// The triplet set-up splits the layout into non-overlapping loudspeaker triplets (with virtual
// loudspeakers straight above and below when the layout reaches neither high nor low enough), then
// precomputes, on a grid of 2 degrees in azimuth by 5 degrees in elevation, the serving triplet and
// its gains. Two horizontal loudspeakers use a pair set-up and one loudspeaker is trivial.
// Angles are degrees at every interface (azimuth positive to the left); a direction's unit vector
// is (cos az cos el, sin az cos el, sin el).
//
// Reference: V. Pulkki, "Virtual sound source positioning using vector base amplitude panning",
// J. Audio Eng. Soc. 45(6), 1997; and the triangulation of his published VBAP tools.
//
// All geometry is solved at set-up; VBAPgetAll allocates nothing.
#pragma once

#include "loudspeaker_layout.h"

// Most records a triangulation handles: 38 real loudspeakers plus the two virtual ones.
constexpr int kVbapMaxRecords = 40;

struct CartVec {
  float x, y, z;
};

struct AngVec {
  float azi, ele;  // degrees
  float length;
};

// One loudspeaker (real or virtual) during set-up.
struct LsRecord {
  CartVec coords;
  AngVec angles;
};

struct LsTriplet {
  int ls[3];
  // Inverse of the matrix L whose rows are the three unit vectors, stored by columns:
  // invMatrix[3m .. 3m+2] is column m, so the gain of ls[m] for a direction p is p . column m.
  float invMatrix[9];
  LsTriplet* next;
};

struct VbapData {
  float* gainGrid;  // [azimuthSteps][elevationSteps][2 or 3]
  int* indexGrid;   // same shape: loudspeaker index of each gain
  int twoDimensional;
  int loudspeakerCount;  // real loudspeakers; 1 marks the single-loudspeaker state
  int topMode;           // virtual top: 0 none, 1 gain spread over neighbours, 2 gain dropped
  int bottomMode;
  int topIndex;
  int bottomIndex;
  float* topWeights;  // [loudspeakerCount], mode 1 only
  float* bottomWeights;
  float topElevation;  // lookups clamp elevations to [bottomElevation, topElevation]
  float bottomElevation;
  int azimuthSteps;    // 180
  int elevationSteps;  // 37, or 1 for the pair set-up
};

// Set-up without the same-side rule; mode 1 keeps partial virtual loudspeakers (spread mode).
VbapData* VBAPinit(VbapData** out, float const* azimuths, float const* elevations, int count,
                   int mode);
// Mode 0, same-side rule (microphone selector).
VbapData* VBAPinitMicSelectMode(VbapData** out, float const* azimuths, float const* elevations,
                                int count);
// Mode 2, same-side rule (spherical-harmonic renderer).
VbapData* VBAPinitShLsMode(VbapData** out, float const* azimuths, float const* elevations,
                           int count);
// The common set-up. *out is null when the layout is not supported or an allocation fails.
VbapData* VBAPinitInternal(VbapData** out, float const* azimuths, float const* elevations,
                           int count, int mode, int sameSide);
VbapData* VBAPinitMono(VbapData** out);
// Two horizontal loudspeakers, azimuths[0] on the left, azimuths[1] on the right.
VbapData* VBAPinitStereo(VbapData** out, float const* azimuths);
// Writes loudspeakerCount gains for a direction in degrees. The azimuth is wrapped into
// [-180, 180); a non-finite azimuth or elevation counts as 0.
void VBAPgetAll(VbapData const* data, float* gains, float azimuth, float elevation);
// Null is accepted. Returns null.
VbapData* VBAPfree(VbapData* data);

// Triangulation steps over `count` records (count <= kVbapMaxRecords).
// Returns 0 and the triplet list in *first, or nonzero (too many records, allocation failure).
int choose_ls_triplets(LsRecord const* lss, int count, int sameSide, LsTriplet** first);
// Fills each triplet's inverse matrix; triplets with a singular matrix keep a zero matrix.
void calculate_3x3_matrixes(LsTriplet* first, LsRecord const* lss);
float vol_p_side_lgth(int i, int j, int k, LsRecord const* lss);
int lines_intersect(int i, int j, int k, int l, LsRecord const* lss);
int any_ls_inside_triplet(int a, int b, int c, LsRecord const* lss, int count);
// Appends a triplet; returns 0 on allocation failure.
int add_ldsp_triplet(int i, int j, int k, LsTriplet** first);
void freeLsTriplets(LsTriplet* first);

void angle_to_cart(AngVec from, CartVec* to);
float vec_angle(CartVec a, CartVec b);  // radians, the cosine clamped to -1 .. 1
float vec_length(CartVec v);
float vec_prod(CartVec a, CartVec b);
void cross_prod(CartVec a, CartVec b, CartVec* result);  // normalised to unit length

// Two-dimensional pair search over a horizontal ring (not used by the set-ups above).
// Writes the record indices sorted by ascending azimuth into sorted[count].
void sort_2D_lss(LsRecord const* lss, int* sorted, int count);
// Inverse of the 2 x 2 matrix of two horizontal unit vectors (azimuths in radians); returns 0 and
// a zero matrix when |det| <= 0.001.
int calc_2D_inv_tmatrix(float azi1_rad, float azi2_rad, float inv[4]);
// Adjacent ring pairs closer than 2.9665928 radians with an invertible matrix: writes up to
// `count` pairs (indices into pairs[2 * p], inverse matrices into inv[4 * p]); returns the count.
int choose_ls_tuplets(LsRecord const* lss, int count, int* pairs, float* inv);
