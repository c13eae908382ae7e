// Logic shared by the loudspeaker-input renderers: host values checked before they reach the
// per-input records, the seeding of the records from a configured input layout, the common part
// of the two-channel renderers' rules, their observer registration, host-buffer checks and the
// per-frame listener rotation.
//
// The controls pass host values on unchecked. These functions refuse a position whose azimuth,
// elevation or distance is NaN, infinite or beyond the float range, ignore a non-finite gain and
// check every input index against the record, so a caller may forward any host call. Angles are
// DEGREES here; the records store RADIANS. Nothing here allocates but the rule set, which each
// renderer builds once at start-up.
#pragma once

#include <cstdint>
#include <vector>

#include "controlobservers.h"
#include "supportedconfig.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_config.h"

struct ChannelGainData;
struct SpatialMetaData;

namespace lsinput {

// True when the value is finite and survives narrowing to float.
bool isUsableHostValue(double value);

// A host position made ready for a record: azimuth and elevation (DEGREES) reduced modulo 360
// (reduceAngleDegrees, rotation.h) before anything converts them, an elevation beyond +-90 then
// folded to the same direction (elevation into [-90, 90], azimuth turned by 180), then all three
// narrowed to float. False, with the outputs untouched, when any value is not usable
// (isUsableHostValue).
bool usablePosition(double azimuth_deg, double elevation_deg, double distance, float& azimuthOut_deg,
                    float& elevationOut_deg, float& distanceOut);

// Stores input `channel`'s direction (DEGREES, reduced as usablePosition does) and distance in the
// record. Returns 1 and stores nothing when the record is missing, the index is outside
// 0 .. count - 1 or usablePosition refuses the values; 0 once stored.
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

// The part of the rule set every two-channel renderer of positioned inputs shares: any number of
// planar input channels (more than 0) with an empty or one-channel-per-input layout, no capture
// device, 48000 Hz, and two output channels, planar or interleaved; every other list compared by
// equality. The renderer's own frame sizes, inner gain, AGC modes and controls are filled in by
// its source file.
SupportedConfig twoChannelRendererRules();

// Registers `renderer` with whichever of the input and spatial controls exists (either may be
// null), so host gain, mute and position calls reach its records; detachObservers undoes it.
template <class Renderer>
void attachObservers(IInputControlObservable* inputs, ISpatialControlObservable* spatial,
                     Renderer* renderer) {
  if (inputs) inputs->Attach(renderer);
  if (spatial) spatial->Attach(renderer);
}
template <class Renderer>
void detachObservers(IInputControlObservable* inputs, ISpatialControlObservable* spatial,
                     Renderer* renderer) {
  if (inputs) inputs->Detach(renderer);
  if (spatial) spatial->Detach(renderer);
}

// Stores one host pointer per entry of `table`; a null `input` clears them all.
void storeInputPointers(std::vector<float const*>& table, float const* const* input);

// True when the host's output table is set with one pointer per channel (planar) or its single
// interleaved pointer, and each of the `inputCount` input pointers is set.
bool hostBuffersPresent(float* const* outputs, vrprocessor::DataType outputType, int outputChannels,
                        float const* const* inputs, int inputCount);

// Rotates input directions 0 .. count - 1 of `meta` against the listener's head: the yaw, pitch
// and roll (DEGREES) the host set on `listener` made safe with listenerAngleDegrees, or no turn
// without a listener control. `yawOut` receives the yaw in RADIANS (may be null).
void rotateToListener(SpatialMetaData* meta, int count, float* yawOut,
                      vrprocessor::IListenerControl const* listener);

}  // namespace lsinput
