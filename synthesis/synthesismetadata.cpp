/*
 * Guards the renderers against unusable metadata and gains. Static band limits are accepted or
 * refused as a whole, while per-frame records are checked for shape first and then copied with bad
 * values replaced one by one. copyDynamicMetadata relies on checkDynamicMetadata for its bounds,
 * and both return the direction count, with 0 meaning refused.
 */
#include "synthesismetadata.h"

#include <cmath>
#include <cstddef>

#include "agclimiter.h"
#include "logger_registry.h"

using vrprocessor::metadatacontrol::DirectionMetadata;
using vrprocessor::metadatacontrol::DynamicMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

// Expects bands >= 0, as a negative count would wrap to a huge size. Longer lists pass; the extra
// entries are ignored.
bool holds(DirectionMetadata const& d, int bands) {
  std::size_t const n = static_cast<std::size_t>(bands);
  return d.azimuth.size() >= n && d.elevation.size() >= n && d.ratio.size() >= n;
}

float cleanAngle(float v) { return std::isfinite(v) ? v : 0.0f; }

// A direct-to-total ratio outside [0, 1] has no meaning; NaN fails both comparisons and ends at 0.
float cleanRatio(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

void copyDirection(DirectionMetadata const& d, int bands, float* azimuth, float* elevation, float* ratio) {
  for (int b = 0; b < bands; ++b) {
    azimuth[b] = cleanAngle(d.azimuth[b]);
    elevation[b] = cleanAngle(d.elevation[b]);
    ratio[b] = cleanRatio(d.ratio[b]);
  }
}

}  // namespace

bool checkStaticBandLimits(StaticMetadata const& record, int bands, char const* logTag) {
  if (bands < 0 || record.bandHighLimits.size() < static_cast<std::size_t>(bands)) {
    VEKLOGTAG_INFO(logTag, "static metadata: %d band limits for %d bands",
                   static_cast<int>(record.bandHighLimits.size()), bands);
    return false;
  }
  float previous = 0.0f;
  for (int b = 0; b < bands; ++b) {
    float const v = record.bandHighLimits[static_cast<std::size_t>(b)];
    // NaN has to be caught here, because the ordering test below is false for NaN and would let it
    // through.
    if (!std::isfinite(v) || v < 0.0f) {
      VEKLOGTAG_INFO(logTag, "static metadata: band %d limit %g Hz refused (finite, >= 0)", b, v);
      return false;
    }
    // Equal neighbours are allowed: 200, 400, 400 passes, while 200, 400, 300 is refused at band
    // 2. Band 0 never gets in here, since previous starts at 0 and negative limits are already
    // refused, so b - 1 is a real band.
    if (v < previous) {
      VEKLOGTAG_INFO(logTag, "static metadata: band %d limit %g Hz below band %d limit %g Hz", b, v, b - 1,
                     previous);
      return false;
    }
    previous = v;
  }
  return true;
}

int checkDynamicMetadata(DynamicMetadata const* record, int bands) {
  if (!record || bands < 0) return 0;
  int const directions = record->Directions();
  if (directions != 1 && directions != 2) return 0;
  for (int i = 0; i < directions; ++i) {
    DirectionMetadata const* d = record->GetDirectionMetadata(i);
    if (!d || !holds(*d, bands)) return 0;
  }
  return directions;
}

int copyDynamicMetadata(DynamicMetadata const* record, int bands, SpatialMetaData* meta) {
  int const directions = checkDynamicMetadata(record, bands);
  // Every check comes before the first write, so a return of 0 leaves meta untouched.
  if (directions == 0 || !meta || meta->count < bands) return 0;
  copyDirection(*record->GetDirectionMetadata(0), bands, meta->azimuth, meta->elevation, meta->energyRatio);
  // With one direction the second set of arrays keeps its earlier contents, so callers must go by
  // the returned count.
  if (directions == 2) {
    copyDirection(*record->GetDirectionMetadata(1), bands, meta->azimuth2, meta->elevation2, meta->energyRatio2);
  }
  return directions;
}

float finiteOutputGain(float gain) {
  // fmin and fmax return the other operand when one is NaN, so the result stays within the two
  // bounds; negative gains keep their sign.
  return std::fmax(std::fmin(FrameOutputGain(gain, false), kMaxOutputGain), -kMaxOutputGain);
}

void logStaticMetadataSetUpFailure(char const* logTag, char const* what) {
  // A null pointer must not reach the %s conversion.
  if (what) {
    VEKLOGTAG_INFO(logTag, "static metadata: set-up failed: %s", what);
  } else {
    VEKLOGTAG_INFO(logTag, "static metadata: set-up failed");
  }
}
