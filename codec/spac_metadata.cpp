// Spatial metadata records and quantisation maps.
#include "spac_metadata.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "allocation_note.h"
#include "bandtables.h"

namespace vraudio {
namespace {

// Single-precision constants of the maps.
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.14159265f;

// add 0.5 and truncate toward zero; v must be finite and within int range.
inline int nearest(float v) { return static_cast<int>(v + 0.5f); }
// add 0.5 to a non-negative, subtract 0.5 from a negative value, truncate toward zero.
inline int away(float v) { return static_cast<int>(v >= 0.0f ? v + 0.5f : v - 0.5f); }
// The double version of away, used where the scaling itself is done in double.
inline int awayD(double v) { return static_cast<int>(v >= 0.0 ? v + 0.5 : v - 0.5); }

// NaN is quantised as 0 is.
inline float orZero(float x) { return std::isnan(x) ? 0.0f : x; }

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Azimuth: t = fmod(x / 2pi, 1) + 1.5; q = nearest(t * steps); (q mod steps) - steps / 2.
// An infinite azimuth makes fmod give NaN, which is quantised as 0 is.
int wrapAzimuth(float x, int steps) {
  // fmod leaves a fraction of a turn between -1 and 1, and adding 1.5 makes it positive, so
  // truncation rounds in one direction. With 512 steps, pi/2 gives t = 1.75, q = 896, 896 mod 512
  // = 384 and the code 128. Both pi and -pi land on -256, so the range is -256 to 255.
  float t = std::fmod(orZero(x) / kTwoPi, 1.0f);
  t = orZero(t) + 1.5f;
  const int q = nearest(t * static_cast<float>(steps));
  return q % steps - steps / 2;
}

// Elevation: +-pi/2 and beyond give the end codes, otherwise nearest((x / (pi/2) + 1) top) - top.
int elevationCode(float x, int top) {
  x = orZero(x);
  // Testing the ends first also keeps infinities away from the integer conversion.
  if (x >= kHalfPi) return top;
  if (x <= -kHalfPi) return -top;
  // The shift by 1 makes the value positive before rounding, so halves round upwards on both sides
  // of zero. With top = 63, pi/4 gives 94.5, then 95 and the code 32, while -pi/4 gives 31.5, then
  // 32 and the code -31.
  return nearest((x / kHalfPi + 1.0f) * static_cast<float>(top)) - top;
}

// Stored code values (floats from a reader) into [lo, hi], NaN as 0, truncated toward zero.
int storedCode(float v, int lo, int hi) {
  if (std::isnan(v)) v = 0.0f;
  // The bounds are compared as floats before the cast, because converting a float outside the
  // range of int is undefined. Within the bounds -3.7 becomes -3.
  if (v < static_cast<float>(lo)) return lo;
  if (v > static_cast<float>(hi)) return hi;
  return clampInt(static_cast<int>(v), lo, hi);
}

}  // namespace

// ---- scalar maps

int paramMapSpacAziF2I(float x) { return wrapAzimuth(x, 512); }
// One code is pi/256, so 128 gives pi/2 and -256 gives -pi; +pi itself does not come back.
float paramMapSpacAziI2F(int q) { return static_cast<float>(clampInt(q, -256, 255)) * kPi / 256.0f; }

int paramMapSpacEleF2I(float x) { return static_cast<int16_t>(elevationCode(x, 63)); }
// The end codes of +-63 return exactly the quarter turn at which elevationCode saturates.
float paramMapSpacEleI2F(int q) { return static_cast<float>(clampInt(q, -63, 63)) / 63.0f * kHalfPi; }

int paramMapSpacRatioF2I(float x) {
  x = orZero(x);
  if (x <= 0.0f) return 0;
  if (x >= 1.0f) return 255;
  // 0.5 gives 127.5, which rounds up to 128 and reads back as about 0.502.
  return nearest(x * 255.0f);
}
// The argument is unsigned, so an upper clamp is enough.
float paramMapSpacRatioI2F(unsigned int q) { return static_cast<float>(std::min(q, 255u)) / 255.0f; }

int paramMapFocusAzimuthF2I(float x) {
  x = orZero(x);
  if (x > 180.0f) return 180;
  if (x < -180.0f) return -180;
  // Steps are whole units and halves move away from zero: -45.5 becomes -46 and 45.5 becomes 46.
  return static_cast<int16_t>(away(x));
}
float paramMapFocusAzimuthI2F(int q) { return static_cast<float>(clampInt(q, -180, 180)); }

int paramMapFocusElevationF2I(float x) {
  x = orZero(x);
  if (x > 90.0f) return 90;
  if (x < -90.0f) return -90;
  return static_cast<int8_t>(away(x));
}
float paramMapFocusElevationI2F(int q) { return static_cast<float>(clampInt(q, -90, 90)); }

int paramMapFocusWidthF2I(float x) {
  x = orZero(x);
  if (x > 180.0f) return 127;
  if (x < 0.0f) return 0;
  // The range 0 to 180 is spread over the 7-bit codes, about 1.42 per step. 90 gives 63.5, rounds
  // to 64 and reads back as about 90.7.
  return nearest(x * 127.0f / 180.0f);
}
float paramMapFocusWidthI2F(int q) { return static_cast<float>(clampInt(q, 0, 127) * 180.0 / 127.0); }

// Height shares the width map in both directions, so a change to the width scale changes both.
int paramMapFocusHeightF2I(float x) { return paramMapFocusWidthF2I(x); }
float paramMapFocusHeightI2F(int q) { return paramMapFocusWidthI2F(q); }

int paramMapFocusGainF2I(float x) {
  x = orZero(x);
  if (x > 2.0f) return 127;
  if (x < -2.0f) return -127;
  // The range of +-2 maps onto +-127 symmetrically: 1 gives 63.5 and so 64, -1 gives -64. The code
  // -128 is not produced, and 64 reads back as about 1.008.
  return static_cast<int8_t>(awayD(static_cast<double>(x) * 63.5));
}
float paramMapFocusGainI2F(int q) { return static_cast<float>(clampInt(q, -127, 127) / 63.5); }

// The same wrap as the band azimuth with eight times the resolution: pi/2 gives 1024, and the
// codes run from -2048 to 2047.
int paramMapObjAziF2I(float x) { return wrapAzimuth(x, 4096); }
float paramMapObjAziI2F(int q) { return static_cast<float>(clampInt(q, -2048, 2047)) * kPi / 2048.0f; }

int paramMapObjEleF2I(float x) { return elevationCode(x, 511); }
float paramMapObjEleI2F(int q) { return static_cast<float>(clampInt(q, -511, 511)) / 511.0f * kHalfPi; }

int paramMapObjDistanceF2I(float x) {
  x = orZero(x);
  // Zero, negative and vanishing distances leave here, before the logarithm sees them.
  if (x < 1e-20f) return 0;
  // nearest((log10 x + 2) 200), clamped to 0..1023 before the conversion (+infinity included).
  const double t = (std::log10(static_cast<double>(x)) + 2.0) * 200.0 + 0.5;
  // The scale has 200 codes per factor of ten: 0.01 is 0, 1 is 400 and 10 is 600. The last code,
  // 1023, stands for about 1303.
  if (t >= 1023.0) return 1023;
  if (t < 0.0) return 0;
  return static_cast<int>(t);
}
// Code 0 reads back as 0.01, so a distance of zero does not survive the round trip.
float paramMapObjDistanceI2F(int q) {
  return static_cast<float>(std::pow(10.0, clampInt(q, 0, 1023) / 200.0 - 2.0));
}

int paramMapObjGainF2I(float x) {
  x = orZero(x);
  // Zero and negative gains take the lowest code, which the inverse turns into about 5.8e-11 and
  // not into exact zero.
  if (x < 1e-20f) return -32768;
  // a = trunc(log10 x 3200 + 32768.5) - 32768; a < -32767 gives -32768 and a > 32765 gives 32765,
  // decided on t before any conversion.
  const double t = std::log10(static_cast<double>(x)) * 3200.0 + 32768.5;
  if (t >= 65534.0) return 32765;
  if (t < 1.0) return -32768;
  // The scale has 3200 codes per factor of ten. A gain of 1 gives t = 32768.5 and code 0, 2 gives
  // 963 and 0.5 gives -963.
  return static_cast<int>(t) - 32768;
}
// Codes above 32765 are clamped to it, matching the upper limit of the forward map.
float paramMapObjGainI2F(int q) {
  return static_cast<float>(std::pow(10.0, clampInt(q, -32768, 32765) / 3200.0));
}

// ---- records

bool createSpacConfigBox(SPACConfigBox** out, const SPACConfigBox* templ, bool raw) {
  if (!out) return false;
  *out = nullptr;
  if (!templ) return false;
  SPACConfigBox* box = new (vrprocessor::noted) SPACConfigBox();
  if (!box) return false;
  // raw decides ownership: a raw box gets no StaticMetadata here and freeSpacConfigBox will not
  // delete one attached later, while a non-raw box owns the object created below.
  box->raw = raw;
  box->hasExtensions = raw;
  box->sizeHint = kSpacBoxSizeHint;
  box->frameLength = templ->frameLength;
  box->directions = templ->directions;
  box->bands = templ->bands;
  box->micGroupCount = templ->micGroupCount;
  // All 256 entries are copied whatever micGroupCount says. The template's extension flags and
  // metadata are not taken over.
  std::copy_n(templ->micsPerGroup, 256, box->micsPerGroup);
  box->micCount = templ->micCount;
  box->subframes = templ->subframes;
  if (!raw) {
    try {
      box->staticMetadata = new mdc::StaticMetadata(box->bands, box->directions, box->micCount);
    } catch (...) {
      // The exception stops here and becomes a plain false, and the half-built box is released
      // first.
      vrprocessor::NoteCurrentException();
      freeSpacConfigBox(box);
      return false;
    }
  }
  *out = box;
  return true;
}

bool createSpacSample(SPACSample** out, int bands, int directions, bool raw) {
  // On a refusal or a later failure *out is left as it was; it is set only once the sample is
  // complete.
  if (!out || bands < 1 || bands > kSpacMaxSampleCount || directions < 1 || directions > kSpacMaxSampleCount) {
    return false;
  }
  SPACSample* s = new (vrprocessor::noted) SPACSample();
  if (!s) return false;
  s->raw = raw;
  s->hasExtensions = raw;
  s->sizeHint = kSpacSampleSizeHint;
  // The counts are stored before any allocation because freeSpacSample uses directions to walk the
  // rows.
  s->directions = directions;
  s->bands = bands;
  bool ok = true;
  if (raw) {
    // The trailing parentheses set all row pointers to null, so a sample whose second row fails
    // can still go through freeSpacSample.
    s->bandCodes = new (vrprocessor::noted) uint32_t*[directions]();
    ok = s->bandCodes != nullptr;
    for (int d = 0; ok && d < directions; ++d) {
      s->bandCodes[d] = new (vrprocessor::noted) uint32_t[bands]();
      ok = s->bandCodes[d] != nullptr;
    }
  } else {
    try {
      s->dynamicMetadata = new mdc::DynamicMetadata(bands, directions);
    } catch (...) {
      vrprocessor::NoteCurrentException();
      ok = false;
    }
  }
  if (!ok) {
    freeSpacSample(s);
    return false;
  }
  *out = s;
  return true;
}

bool createSpacBoxes(SPACSample** sample, SPACConfigBox** box, const SPACConfigBox* templ, bool raw) {
  if (!sample || !box) return false;
  *sample = nullptr;
  *box = nullptr;
  SPACConfigBox* b = nullptr;
  if (!createSpacConfigBox(&b, templ, raw)) return false;
  SPACSample* s = nullptr;
  // The sample is sized from the new box, so codes and configuration agree. If it fails the box is
  // freed too: the caller gets both objects or two null pointers.
  if (!createSpacSample(&s, b->bands, b->directions, raw)) {
    freeSpacConfigBox(b);
    return false;
  }
  *sample = s;
  *box = b;
  return true;
}

// The pointer is dropped without deleting its target, which remains the responsibility of whoever
// owns it.
void initEmptySpacBox(SPACConfigBox* box) {
  if (box) box->staticMetadata = nullptr;
}

void freeSpacConfigBox(SPACConfigBox* box) {
  if (!box) return;
  // The metadata of a raw box is borrowed, so it outlives the box.
  if (!box->raw) delete box->staticMetadata;
  delete box;
}

void freeSpacSample(SPACSample* sample) {
  if (!sample) return;
  // The code rows belong to the sample in either mode; only the DynamicMetadata depends on raw.
  if (sample->bandCodes) {
    for (int d = 0; d < sample->directions; ++d) delete[] sample->bandCodes[d];
    delete[] sample->bandCodes;
  }
  if (!sample->raw) delete sample->dynamicMetadata;
  delete sample;
}

// ---- quantisation

void convertStaticMetadata(SPACConfigBox* box, const mdc::StaticMetadata* md) {
  if (!box || !md) return;
  box->micGroupCount = 1;
  // The group size keeps the low eight bits and micCount sixteen. With 300 microphones they would
  // be 44 and 300, which the version 0 writer refuses as a mismatch.
  box->micsPerGroup[0] = static_cast<uint8_t>(md->mics & 0xFF);
  box->micCount = static_cast<uint16_t>(md->mics);
  // The box borrows md and does not copy it, so md must stay alive as long as the box is used.
  box->staticMetadata = const_cast<mdc::StaticMetadata*>(md);
  if (md->GetFocusStaticMetadata().GetFocusEnable()) {
    box->hasExtensions = true;
    // Bits are added to the flags already in the box, not assigned over them.
    box->extensionFlags |= kSpacFocusExtension;
  }
  if (md->GetBinauralMode()) {
    box->hasExtensions = true;
    box->extensionFlags |= kSpacAudioExtension;
  }
}

void quantizeDynamicMeta(const SPACConfigBox* box, SPACSample* sample, const mdc::DynamicMetadata* md) {
  if (!box || !sample || !md) return;
  // This pointer is borrowed as well; the MASA writer reads its floats through it.
  sample->dynamicMetadata = const_cast<mdc::DynamicMetadata*>(md);
  if (sample->bandCodes) {
    const int directions = std::min(md->Directions(), sample->directions);
    for (int d = 0; d < directions; ++d) {
      const mdc::DirectionMetadata* dir = md->GetDirectionMetadata(d);
      uint32_t* codes = sample->bandCodes[d];
      // A skipped direction keeps the codes it had before, as do bands beyond the shortest list.
      if (!dir || !codes) continue;
      const size_t lists = std::min({dir->azimuth.size(), dir->elevation.size(), dir->ratio.size()});
      const int bands = static_cast<int>(std::min<size_t>(std::min(md->Bands(), sample->bands), lists));
      for (int b = 0; b < bands; ++b) {
        // The top byte is not part of the packed code and is carried over unchanged.
        const uint32_t top = codes[b] & 0xFF000000u;
        codes[b] = top | packBandCode(paramMapSpacAziF2I(dir->azimuth[b]), paramMapSpacEleF2I(dir->elevation[b]),
                                      paramMapSpacRatioF2I(dir->ratio[b]));
      }
    }
  }
  sample->extensionFlags = 0;
  // The sample follows the box even when this frame has no focus. Version 0 then writes a flags
  // word of zero.
  sample->hasExtensions = box->hasExtensions;
  const mdc::DynamicFocusMetadata& focus = md->GetDynamicFocusMetadata();
  // With focus off the old focus codes stay in the sample, and version 1 sends them again while
  // its configuration has focus enabled.
  if ((box->extensionFlags & kSpacFocusExtension) && focus.GetFocusStatus()) {
    sample->extensionFlags |= kSpacFocusExtension;
    float azimuth = 0.0f, elevation = 0.0f, width = 0.0f, height = 0.0f, gain = 0.0f;
    vrprocessor::FocusMode mode = vrprocessor::FocusMode::Mode1;
    focus.GetFocusParams(azimuth, elevation, width, height, gain, mode);
    const int az = paramMapFocusAzimuthF2I(azimuth);
    // Only the nine azimuth bits are replaced; -90 is stored there as 0x1A6.
    sample->focusAzimuth = static_cast<uint16_t>((sample->focusAzimuth & ~0x1FFu) | (static_cast<uint32_t>(az) & 0x1FFu));
    sample->focusElevation = static_cast<int8_t>(paramMapFocusElevationF2I(elevation));
    sample->focusWidth = static_cast<uint8_t>(paramMapFocusWidthF2I(width)) & 0x7F;
    sample->focusHeight = static_cast<uint8_t>(paramMapFocusHeightF2I(height)) & 0x7F;
    sample->focusMode = mode == vrprocessor::FocusMode::Mode1 ? 1 : 0;
    // The engine's gain range 0..5 maps onto 0..2.
    sample->focusGain = static_cast<int8_t>(paramMapFocusGainF2I(gain * 2.0f / 5.0f));
  }
}

// The lists arrive holding code values as floats and are overwritten with angles and ratios in
// place. This must run once per sample read, since a second pass would take the angles for codes.
void dequantizeDynamicMeta(SPACSample* sample) {
  if (!sample || !sample->dynamicMetadata) return;
  mdc::DynamicMetadata* md = sample->dynamicMetadata;
  for (int d = 0; d < md->Directions(); ++d) {
    mdc::DirectionMetadata* dir = md->GetDirectionMetadata(d);
    if (!dir) continue;
    const size_t lists = std::min({dir->azimuth.size(), dir->elevation.size(), dir->ratio.size()});
    // A negative band count becomes 0 before the conversion to size_t, which would otherwise turn
    // it into a huge number.
    const size_t bands = std::min<size_t>(static_cast<size_t>(std::max(md->Bands(), 0)), lists);
    for (size_t b = 0; b < bands; ++b) {
      dir->azimuth[b] = paramMapSpacAziI2F(storedCode(dir->azimuth[b], -256, 255));
      dir->elevation[b] = paramMapSpacEleI2F(storedCode(dir->elevation[b], -63, 63));
      dir->ratio[b] = paramMapSpacRatioI2F(static_cast<unsigned int>(storedCode(dir->ratio[b], 0, 255)));
    }
  }
  if (sample->extensionFlags & kSpacFocusExtension) {
    // Undoes the 2/5 scaling of the forward path: a gain of 2.5 was sent as 64 and comes back as
    // about 2.52.
    const float gain = paramMapFocusGainI2F(sample->focusGain) * 5.0f * 0.5f;
    // The nine stored bits need their sign restored first: 0x1A6 is 422 unsigned and -90 after the
    // extension.
    mdc::DynamicFocusMetadata focus(paramMapFocusAzimuthI2F(signExtend(sample->focusAzimuth, 9)),
                                    paramMapFocusElevationI2F(sample->focusElevation),
                                    paramMapFocusWidthI2F(sample->focusWidth), paramMapFocusHeightI2F(sample->focusHeight),
                                    gain, sample->focusMode ? vrprocessor::FocusMode::Mode1 : vrprocessor::FocusMode::Mode0);
    md->SetDynamicFocusMetadata(focus);
  }
}

void dequantizeStaticMeta(SPACConfigBox* box, unsigned long version) {
  // A version 0 configuration carries its band limits, equaliser values and positions as floats,
  // so nothing needs rebuilding.
  if (!box || !box->staticMetadata || version == 0) return;
  mdc::StaticMetadata* sm = box->staticMetadata;
  // A one-bin spectrum (frame length 0) has no band limits; an unknown row gives none either.
  std::vector<float> limits;
  // A frame length of N means N + 1 spectrum bins, so 512 asks for the limits over 513.
  if (box->frameLength > 0) limits = getFreqBandLimitsHz(sm->GetFreqBandIndex(), box->frameLength + 1);
  const int bands = std::max(sm->bands, 0);
  if (!limits.empty()) {
    const size_t n = std::min({limits.size(), sm->bandHighLimits.size(), static_cast<size_t>(bands)});
    std::copy_n(limits.begin(), n, sm->bandHighLimits.begin());
  }
  const size_t mics = std::min(sm->micPositionIndex.size(), static_cast<size_t>(box->micCount));
  // The indices are cut to micCount and copied into a separate list, so the setter is not handed
  // its own member.
  std::vector<unsigned char> indices(sm->micPositionIndex.begin(), sm->micPositionIndex.begin() + mics);
  sm->SetMicPositionIndex(indices);
  // The focus settings are rebuilt after the band limits because they take them over; the gains
  // start at 1.
  mdc::StaticFocusMetadata focus(bands);
  focus.SetFreqBandHighLimits(sm->bandHighLimits);
  focus.SetGains(1.0f);
  sm->SetFocusStaticMetadata(focus);
  // The version 1 configuration has no equaliser fields, so both lists get the neutral value 1.
  std::fill(sm->directEq.begin(), sm->directEq.end(), 1.0f);
  std::fill(sm->ambientEq.begin(), sm->ambientEq.end(), 1.0f);
}

}  // namespace vraudio
