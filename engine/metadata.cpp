// The metadata records of vrprocessor/metadata.h.
#include "vrprocessor/metadata.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "transforms.h"

namespace vrprocessor {
namespace metadatacontrol {

namespace {

// Runs inside the member initialisers, before a vector is sized: converted unchecked, -1 would
// become the largest std::size_t.
std::size_t CheckedCount(int count) {
  if (count < 0) throw std::length_error("negative metadata count");
  return static_cast<std::size_t>(count);
}

// How many values a copy of `count` values may move through a list of `size` entries.
std::size_t CopyCount(int count, std::size_t size) {
  return count > 0 ? std::min(static_cast<std::size_t>(count), size) : 0;
}

// A null source leaves the list as it is. Otherwise the source must hold min(count, list size)
// values; the list is never resized.
void CopyIn(std::vector<float>& list, float const* values, int count) {
  if (values) std::copy_n(values, CopyCount(count, list.size()), list.begin());
}

// Writes no more than the list holds, so the rest of a longer caller buffer keeps its contents.
void CopyOut(std::vector<float> const& list, float* values, int count) {
  if (values) std::copy_n(list.begin(), CopyCount(count, list.size()), values);
}

}  // namespace

// ---- StaticFocusMetadata

StaticFocusMetadata::StaticFocusMetadata(int bands)
    : bandCount(bands), highLimits(CheckedCount(bands), 0.0f), gains(highLimits.size(), 0.0f) {}

// A shorter vector sets only the leading bands and a longer one is cut. With 5 bands, a vector of
// 3 leaves bands 3 and 4 unchanged.
void StaticFocusMetadata::SetFreqBandHighLimits(std::vector<float> const& v) {
  std::copy_n(v.begin(), std::min(v.size(), highLimits.size()), highLimits.begin());
}

// A band outside the list is ignored without a report. The sign is tested first because the cast
// would turn a negative band into a huge index.
void StaticFocusMetadata::SetFreqBandHighLimits(float value, int band) {
  if (band >= 0 && static_cast<std::size_t>(band) < highLimits.size()) highLimits[band] = value;
}

void StaticFocusMetadata::SetGains(float value, int band) {
  if (band >= 0 && static_cast<std::size_t>(band) < gains.size()) gains[band] = value;
}

void StaticFocusMetadata::SetGains(float value) { std::fill(gains.begin(), gains.end(), value); }

// ---- StaticMetadata

StaticMetadata::StaticMetadata(int bands_, int directions_, int mics_)
    : bands(bands_),
      mics(mics_),
      directions(directions_),
      binauralMode(false),
      bandHighLimits(CheckedCount(bands_), 0.0f),
      ambientEq(bandHighLimits.size(), 0.0f),
      directEq(bandHighLimits.size(), 0.0f),
      micAzimuth(CheckedCount(mics_), 0.0f),
      micElevation(micAzimuth.size(), 0.0f),
      micRadius(micAzimuth.size(), 0.0f),
      micPositionIndex(micAzimuth.size(), 0),
      focus(bands_),
      freqBandIndex(0) {
  // No list here is sized by the direction count, so this call is made only for its exception on a
  // negative count.
  CheckedCount(directions_);
}

void StaticMetadata::SetFreqBandHighLimits(float const* limits) { CopyIn(bandHighLimits, limits, bands); }

void StaticMetadata::GetFreqBandHighLimits(float* limits) const { CopyOut(bandHighLimits, limits, bands); }

// The two lists are independent: passing null for one updates the other alone.
void StaticMetadata::SetDirectAndAmbientEq(float const* direct, float const* ambient) {
  CopyIn(directEq, direct, bands);
  CopyIn(ambientEq, ambient, bands);
}

void StaticMetadata::GetDirectAndAmbientEq(float* direct, float* ambient) const {
  CopyOut(directEq, direct, bands);
  CopyOut(ambientEq, ambient, bands);
}

// Each coordinate may be null on its own, which keeps its old values, so one coordinate can be
// changed for all microphones at once.
void StaticMetadata::SetMicPositionsSpherical(float const* azimuth, float const* elevation,
                                              float const* radius) {
  CopyIn(micAzimuth, azimuth, mics);
  CopyIn(micElevation, elevation, mics);
  CopyIn(micRadius, radius, mics);
}

void StaticMetadata::GetMicPositionsSpherical(float* azimuth, float* elevation, float* radius) const {
  CopyOut(micAzimuth, azimuth, mics);
  CopyOut(micElevation, elevation, mics);
  CopyOut(micRadius, radius, mics);
}

// All three arrays are required, unlike in the spherical setter, because every converted position
// needs x, y and z together.
void StaticMetadata::SetMicPositionsCartesian(float const* x, float const* y, float const* z) {
  if (!x || !y || !z) return;
  std::size_t n = CopyCount(mics, micAzimuth.size());
  for (std::size_t i = 0; i < n; ++i) {
    transforms::cartesian2Spherical(micAzimuth[i], micElevation[i], micRadius[i], x[i], y[i], z[i]);
  }
}

void StaticMetadata::GetMicPositionsCartesian(float* x, float* y, float* z) const {
  if (!x || !y || !z) return;
  std::size_t n = CopyCount(mics, micAzimuth.size());
  for (std::size_t i = 0; i < n; ++i) {
    transforms::spherical2Cartesian(x[i], y[i], z[i], micAzimuth[i], micElevation[i], micRadius[i]);
  }
}

// The indices are stored as given, so micPositionIndex takes their length even where it differs
// from the microphone count. The positions derived from them stay within the existing microphone
// lists.
void StaticMetadata::SetMicPositionIndex(std::vector<unsigned char> const& indices) {
  micPositionIndex = indices;
  std::size_t n = CopyCount(mics, micAzimuth.size());
  // The length of the list alone selects the pair table, not the microphone count. With four
  // microphones, two indices place microphones 0 and 1 from the first index and leave 2 and 3
  // where they were.
  if (indices.size() == 2) {
    // One microphone pair from the two-microphone table; the second entry is not read.
    if (n >= 2) {
      transforms::micPosIndexTwoCh2Spherical(micAzimuth[0], micElevation[0], micRadius[0], micAzimuth[1],
                                             micElevation[1], micRadius[1], indices[0]);
    }
    return;
  }
  // Microphones without an index keep their position; surplus indices are stored but place
  // nothing.
  n = std::min(n, indices.size());
  for (std::size_t i = 0; i < n; ++i) {
    transforms::micPosIndexNCh2Spherical(micAzimuth[i], micElevation[i], micRadius[i], indices[i]);
  }
}

// ---- DirectionMetadata

DirectionMetadata::DirectionMetadata(int bands)
    : azimuth(CheckedCount(bands), 0.0f), elevation(azimuth.size(), 0.0f), ratio(azimuth.size(), 0.0f) {}

// The count comes from this record's own lists, so each non-null array must hold one value per
// band.
void DirectionMetadata::SetMetadata(float const* az, float const* el, float const* r) {
  CopyIn(azimuth, az, static_cast<int>(azimuth.size()));
  CopyIn(elevation, el, static_cast<int>(elevation.size()));
  CopyIn(ratio, r, static_cast<int>(ratio.size()));
}

void DirectionMetadata::GetMetadata(float* az, float* el, float* r) const {
  CopyOut(azimuth, az, static_cast<int>(azimuth.size()));
  CopyOut(elevation, el, static_cast<int>(elevation.size()));
  CopyOut(ratio, r, static_cast<int>(ratio.size()));
}

// ---- DynamicFocusMetadata

DynamicFocusMetadata::DynamicFocusMetadata(float az, float el, float width, float height, float g,
                                           FocusMode m)
    : azimuth(az),
      elevation(el),
      sectorWidth(width),
      sectorHeight(height),
      mode(m),
      outputMode(OutputMode::Mono),
      gain(g),
      focusStatus(true) {}

// Delegates for the common fields with Mode1, then replaces the Mono output mode that the other
// constructor sets.
DynamicFocusMetadata::DynamicFocusMetadata(float az, float el, float width, float height, float g,
                                           OutputMode out)
    : DynamicFocusMetadata(az, el, width, height, g, FocusMode::Mode1) {
  outputMode = out;
}

// The two constructors above start with focus on; here it follows p.enable, and any value but On
// starts it off.
DynamicFocusMetadata::DynamicFocusMetadata(FocusParams const& p)
    : azimuth(p.azimuth),
      elevation(p.elevation),
      sectorWidth(p.sectorWidth),
      sectorHeight(p.sectorHeight),
      mode(p.mode),
      outputMode(p.outputMode),
      gain(p.gain),
      focusStatus(p.enable == FocusEnable::On) {}

// focusStatus is left alone, so new parameters do not switch on a focus that is off.
void DynamicFocusMetadata::SetFocusParams(float az, float el, float width, float height, float g, FocusMode m,
                                          OutputMode out) {
  azimuth = az;
  elevation = el;
  sectorWidth = width;
  sectorHeight = height;
  gain = g;
  mode = m;
  outputMode = out;
}

void DynamicFocusMetadata::GetFocusParams(float& az, float& el, float& width, float& height, float& g,
                                          FocusMode& m) const {
  az = azimuth;
  el = elevation;
  width = sectorWidth;
  height = sectorHeight;
  g = gain;
  m = mode;
}

void DynamicFocusMetadata::GetFocusParams(float& az, float& el, float& width, float& height, float& g,
                                          FocusMode& m, OutputMode& out) const {
  GetFocusParams(az, el, width, height, g, m);
  out = outputMode;
}

// ---- DynamicMetadata

DynamicMetadata::DynamicMetadata(int bands_, int directions_)
    : bands(bands_),
      directions(directions_),
      directionData(CheckedCount(directions_), DirectionMetadata(bands_)),
      energyBands(CheckedCount(bands_), 0.0f) {}

// Shares the range check of the const overload. Casting const away is valid because this object is
// itself not const.
DirectionMetadata* DynamicMetadata::GetDirectionMetadata(int i) {
  DynamicMetadata const& self = *this;
  return const_cast<DirectionMetadata*>(self.GetDirectionMetadata(i));
}

// Returns null for an index out of range. The pointer refers into directionData, so it dangles
// once that vector reallocates or the record is destroyed.
DirectionMetadata const* DynamicMetadata::GetDirectionMetadata(int i) const {
  return i >= 0 && static_cast<std::size_t>(i) < directionData.size() ? &directionData[i] : nullptr;
}

// Reads `bands` values and makes the list exactly that long, or empty for a negative count. v must
// not point into energyBands, since assign does not allow a source inside its own vector.
void DynamicMetadata::SetEnergyBands(float const* v) {
  if (v) energyBands.assign(v, v + std::max(bands, 0));
}

}  // namespace metadatacontrol
}  // namespace vrprocessor
