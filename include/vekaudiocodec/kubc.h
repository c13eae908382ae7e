// AAC data-stream editor: edits coded AAC-LC frames without decoding audio. It inserts data stream
// elements (ISO/IEC 14496-3 raw_data_block element 4) with given instance tags, copies their
// payloads out by tag, removes them, and converts between raw frames and ADTS framing. Audio
// elements are copied bit for bit.
//
// Formats: 2 raw AAC (one raw_data_block per frame, concatenated), 0 and 1 ADTS (frames are written
// with a 7-byte header without CRC; input frames with a CRC are read and their CRC is dropped).
// Raw input needs sampleRateCode = 16 + sampling_frequency_index (KUBC_GetSampleRate).
//
// Every operation resets the used fields of the input, the output and the items, then edits frame
// after frame while input remains, output space remains and (insert, remove) every item still has
// data or space left. Frames completed before a failure keep their used counts; nothing is written
// past any size.
//
// apiCode: 0 success; argument errors, checked in this order before anything is read:
//   100 inputFormat above 2              116 raw input without sampleRateCode
//   101 outputFormat above 2             102 input or its data null
//   108 input size 0                     104 output or its data null (insert, remove, convert)
//   110 output size 0                    109 insert: no items, or an item's size 0
//   103 insert: an item's data null      111 extract, remove: no items, or an item's size 0
//   105 extract, remove: an item's data null
//   106 a tag above 15 (insert always; extract and remove without allTags; a null tag array too)
//   107 extract, remove without allTags: a tag requested twice
// frame errors (blockStatus): 2 unsupported syntax -> 1000; 5/6 missing or bad ADTS header, 7 data
// cut inside an element -> 112; 9 insert tag already in the frame -> 107; 13 output too small ->
// 114; 14 item too small -> 115; 4 (no memory), 8 (invalid Huffman codeword) and others -> 2.
// A null options record gives 100; a null result record makes the call do nothing.
//
// Calls keep no state; different streams may be edited in parallel. Nothing is allocated, on any
// thread and from the first call on, for frames of up to 256 elements (the element list, 16
// bytes per element, is on the caller's stack); a frame of more elements takes a heap list,
// freed before the call returns. No exception leaves these functions.
#ifndef VEKAUDIOCODEC_KUBC_H_
#define VEKAUDIOCODEC_KUBC_H_

#include <cstdint>

#include "vekaudiocodec/export.h"

struct VEK_API KUBC_Options {
  uint32_t inputFormat;      // 0, 1 ADTS; 2 raw
  uint32_t outputFormat;     // 0, 1 ADTS; 2 raw
  uint32_t sampleRateCode;   // 16 + sampling_frequency_index; required for raw input
  uint32_t maxElementBytes;  // largest chunk per data stream element and frame; 0 means 510
  bool allTags;              // extract, remove: act on every tag (the tag array is filled with 0xFF
                             // first and reports the tags found)
};

struct VEK_API KUBC_Buffer {
  uint8_t* data;
  uint64_t size;  // capacity (outputs, destination items) or content length (inputs, payloads)
  uint64_t used;  // bytes consumed from an input or produced into an output
};

struct VEK_API KUBC_Result {
  int32_t apiCode;
  int32_t blockStatus;  // internal status of the frame that failed, 0 otherwise
};

// Clears every field: ADTS in and out, no sample-rate code, chunks of 510, allTags off.
VEK_API void KUBC_OptionsSetDefaults(KUBC_Options* options) noexcept;
// 16 + sampling_frequency_index of a rate in Hz (96000 -> 16 ... 8000 -> 27); 0 for other rates.
VEK_API uint32_t KUBC_GetSampleRate(int32_t sampleRate_Hz) noexcept;

// Inserts one data stream element per item (items[i] is the payload, tags[i] its tag) into each
// frame, chunk by chunk, until an item is used up.
VEK_API void KUBC_InsertDataStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                                   KUBC_Buffer* items, const uint8_t* tags, uint32_t count,
                                   KUBC_Buffer* output) noexcept;
// Appends the payloads of the data stream elements with tag tags[i] to items[i].
VEK_API void KUBC_GetDataStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                                KUBC_Buffer* items, uint8_t* tags, uint32_t count) noexcept;
// Writes the frames without the data stream elements of the given tags, whose payloads go to the
// items as in KUBC_GetDataStream.
VEK_API void KUBC_RemoveDataStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                                   KUBC_Buffer* items, uint8_t* tags, uint32_t count,
                                   KUBC_Buffer* output) noexcept;
// Re-frames the frames from inputFormat to outputFormat.
VEK_API void KUBC_ConvertStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                                KUBC_Buffer* output) noexcept;

#endif  // VEKAUDIOCODEC_KUBC_H_
