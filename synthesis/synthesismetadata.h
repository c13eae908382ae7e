// Synthesis metadata intake: the checks and copies every synthesis processor applies to the
// records of its synthesis-metadata control before it renders from them.
//
// The records come from a decoder (dequantised outside bytes) or from a chain's analysis stage,
// so their counts and values are not trusted. The static check refuses band limits a band layout
// cannot be built from. The dynamic copy moves exactly `bands` values per list with explicit
// counts (never as many as the lists hold) into a SpatialMetaData, and cleans the values on the
// way: a direct-to-total ratio is clamped into [0, 1] (NaN counts as 0) and a non-finite angle
// counts as 0, so nothing downstream indexes a table with NaN.
//
//   if (!checkStaticBandLimits(staticRecord, 32, "Binaural synthesis")) { stay not ready; }
//   int directions = copyDynamicMetadata(control->GetDynamicMetadata(), 32, meta);  // per frame
//   if (directions == 0) { frame not ready; }
//
// Nothing here allocates. Angles are RADIANS, limits Hz.
#pragma once

#include <exception>

#include "allocation_note.h"
#include "spatialmetadata.h"
#include "vrprocessor/metadata.h"

// True when the static record's band list holds at least `bands` limits and the first `bands` of
// them are finite, non-negative and non-decreasing. Otherwise false, after one log line under
// `logTag` naming the band and its value.
bool checkStaticBandLimits(vrprocessor::metadatacontrol::StaticMetadata const& record, int bands,
                           char const* logTag);

// The number of directions (1 or 2) a dynamic record offers for `bands` bands, or 0 when it
// cannot be rendered: a null record, Directions() other than 1 or 2, or a used direction whose
// azimuth, elevation or ratio list holds fewer than `bands` values.
int checkDynamicMetadata(vrprocessor::metadatacontrol::DynamicMetadata const* record, int bands);

// When checkDynamicMetadata(record, bands) is 1 or 2 and meta holds at least `bands` entries:
// copies bands values of direction 0 into meta->azimuth, elevation and energyRatio, and with two
// directions those of direction 1 into azimuth2, elevation2 and energyRatio2, cleaning them as
// described above; returns the direction count. Otherwise returns 0 and writes nothing.
// Entries of the second direction are left as they were for a one-direction record.
int copyDynamicMetadata(vrprocessor::metadatacontrol::DynamicMetadata const* record, int bands,
                        SpatialMetaData* meta);

// The host's output gain as a frame applies it. The output control stores any float: a
// non-finite gain gives 0, a silent frame, so it reaches neither a sample nor the limiter's state;
// a finite one is limited to +-kMaxOutputGain, so that no spectrum or sample it scales overflows.
constexpr float kMaxOutputGain = 1e4f;  // +80 dB
float finiteOutputGain(float gain);

// Logs that a rebuild on new static metadata failed, with the exception's text when there is one.
void logStaticMetadataSetUpFailure(char const* logTag, char const* what);

// Rebuilds a processor's algorithms for new static metadata. It runs inside the metadata
// control's SetStaticMetadata call, where nothing may escape: `release()` first, then `build()`;
// when build returns false or throws, `release()` again (a throw is logged under `logTag`), so the
// processor is left either fully built or not ready.
template <typename Build, typename Release>
void rebuildOnStaticMetadata(char const* logTag, Build&& build, Release&& release) {
  try {
    release();
    if (!build()) release();
  } catch (std::exception const& e) {
    vrprocessor::NoteCurrentException();
    logStaticMetadataSetUpFailure(logTag, e.what());
    release();
  } catch (...) {
    vrprocessor::NoteCurrentException();
    logStaticMetadataSetUpFailure(logTag, nullptr);
    release();
  }
}
