// Loudspeaker layout helpers shared by the layout configuration and the VBAP set-up.
#pragma once

// Maximum number of real loudspeakers a layout may have.
constexpr int kMaxLoudspeakers = 38;

// Layout check on directions in degrees. Returns 0 when the layout can be panned, else a reason:
// 1 no loudspeaker, 2 more than 38, 3 horizontal ring incomplete (fewer than three at elevation 0,
// a gap over 160 degrees, or a pair wider than +-80 degrees), 4 a loudspeaker 0 .. 20 degrees above
// the horizon, 5 one 0 .. 20 degrees below, 6 two loudspeakers that are not a left-first horizontal
// pair, 7 two loudspeakers closer than about 10 degrees.
int VBAPcheckSetup(float const* azimuths, float const* elevations, int count);

// Default layout for `count` channels, in radians (single precision). Counts without a table
// (including 1) get every direction at 0. A count of 0 or less writes nothing.
void computeDefaultLoudspeakerPositions(float* azimuths, float* elevations, int count);
