// Spatial metadata records (the configuration box and the per-frame sample) and the scalar
// quantisation maps between engine metadata and the codes of the metadata bitstreams.
//
// Two kinds of records, chosen by `raw` at creation:
//   raw (encoder):   the box borrows the engine's StaticMetadata; the sample holds packed band
//                    codes and borrows the frame's DynamicMetadata.
//   owning (decoder): the box owns a StaticMetadata, the sample a DynamicMetadata, both created
//                    with the stream's counts; readers store codes as float values in the
//                    DynamicMetadata and dequantizeDynamicMeta converts them in place.
//
// Angles: the Spac and Obj maps take and give RADIANS, the Focus maps DEGREES. Every F2I map
// gives an in-range code for any float: values beyond the clamps (and +-infinity) give the clamp
// code, NaN gives the code of 0. The I2F maps clamp their code into range first.
//
// Nothing here allocates except the create functions; quantisation and dequantisation run per
// frame without allocating. Not thread-safe per record.
#pragma once

#include <cstdint>

#include "vrprocessor/metadata.h"

namespace vraudio {

namespace mdc = vrprocessor::metadatacontrol;

// Extension flags of the box and the sample.
constexpr uint16_t kSpacFocusExtension = 0x8000;  // focus data (box: focus band table; sample: focus record)
constexpr uint16_t kSpacAudioExtension = 0x4000;  // box only: binaural (stereo) metadata mode

constexpr uint32_t kSpacBoxSizeHint = 1024;     // bytes; not read anywhere
constexpr uint32_t kSpacSampleSizeHint = 2048;  // bytes: the largest unit the writer facade emits
constexpr int kSpacMaxSampleCount = 32767;      // bands or directions of one sample

struct SPACConfigBox {
  bool raw;                     // true: staticMetadata is borrowed; false: owned
  uint32_t sizeHint;            // 1024
  uint16_t frameLength;         // analysis frame length (samples)
  uint8_t reserved;             // 0 from the encoder
  uint16_t directions;          // directions per band
  uint16_t bands;               // frequency bands
  uint8_t micGroupCount;        // microphone groups (the encoder writes 1)
  uint8_t micsPerGroup[256];    // microphones of each group
  uint16_t micCount;            // all microphones
  uint16_t extensionFlags;      // kSpacFocusExtension | kSpacAudioExtension
  bool hasExtensions;           // version 0 writes the extension block
  uint8_t subframes;            // frames per group of the embedded layout (1 to 4)
  mdc::StaticMetadata* staticMetadata;
};

// Packed band code: bits 0-8 azimuth (9-bit two's complement), bits 9-15 elevation (7-bit two's
// complement), bits 16-23 ratio (unsigned), bits 24-31 zero.
struct SPACSample {
  bool raw;                 // true: bandCodes; false: owns dynamicMetadata
  uint32_t sizeHint;        // kSpacSampleSizeHint
  int32_t directions;       // arrays in bandCodes
  int32_t bands;            // words in each bandCodes array
  uint32_t** bandCodes;     // raw only: [directions][bands] packed codes
  uint16_t focusAzimuth;    // bits 0-8: 9-bit two's complement code; bits 9-15 kept
  int8_t focusElevation;    // code
  uint8_t focusHeight : 7;  // code
  uint8_t focusHeightSpare : 1;
  uint8_t focusWidth : 7;   // code
  uint8_t focusMode : 1;    // 1 when the engine's FocusMode is 1
  int8_t focusGain;         // code
  uint16_t extensionFlags;  // kSpacFocusExtension: this frame carries focus data
  bool hasExtensions;       // version 0 writes the sample's extension block
  mdc::DynamicMetadata* dynamicMetadata;  // raw: borrowed frame metadata; owning: owned
};

// Band-code field helpers.
inline uint32_t packBandCode(int azimuth, int elevation, int ratio) {
  return (static_cast<uint32_t>(azimuth) & 0x1FFu) | ((static_cast<uint32_t>(elevation) & 0x7Fu) << 9) |
         ((static_cast<uint32_t>(ratio) & 0xFFu) << 16);
}
inline int signExtend(uint32_t value, int bits) {
  const uint32_t m = 1u << (bits - 1);
  value &= (1u << bits) - 1u;
  return static_cast<int>(value ^ m) - static_cast<int>(m);
}
inline int bandCodeAzimuth(uint32_t w) { return signExtend(w, 9); }
inline int bandCodeElevation(uint32_t w) { return signExtend(w >> 9, 7); }
inline int bandCodeRatio(uint32_t w) { return static_cast<int>((w >> 16) & 0xFFu); }

// createSpacConfigBox, then createSpacSample with the new box's bands and directions. On failure
// frees what it made and leaves both outputs null. False for null outputs or template.
bool createSpacBoxes(SPACSample** sample, SPACConfigBox** box, const SPACConfigBox* templ, bool raw);
// A zeroed box with sizeHint 1024 and raw/hasExtensions = raw, copying frameLength, directions,
// bands, micGroupCount, micsPerGroup, micCount and subframes from the template. Owning boxes get a
// StaticMetadata(bands, directions, micCount). *out is null on failure.
bool createSpacConfigBox(SPACConfigBox** out, const SPACConfigBox* templ, bool raw);
// bands and directions 1 to 32767, else false with *out untouched. Raw: zeroed code arrays;
// owning: a DynamicMetadata(bands, directions).
bool createSpacSample(SPACSample** out, int bands, int directions, bool raw);
void initEmptySpacBox(SPACConfigBox* box);
// Null-safe.
void freeSpacConfigBox(SPACConfigBox* box);
void freeSpacSample(SPACSample* sample);

// Encoder side, once: one microphone group of md's microphone count (the group entry keeps its
// low 8 bits), borrows md, and sets the focus and audio extension flags from md.
void convertStaticMetadata(SPACConfigBox* box, const mdc::StaticMetadata* md);
// Encoder side, every frame: the band codes of md (over the smaller of md's and the sample's
// counts) and the frame's focus codes when the box announces focus and the frame has it on.
// Any null argument does nothing.
void quantizeDynamicMeta(const SPACConfigBox* box, SPACSample* sample, const mdc::DynamicMetadata* md);
// Decoder side, every frame: the codes in the owned DynamicMetadata become radians and ratios;
// the focus record is rebuilt when the sample's focus flag is set.
void dequantizeDynamicMeta(SPACSample* sample);
// Decoder side, once per configuration. Version 0: nothing. Otherwise band limits from the band
// table row and frameLength + 1 bins (left as they are for frameLength 0 or an unknown row),
// microphone positions from the index list, a focus table of the new limits with gains 1 (focus
// off), and equalisation gains 1.
void dequantizeStaticMeta(SPACConfigBox* box, unsigned long version);

// Scalar maps. Spac/Obj angles in radians, Focus angles in degrees.
int paramMapSpacAziF2I(float azimuth_rad);          // -256..255
float paramMapSpacAziI2F(int code);
int paramMapSpacEleF2I(float elevation_rad);        // -63..63
float paramMapSpacEleI2F(int code);
int paramMapSpacRatioF2I(float ratio);              // 0..255
float paramMapSpacRatioI2F(unsigned int code);
int paramMapFocusAzimuthF2I(float azimuth_deg);     // -180..180
float paramMapFocusAzimuthI2F(int code);
int paramMapFocusElevationF2I(float elevation_deg); // -90..90
float paramMapFocusElevationI2F(int code);
int paramMapFocusWidthF2I(float width_deg);         // 0..127
float paramMapFocusWidthI2F(int code);
int paramMapFocusHeightF2I(float height_deg);       // 0..127
float paramMapFocusHeightI2F(int code);
int paramMapFocusGainF2I(float gain);               // -127..127 for gains -2..2
float paramMapFocusGainI2F(int code);
int paramMapObjAziF2I(float azimuth_rad);           // -2048..2047
float paramMapObjAziI2F(int code);
int paramMapObjEleF2I(float elevation_rad);         // -511..511
float paramMapObjEleI2F(int code);
int paramMapObjDistanceF2I(float distance);         // 0..1023
float paramMapObjDistanceI2F(int code);
int paramMapObjGainF2I(float gain);                 // -32768..32765
float paramMapObjGainI2F(int code);

}  // namespace vraudio
