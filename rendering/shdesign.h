// The virtual-source design of the fourth-order ambisonic loudspeaker decoder: 240 directions that
// cover the sphere nearly evenly, and the pseudo-inverse that decodes a fourth-order signal to them.
//
// The directions lie on the VBAP lookup grid (even whole-degree azimuths from -178 to 178,
// elevations in steps of 5 degrees within +-80), so panning each of them to a layout reads the grid
// exactly. Each lies 10 to 15 degrees from its nearest neighbour and their mean vector is close to
// zero. The table is written by tools/sh_design/sh_design_gen.
//
// The decoding matrix P = Y (Y^T Y)^-1, with Y[j][k] the real SH value (ACN channel k, SN3D, no
// Condon-Shortley phase, as getShEncodingCoeffs) of direction j, is the transpose of the
// Moore-Penrose pseudo-inverse of Y: sum_j P[j][k] Y[j][k'] = delta_kk', so column 0 sums to 1
// and every other column to 0.
#pragma once

// Number of design directions.
constexpr int kShDesignCount = 240;
// SH channels of the fourth order, (4 + 1)^2.
constexpr int kShDesignChannels = 25;

// SH_DESIGN_DIRS[j] = {azimuth, elevation} of direction j in DEGREES (azimuth counter-clockwise
// from the front, elevation up). All values are whole numbers; no two entries are equal.
extern const float SH_DESIGN_DIRS[kShDesignCount][2];

using ShDesignInverseTable = float[kShDesignCount * kShDesignChannels];

// SH_DESIGN_INVERSE_MATRIX()[j * 25 + k] = P[j][k], row j = design direction, column k = SH
// channel. Computed once on first use (thread-safe) in double precision from SH_DESIGN_DIRS, with
// the SH values evaluated exactly (not from the interpolated Legendre table: the design elevations
// fall between its sampling points), and stored as float. Read-only afterwards.
// All zero when the factorisation failed (see shDesignInverseValid).
const ShDesignInverseTable& SH_DESIGN_INVERSE_MATRIX();

// False when the factorisation of SH_DESIGN_DIRS failed, which the committed design never gives;
// SH_DESIGN_INVERSE_MATRIX must not be used then.
bool shDesignInverseValid();

// Fills table[count * 25] with P = Y (Y^T Y)^-1 of the count directions dirs (DEGREES), in double
// precision, as SH_DESIGN_INVERSE_MATRIX is made from SH_DESIGN_DIRS. Returns false, with the table
// unspecified, for missing arguments, fewer than 25 directions or directions that do not determine
// a fourth-order field (a Gram matrix Y^T Y that is not positive definite).
bool computeShDesignInverse(const float (*dirs)[2], int count, float* table);

