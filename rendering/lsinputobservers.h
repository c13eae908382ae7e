// Observer logic shared by the loudspeaker-input renderers: host values checked before they reach
// the per-input records, and the seeding of the records from a configured input layout.
//
// The controls pass host values on unchecked. These functions refuse a position whose azimuth,
// elevation or distance is NaN, infinite or beyond the float range, ignore a non-finite gain and
// check every input index against the record, so a caller may forward any host call. Angles are
// DEGREES here; the records store RADIANS. Nothing here allocates.
#pragma once

#include <cstdint>

#include "vrprocessor/loudspeaker_config.h"

struct ChannelGainData;
struct SpatialMetaData;

namespace lsinput {

// True when the value is finite and survives narrowing to float.
bool isUsableHostValue(double value);

// Stores input `channel`'s direction (DEGREES) and distance in the record. Returns 1 and stores
// nothing when the record is missing, the index is outside 0 .. count - 1 or any value is not
// usable (isUsableHostValue); 0 once stored.
int setPosition(SpatialMetaData* meta, int channel, double azimuth_deg, double elevation_deg,
                double distance);
// Reads input `channel`'s direction (DEGREES) and distance; leaves the outputs untouched when
// the record is missing or the index is out of range.
void getPosition(const SpatialMetaData* meta, int channel, double& azimuth_deg,
                 double& elevation_deg, double& distance);

// Stores a finite gain (linear); a non-finite gain is ignored. Bad indices and a missing record
// change nothing.
void setGain(ChannelGainData* gains, int channel, double gain);
// The stored user gain, or 0 for a missing record or a bad index.
void getGain(const ChannelGainData* gains, int channel, double& gain);
void setMute(ChannelGainData* gains, int channel, bool mute);
// True exactly when the stored flag is 1; false for a missing record or a bad index.
void getMute(const ChannelGainData* gains, int channel, bool& mute);

// 1 for a positioned source (kind 0), whose distance counts; 0 for every other kind.
uint8_t useDistanceOfKind(vrprocessor::ChannelMetadata kind);
// useDistance[channel] = useDistanceOfKind(kind) for 0 <= channel < count; nothing otherwise or
// for a null table.
void setKind(uint8_t* useDistance, int count, int channel, vrprocessor::ChannelMetadata kind);

// Seeds the records from a configured input layout of one channel per input: each channel's
// direction (distance 1) goes into `meta` and, when `useDistance` is given, its kind through
// useDistanceOfKind. An empty layout, or one whose channel count differs from the record's,
// leaves the defaults in place.
void seedFromLayout(SpatialMetaData* meta, uint8_t* useDistance,
                    const vrprocessor::LoudspeakerConfig& layout);

// The output-control gain a frame is rendered with: 0 while muted or when the gain is not finite
// (the frame is rendered silent), else the gain.
float frameOutputGain(float gain, bool mute);

}  // namespace lsinput
