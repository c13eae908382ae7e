// AAC-LC encoder function interface: the caller's settings record, the configuration record every
// encoder stage reads, the configuration loader with its built-in tuning tables and channel layouts,
// the MPEG-4 sampling-frequency index and the AudioSpecificConfig builder (ISO/IEC 14496-3 subclause
// 1.6.2.1 AudioSpecificConfig, 4.4.1 GASpecificConfig and Table 4.2 program_config_element).
//
// Status results: LoadAACEncoderConfiguration 1 = a tuning row was found, 0 = not (see there);
// SetEncodingChannelLayoutConfig 0 = success, 1 = failure. Nothing here allocates or keeps state.
#pragma once

#include <cstdint>

#include "vekaudiocodec/export.h"

constexpr int kAacMaxChannels = 14;
constexpr int kAacMaxElements = 14;

// Element types of AACEncoderConfig::elementType.
constexpr uint8_t kAacElementSce = 0;
constexpr uint8_t kAacElementCpe = 1;
constexpr uint8_t kAacElementLfe = 3;

// Bits of AACEncoderConfig::tools.
constexpr uint32_t kAacToolTns = 0x1;
constexpr uint32_t kAacToolPns = 0x4;
constexpr uint32_t kAacToolMs = 0x8;
constexpr uint32_t kAacToolIs = 0x10;

// The caller's settings.
struct VEK_API AACEncoderUserConfig {
  uint8_t msSwitch;        // 0 off, 1 on, other: keep the tuning row's choice
  uint8_t isSwitch;        // as msSwitch, intensity stereo
  uint8_t pnsSwitch;       // as msSwitch, noise substitution (cleared again after loading)
  int16_t bitrateKbps;     // total bitrate, kbit/s
  uint32_t sampleRate;     // input sample rate, Hz
  int16_t channels;        // at most 14
  const char* layoutName;  // null or a layout name; the loader may rewrite it ("5.1_iso", "8.0-array")
  uint8_t outputFormat;    // 1 ADTS, other raw data blocks
  int32_t arrayMode;       // 0 by name or count; 1 microphone-array mode
  int32_t reservoirBias;   // copied into the configuration
};

struct VEK_API AACPnsParams {
  uint8_t flag;       // default 1
  int32_t startFreq;  // Hz, default 5000
  float factor1;      // 2.5
  float factor2;      // 3.0
};

struct VEK_API AACStereoParams {
  uint8_t msForce;       // default 0
  float msDecision;      // default 1.0
  float msSideFactor;    // default 1.0
  int32_t msUpperFreq;   // Hz, default 15000
  uint8_t isOutOfPhase;  // default 0
  int32_t isStartFreq;   // Hz, default 8000
};

// The configuration record. Owned by the caller; the encoder keeps a pointer and reads it on every
// frame, so it must stay valid and unchanged from AACEncoderOpen to AACEncoderClose. Start zeroed.
struct VEK_API AACEncoderConfig {
  uint8_t profile;  // ADTS profile (1 = LC); audio object type = profile + 1
  uint8_t outputFormat;
  uint8_t sbrSignalling;
  uint8_t adtsRawBlocks;  // raw data blocks per ADTS frame minus one
  int16_t bitrateKbps;
  float bitsPerSample;  // written at open
  uint8_t vbrMode;
  int16_t frameLength;  // 1024 or 960
  uint8_t inputChannels;
  uint8_t channels;
  uint8_t numElements;  // 0: no layout configured
  uint8_t elementType[kAacMaxElements];
  int32_t inputSampleRate;  // Hz
  int32_t sampleRate;       // Hz, the coding rate (the tuning row's)
  uint32_t tools;           // kAacTool* bits
  uint8_t psyModelType;
  int32_t bandwidth;  // Hz
  AACPnsParams pnsParams;
  AACStereoParams isParams;
  float stereoPreAttenuation;  // dB, 0 = off
  uint8_t windowShapeMode;
  const char* layoutName;
  uint8_t usePce;
  int16_t channelConfiguration;  // -1 none
  uint8_t pceGrouped;
  int16_t numFrontElements, numSideElements, numBackElements, numLfeElements;
  int16_t channelMap[kAacMaxChannels];  // coded position of each interleaved input channel
  const uint8_t* ascExtension;
  uint8_t ascExtensionLength;
  uint8_t ascExtensionInPce;
  int32_t reservoirBias;
};

// Loads `config` from `user`: defaults, layout, tuning row, switches.
// Returns 1 when a tuning row was found, 0 otherwise (see the failure cases below).
//  - more than 14 channels, or a null record: 0, nothing written;
//  - unknown layout, count not matching the layout, no default layout, arrayMode not 0/1: 0 with the
//    defaults written and numElements 0 (such a record must not be opened);
//  - no tuning row: 0; tools, bandwidth, pnsParams and isParams keep their defaults, sampleRate the
//    user's rate; the switches are still applied.
// After loading, TNS and PNS (tools bits 0 and 2) are always off; a caller may set them afterwards.
// The coding rate: sampleRate is replaced by the tuning row's rate and the encoder does NOT resample,
// so the caller must feed PCM at the record's final sampleRate (e.g. 48 kHz stereo at 64 kbit/s codes
// at 32000 Hz; 96 kHz input codes at 48000 Hz while inputSampleRate stays 96000).
VEK_API int LoadAACEncoderConfiguration(AACEncoderConfig* config, AACEncoderUserConfig* user);

// Applies the named layout of user->layoutName. lookupChannels and lookupBitrate are the tuning-lookup
// values, rewritten by the layout (channel count 2 and bitrate / divisor for multichannel layouts).
// Returns 0 on success, 1 when the name is unknown or the channel count does not match (or null args).
// "5.0" is coded as SCE, CPE, CPE under channel configuration 5 (the ISO/IEC 14496-3 order) with
// channelMap 1, 2, 0, 3, 4, so the input order is L, R, C, Ls, Rs. The layouts of a program config
// element list each channel in the front (within 60 degrees of straight ahead), side (to 120) or
// back group of its azimuth, mirrored pairs as channel pairs; front from the centre outwards on the
// horizontal layer, then the upper and lower layers; side front to back; back from the outside to
// the back centre. A standard decoder then puts each channel on the speaker nearest its position
// as far as it names speakers. Input channels (degrees), channelMap; front/side/back elements:
// - "quad" (45, -45, 135, -135): identity; 1/0/1.
// - "7.0" (L, C, R, Ls, Rs, Lb, Rb): 1, 0, 2, 3, 4, 5, 6; 2/1/1.
// - "8.0" (0, -45, -90, -135, 180, 135, 90, 45): 0, 2, 4, 6, 7, 5, 3, 1; 2/1/2.
// - "10.0" (30, -30, 90, -90, 150, -150, then 45, -45, 135, -135 up): 0, 1, 4, 5, 8, 9, 2, 3, 6, 7;
//   2/1/2.
// - "13.0" (30, 0, -30, 90, -90, 150, -150, then 30, 0, -30, 110, -110 up, the top):
//   1, 0, 2, 7, 8, 11, 12, 4, 3, 5, 9, 10, 6; 5/2/1.
// - "14.0" (as 10.0, then 45, -45, 135, -135 down): 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 4, 5, 10, 11;
//   3/1/3.
// "8.0-array" lists its four pairs in front.
VEK_API int SetEncodingChannelLayoutConfig(AACEncoderConfig* config, AACEncoderUserConfig* user,
                                           int16_t* lookupChannels, int16_t* lookupBitrate);

// MPEG-4 sampling-frequency index of a rate in Hz: 96000 -> 0 ... 8000 -> 11, other rates -> 15.
VEK_API int GetSampleRateIndex(int32_t sampleRate);

// Writes the AudioSpecificConfig of `config` into buffer[0 .. size-1] and returns its length in bytes
// (the bits written rounded up). Returns 0 when buffer is null, the configuration does not fit in
// `size` bytes (nothing is then written past size) or config is null.
VEK_API int AACGetMP4ConfigInfo(const AACEncoderConfig* config, uint8_t* buffer, int size);
