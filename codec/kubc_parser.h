// AAC element parser of the data-stream editor: walks the syntactic elements of one raw data block
// (ISO/IEC 14496-3 subpart 4, AAC-LC syntax, Tables 4.3 to 4.11 and 4.50 to 4.59) and records
// where each element starts and ends, without decoding audio; ADTS header reading and writing
// (Tables 1.A.5 to 1.A.7); the channel configuration of an element list; a growable array; and the
// block writers that insert, remove and extract data stream elements.
//
// Statuses (0 success):
//   2  syntax the parser does not handle (CCE, PCE, main-profile prediction, fill extension 11, 13
//      or 14, band layouts beyond the band tables, a sampling frequency index without tables)
//   4  the element list could not grow (no memory)
//   5  no ADTS sync word          6  bad ADTS header or frame length
//   7  the data end inside an element
//   8  invalid Huffman codeword
//   9  insert: a requested tag is already in the frame
//   10 insert: empty chunk       11 insert: chunk above 510 bytes
//   13 output too small          14 item too small for a payload
// On failure the element list is empty and nothing has been written past any capacity.
//
// Nothing here allocates except the element list, and nothing keeps state between calls.
#ifndef VEKAUDIOCODEC_KUBC_PARSER_H_
#define VEKAUDIOCODEC_KUBC_PARSER_H_

#include <cstdint>

#include "vekaudiocodec/kubc.h"

enum KUBC_element_id : uint8_t {
  KUBC_ID_SCE = 0,
  KUBC_ID_CPE = 1,
  KUBC_ID_CCE = 2,
  KUBC_ID_LFE = 3,
  KUBC_ID_DSE = 4,
  KUBC_ID_PCE = 5,
  KUBC_ID_FIL = 6,
  KUBC_ID_END = 7,
};

// One element of a raw data block.
struct KUBC_element {
  int64_t bits;           // from the element's first bit to the next element's first bit
  uint8_t id;             // KUBC_element_id
  uint16_t payloadBytes;  // DSE: payload byte count
  uint8_t headerBits;     // DSE: 16 or 24, plus the alignment bits when data_byte_align_flag is set
  uint8_t tag;            // DSE: element_instance_tag
};

// Growable array of fixed-size elements (malloc storage; free with count 0 and ShrinkToFit). With
// `borrowed` set, data is the caller's storage of capacity elements: it is never freed, shrinking
// stays in it, growing past it moves the elements to malloc storage and clears the flag, and
// capacity 0 lets go of it.
struct KUBC_array {
  void* data;
  uint64_t elementSize;  // bytes per element
  uint32_t capacity;     // elements
  uint32_t count;        // elements
  bool borrowed = false;
};

// Pointer to a new last element (uninitialised), growing to capacity * 3 / 2 + 1 when full; null on
// allocation failure.
void* KUBC_array_Add(KUBC_array* array) noexcept;
// Appends n elements, growing to exactly count + n when needed; returns the first new element (null
// on failure or when count + n is 0, which frees the storage).
void* KUBC_array_AddMany(KUBC_array* array, uint32_t n) noexcept;
// Removes element i (0, or 1 when out of range).
int KUBC_array_Erase(KUBC_array* array, uint32_t index) noexcept;
// Removes n elements from first on (0, or 1 when the range is out of bounds).
int KUBC_array_EraseMany(KUBC_array* array, uint32_t first, uint32_t n) noexcept;
// Ensures a capacity of n elements (0, or 1 on allocation failure).
int KUBC_array_Reserve(KUBC_array* array, uint32_t n) noexcept;
// Reduces the capacity to the count; frees the storage at count 0 (0, or 1 on failure).
int KUBC_array_ShrinkToFit(KUBC_array* array) noexcept;

// ADTS header fields (adts_fixed_header and adts_variable_header).
struct KUBC_adts_header {
  uint16_t frameLength;       // aac_frame_length, header included
  uint16_t bufferFullness;    // adts_buffer_fullness
  uint8_t id;
  uint8_t layer;
  uint8_t protectionAbsent;
  uint8_t profile;
  uint8_t samplingFrequencyIndex;
  uint8_t privateBit;
  uint8_t channelConfiguration;
  uint8_t originalCopy;
  uint8_t home;
  uint8_t copyrightIdBit;
  uint8_t copyrightIdStart;
  uint8_t numRawDataBlocks;   // number_of_raw_data_blocks_in_frame
};

constexpr uint64_t KUBC_ADTS_NOT_FOUND = UINT64_MAX;

// Offset of the first 12-bit sync word 0xFFF at a byte boundary of range data[0 .. size-1];
// KUBC_ADTS_NOT_FOUND when there is none.
uint64_t KUBC_adts_SeekHeader(const KUBC_Buffer* range) noexcept;
// Reads the 7-byte header at range->data: 0 and used = 7, or 1 when fewer than 7 bytes or no sync
// word there.
int KUBC_adts_ReadHeader(KUBC_Buffer* range, KUBC_adts_header* header) noexcept;
// Writes the 56-bit header at range->data: 0 and used = 7, or 1 when the range holds fewer than 7
// bytes.
int KUBC_adts_WriteHeader(KUBC_Buffer* range, const KUBC_adts_header* header) noexcept;

// Parses one raw data block at range->data (size bytes) with the sampling frequency index (0..11)
// into the element list (elementSize must be sizeof(KUBC_element)). On success used = bytes of the
// block up to and including the END element's byte.
int KUBC_aac_Parse(KUBC_Buffer* range, int samplingFrequencyIndex, KUBC_array* elements) noexcept;
// Finds the first ADTS header in range, reads it and parses the raw data block behind it (behind
// the CRC word when protection_absent is 0). Frames that announce more than one raw data block,
// or whose frame length is below the header's length, give 6; a frame length beyond the data
// gives 7. On success used = offset of the header + aac_frame_length.
int KUBC_aac_ParseADTSFrame(KUBC_Buffer* range, KUBC_adts_header* header,
                            KUBC_array* elements) noexcept;
// Bytes of the parsed block: the sum of the element lengths over 8.
uint64_t KUBC_aac_BlockBytes(const KUBC_array* elements) noexcept;
// Channel configuration 0..7 of an element list.
int KUBC_aac_GetChannelConfiguration(const KUBC_array* elements) noexcept;

// Block writers. `frame` is the raw data block that `elements` was parsed from; `output` receives
// the new block at output->data (used = its bytes).
//
// Insert: one data stream element per item, carrying its next chunk of min(size - used,
// maxElementBytes or 510) bytes, behind the frame's elements; each item's used grows by its chunk.
int KUBC_aac_WriteBlockAddData(const KUBC_Buffer* frame, const KUBC_array* elements,
                               KUBC_Buffer* items, const uint8_t* tags, uint32_t count,
                               uint32_t maxElementBytes, KUBC_Buffer* output) noexcept;
// Remove: data stream elements whose tag matches an entry (exact, else the first 0xFF entry, which
// then takes the tag) are left out and their payloads appended to that item; the others are kept
// with a rewritten header. The frame either completes or changes no item.
int KUBC_aac_WriteBlockRemoveData(const KUBC_Buffer* frame, const KUBC_array* elements,
                                  KUBC_Buffer* items, uint8_t* tags, uint32_t count,
                                  KUBC_Buffer* output) noexcept;
// Extract: the payloads of matching data stream elements are appended to their items.
int KUBC_aac_WriteData(const KUBC_Buffer* frame, const KUBC_array* elements, KUBC_Buffer* items,
                       uint8_t* tags, uint32_t count) noexcept;

#endif  // VEKAUDIOCODEC_KUBC_PARSER_H_
