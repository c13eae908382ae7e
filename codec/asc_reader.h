// AudioSpecificConfig reader: parses an MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3 subpart 1
// Table 1.15, with GASpecificConfig and program_config_element of subpart 4, Tables 4.1 and 4.2)
// of an AAC-LC stream, plain or behind explicit SBR signalling, into a flat record. Behind the
// configuration it picks up the backward-compatible SBR extension (sync extension type 0x2B7) and
// a block of trailing extension bytes: an 8-bit count and that many bytes.
#ifndef VEKAUDIOCODEC_ASC_READER_H_
#define VEKAUDIOCODEC_ASC_READER_H_

#include <cstdint>

namespace vekaudiocodec {

// One element list of a program_config_element.
struct MP4ElementList {
  int16_t count;
  int16_t flags[16];  // is_cpe (front, side, back), cc_element_is_ind_sw (coupling), else 0
  int16_t tags[16];   // element tag_select
};

// The result record; callers zero it before the call.
struct MP4AudioConfig {
  int16_t elementInstanceTag;            // program_config_element's tag (0 without one)
  int16_t elementObjectType;             // its object_type; without one audioObjectType - 1
  int16_t elementSamplingFrequencyIndex;  // its index; without one the configuration's (mapped)
  MP4ElementList front;
  MP4ElementList side;
  MP4ElementList back;
  MP4ElementList lfe;
  MP4ElementList assocData;
  MP4ElementList coupling;
  int16_t monoMixdownPresent;
  int16_t monoMixdownElementNumber;
  int16_t reserved0;
  int16_t stereoMixdownPresent;
  int16_t stereoMixdownElementNumber;
  int16_t reserved1;
  int16_t matrixMixdownIdxPresent;
  int16_t matrixMixdownIdx;
  int16_t pseudoSurroundEnable;
  int16_t extensionByteCount;            // PCE comment bytes or trailing extension bytes
  uint8_t extensionBytes[256];           // those bytes, then a zero byte
  int32_t objectType;                    // audioObjectType - 1 (1 for AAC-LC)
  uint8_t samplingFrequencyIndex;        // mapped from the explicit rate when that is given
  int32_t samplingFrequency;             // Hz
  uint8_t channelConfiguration;
  int32_t frameLengthFlag;
  int32_t dependsOnCoreCoder;
  int16_t coreCoderDelay;
  uint8_t layerNumber;                   // object types 6 and 20 only (never AAC-LC)
  uint8_t numberOfSubframes;             // object type 22 only
  int16_t layerLength;                   // object type 22 only
  int32_t sectionDataResilienceFlag;     // error-resilient object types only
  int32_t scalefactorDataResilienceFlag;
  int32_t spectralDataResilienceFlag;
  int32_t extensionObjectType;           // extensionAudioObjectType - 1 (4 for SBR), 0 when none
  int16_t syncExtensionType;             // the 11 bits read after the configuration
  int32_t extensionSamplingFrequency;    // Hz
  uint8_t extensionSamplingFrequencyIndex;
  uint8_t sbrPresent;                    // sbrPresentFlag, or 1 for explicit SBR signalling
  int16_t channelCount;                  // of the channel configuration or the PCE
};

// Returns 1 when data[0 .. size-1] is a complete AAC-LC configuration (audioObjectType 2, directly
// or behind explicit SBR), 0 otherwise: another object type, size 0, a field that needs bits past
// the end, or a trailing extension count larger than the bytes left. Fields read before a failure
// may be set. Never reads outside the buffer; keeps no state.
int ReadMP4AudioConfig(const unsigned char* data, unsigned long size, MP4AudioConfig* result) noexcept;

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_ASC_READER_H_
