// AAC raw data block element parser, ADTS header and growable array of the data-stream editor.
//
// References: ISO/IEC 14496-3 subpart 4, raw_data_block (Table 4.3), single_channel_element (4.4),
// channel_pair_element (4.5), data_stream_element (4.10), fill_element (4.11), ics_info (4.6),
// individual_channel_stream (4.50), section_data (4.52), scale_factor_data (4.53), tns_data
// (4.54), pulse_data (4.55), gain_control_data (4.56), spectral_data (4.57); ADTS: subpart 1,
// Tables 1.A.5 to 1.A.7. Every field is read only to move past it.
#include "kubc_parser.h"

#include <cstdlib>
#include <cstring>

#include "aac_tables.h"
#include "kubc_bitstream.h"
#include "kubc_huffman.h"

// ---------------------------------------------------------------------------------------------
// Growable array

namespace {

// Sets the capacity to exactly the given number of elements, keeping the contents, and returns 1
// with the array unchanged if that fails. Capacities above 32 bits, a zero element size and byte
// counts that would overflow size_t are turned down first, so the products below cannot wrap.
// Nothing compares capacity with count, so callers must not ask for less than count.
int resize(KUBC_array* a, uint64_t capacity) noexcept {
  if (capacity > UINT32_MAX || a->elementSize == 0 || capacity > SIZE_MAX / a->elementSize) return 1;
  // Borrowed storage is not from malloc, so it must reach neither free nor realloc. Shrinking only
  // lowers the recorded capacity, and capacity 0 drops the pointer and the flag, so the next
  // growth starts from null with malloc storage.
  if (a->borrowed && capacity <= a->capacity) {
    if (capacity == 0) {
      a->data = nullptr;
      a->borrowed = false;
    }
    a->capacity = static_cast<uint32_t>(capacity);
    return 0;
  }
  if (a->borrowed) {
    void* moved = std::malloc(static_cast<size_t>(capacity * a->elementSize));
    if (moved == nullptr) return 1;
    // Only the elements in use are copied, and this must come before data is overwritten. The
    // caller's block stays as it was and still belongs to the caller.
    std::memcpy(moved, a->data, static_cast<size_t>(a->count * a->elementSize));
    a->data = moved;
    a->capacity = static_cast<uint32_t>(capacity);
    a->borrowed = false;
    return 0;
  }
  // Handled apart because realloc with size 0 does not behave the same on every platform.
  if (capacity == 0) {
    std::free(a->data);
    a->data = nullptr;
    a->capacity = 0;
    return 0;
  }
  void* grown = std::realloc(a->data, static_cast<size_t>(capacity * a->elementSize));
  // A failed realloc leaves the old block valid, so data is replaced only after this test and the
  // array stays usable.
  if (grown == nullptr) return 1;
  a->data = grown;
  a->capacity = static_cast<uint32_t>(capacity);
  return 0;
}

uint8_t* at(KUBC_array* a, uint64_t i) noexcept {
  return static_cast<uint8_t*>(a->data) + i * a->elementSize;
}

}  // namespace

void* KUBC_array_Add(KUBC_array* array) noexcept {
  if (array == nullptr) return nullptr;
  // The capacity runs 0, 1, 2, 4, 7, 11 and so on; the + 1 is what gets it moving from 0 and 1.
  // The sum is done in 64 bits so that resize can refuse a result beyond uint32_t. Growth may move
  // the storage, so element pointers obtained earlier become stale.
  if (array->count == array->capacity &&
      resize(array, static_cast<uint64_t>(array->capacity) * 3u / 2u + 1u) != 0) {
    return nullptr;
  }
  return at(array, array->count++);
}

void* KUBC_array_AddMany(KUBC_array* array, uint32_t n) noexcept {
  if (array == nullptr) return nullptr;
  const uint64_t total = static_cast<uint64_t>(array->count) + n;
  if (total == 0) {
    resize(array, 0);
    return nullptr;
  }
  // Growth here is exact, without the spare room KUBC_array_Add leaves, so repeated small calls
  // reallocate each time.
  if (total > array->capacity && resize(array, total) != 0) return nullptr;
  void* first = at(array, array->count);
  array->count = static_cast<uint32_t>(total);
  return first;
}

int KUBC_array_EraseMany(KUBC_array* array, uint32_t first, uint32_t n) noexcept {
  // Comparing n with count - first, instead of first + n with count, avoids 32-bit wrap-around.
  // The first test must come first, as it keeps that subtraction from going below zero.
  if (array == nullptr || first > array->count || n > array->count - first) return 1;
  const uint64_t tail = array->count - first - n;
  if (n > 0 && tail > 0) {
    // With 10 elements, first = 3 and n = 2, the tail of 5 elements moves from index 5 to index 3
    // and count becomes 8. The ranges can overlap, hence memmove. Capacity does not change.
    std::memmove(at(array, first), at(array, first + n), static_cast<size_t>(tail * array->elementSize));
  }
  array->count -= n;
  return 0;
}

int KUBC_array_Erase(KUBC_array* array, uint32_t index) noexcept {
  if (array == nullptr || index >= array->count) return 1;
  return KUBC_array_EraseMany(array, index, 1);
}

int KUBC_array_Reserve(KUBC_array* array, uint32_t n) noexcept {
  if (array == nullptr) return 1;
  return n <= array->capacity ? 0 : resize(array, n);
}

int KUBC_array_ShrinkToFit(KUBC_array* array) noexcept {
  if (array == nullptr) return 1;
  return array->count == array->capacity ? 0 : resize(array, array->count);
}

// ---------------------------------------------------------------------------------------------
// ADTS header

uint64_t KUBC_adts_SeekHeader(const KUBC_Buffer* range) noexcept {
  if (range == nullptr || range->data == nullptr || range->size < 2) return KUBC_ADTS_NOT_FOUND;
  for (uint64_t i = 0; i + 1 < range->size; ++i) {
    // The second byte is masked because only its upper four bits belong to the sync word; the
    // lower four hold id, layer and protection_absent, so both FF F1 and FF F9 match. Nothing else
    // is checked, so the same pattern inside other data also counts as a hit.
    if (range->data[i] == 0xFF && (range->data[i + 1] & 0xF0) == 0xF0) return i;
  }
  return KUBC_ADTS_NOT_FOUND;
}

// The field widths add up to 56 bits, exactly the 7 bytes given to the reader, and the reads must
// stay in this order. Only the sync word is verified: the other values are stored as found, and
// judging them is left to the caller. If the sync word is wrong, header is not touched.
int KUBC_adts_ReadHeader(KUBC_Buffer* range, KUBC_adts_header* header) noexcept {
  if (range == nullptr || header == nullptr || range->data == nullptr || range->size < 7) return 1;
  KUBC_bitreader r;
  KUBC_bitstream_InitReader(&r, range->data, 7);
  if (KUBC_bitstream_Read(&r, 12) != 0xFFF) return 1;
  header->id = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 1));
  header->layer = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 2));
  header->protectionAbsent = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 1));
  header->profile = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 2));
  header->samplingFrequencyIndex = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 4));
  header->privateBit = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 1));
  header->channelConfiguration = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 3));
  header->originalCopy = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 1));
  header->home = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 1));
  header->copyrightIdBit = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 1));
  header->copyrightIdStart = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 1));
  header->frameLength = static_cast<uint16_t>(KUBC_bitstream_Read(&r, 13));
  header->bufferFullness = static_cast<uint16_t>(KUBC_bitstream_Read(&r, 11));
  header->numRawDataBlocks = static_cast<uint8_t>(KUBC_bitstream_Read(&r, 2));
  range->used = 7;
  return 0;
}

// Mirrors KUBC_adts_ReadHeader field by field, so a change of width or order has to be made in
// both. It writes no CRC word, even when protectionAbsent is 0. frameLength gets 13 bits, so the
// largest length that fits is 8191.
int KUBC_adts_WriteHeader(KUBC_Buffer* range, const KUBC_adts_header* header) noexcept {
  if (range == nullptr || header == nullptr || range->data == nullptr || range->size < 7) return 1;
  KUBC_bitwriter w;
  KUBC_bitstream_InitWriter(&w, range->data, 7);
  KUBC_bitstream_Write(&w, 12, 0xFFF);
  KUBC_bitstream_Write(&w, 1, header->id);
  KUBC_bitstream_Write(&w, 2, header->layer);
  KUBC_bitstream_Write(&w, 1, header->protectionAbsent);
  KUBC_bitstream_Write(&w, 2, header->profile);
  KUBC_bitstream_Write(&w, 4, header->samplingFrequencyIndex);
  KUBC_bitstream_Write(&w, 1, header->privateBit);
  KUBC_bitstream_Write(&w, 3, header->channelConfiguration);
  KUBC_bitstream_Write(&w, 1, header->originalCopy);
  KUBC_bitstream_Write(&w, 1, header->home);
  KUBC_bitstream_Write(&w, 1, header->copyrightIdBit);
  KUBC_bitstream_Write(&w, 1, header->copyrightIdStart);
  KUBC_bitstream_Write(&w, 13, header->frameLength);
  KUBC_bitstream_Write(&w, 11, header->bufferFullness);
  KUBC_bitstream_Write(&w, 2, header->numRawDataBlocks);
  range->used = 7;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Raw data block parser

namespace {

constexpr unsigned kEightShortSequence = 2;
// These statuses are returned to callers unchanged, so they have to match the list in
// kubc_parser.h.
constexpr int kStatusRefused = 2;
constexpr int kStatusNoMemory = 4;
constexpr int kStatusOverrun = 7;
constexpr int kStatusHuffman = 8;
constexpr unsigned kMaxGroupedLayout = 776;

// State of one KUBC_aac_Parse call, handed by reference through all parse functions. The reader's
// context points at status inside this same object, so a copied Parser would still report overruns
// to the original.
struct Parser {
  KUBC_bitreader r;
  const uint8_t* base;
  int status;  // sticky; the overrun handler sets 7
  int sfIndex;
};

void onOverrun(void* context) noexcept {
  int* status = static_cast<int*>(context);
  // Keeps the first error, so a later overrun does not replace it. Since the status sticks, parse
  // functions can make several reads in a row and test it once afterwards.
  if (*status == 0) *status = kStatusOverrun;
}

// Bits consumed since the start of the block: 3 whole bytes and a bit offset of 5 give 29.
// KUBC_aac_Parse subtracts two such positions to get an element's length.
uint64_t bitPosition(const Parser& p) noexcept {
  return static_cast<uint64_t>(p.r.cur - p.base) * 8u + p.r.bitOffset;
}

uint32_t get(Parser& p, unsigned n) noexcept { return KUBC_bitstream_Read(&p.r, n); }

// Window layout of one channel stream (ics_info).
struct IcsInfo {
  unsigned windowSequence;
  unsigned maxSfb;
  unsigned numWindows;
  unsigned numGroups;
  // Windows per group; only the first numGroups entries are set, and they add up to numWindows.
  unsigned groupLength[8];
  const uint16_t* swbOffset;  // numSwb + 1 offsets of one window
  unsigned numSwb;
};

// The Huffman decoder never asks the reader for more bits than are left, so running out of data
// there shows up in its return value and not through onOverrun. This maps it to the same status 7.
int huffmanStatus(int decodeStatus) noexcept {
  return decodeStatus == KUBC_HUFFMAN_TRUNCATED ? kStatusOverrun : kStatusHuffman;
}

int parseIcsInfo(Parser& p, IcsInfo& info) noexcept {
  get(p, 1);  // ics_reserved_bit
  info.windowSequence = get(p, 2);
  get(p, 1);  // window_shape
  info.numGroups = 1;
  info.groupLength[0] = 1;
  if (info.windowSequence == kEightShortSequence) {
    info.maxSfb = get(p, 4);
    const uint32_t grouping = get(p, 7);
    info.numWindows = 8;
    // Each bit, from the highest down, tells whether windows 1 to 7 join the group of the window
    // before. For 1100101 the groups come out as 3, 1, 2 and 2 windows, 8 in total.
    for (int bit = 6; bit >= 0; --bit) {
      if ((grouping >> bit) & 1u) {
        ++info.groupLength[info.numGroups - 1];
      } else {
        info.groupLength[info.numGroups++] = 1;
      }
    }
  } else {
    info.maxSfb = get(p, 6);
    info.numWindows = 1;
    if (get(p, 1) != 0) return kStatusRefused;  // predictor_data_present: main-profile prediction
  }
  if (p.status != 0) return p.status;
  // The index is checked only here, before it selects a band table, so a block without channel
  // elements parses with any index.
  if (p.sfIndex < 0 || p.sfIndex >= kAacNumSfIndices) return kStatusRefused;
  if (info.windowSequence == kEightShortSequence) {
    info.swbOffset = aac_swb_offset_128[p.sfIndex];
    info.numSwb = aac_num_swb_128[p.sfIndex];
  } else {
    info.swbOffset = aac_swb_offset_1024[p.sfIndex];
    info.numSwb = aac_num_swb_1024[p.sfIndex];
  }
  // max_sfb must not exceed the bands of the table, because the spectral loop reads swbOffset[b +
  // 1] and the section loop fills one bandBook entry per band.
  if (info.swbOffset == nullptr || info.maxSfb > info.numSwb) return kStatusRefused;
  // Eight groups with a max_sfb of 15 give 8 * 16 * 6 + 8 = 776, which still passes.
  if (info.numGroups * (info.maxSfb + 1) * 6 + info.numGroups > kMaxGroupedLayout) return kStatusRefused;
  return 0;
}

// tns_data: filter count, resolution, length, order, direction, compression and coefficients.
void skipTnsData(Parser& p, const IcsInfo& info) noexcept {
  const bool isShort = info.windowSequence == kEightShortSequence;
  for (unsigned w = 0; w < info.numWindows && p.status == 0; ++w) {
    const unsigned filters = get(p, isShort ? 1 : 2);
    if (filters == 0) continue;
    // The resolution bit is sent once per window, and only if the window has filters; it selects 3
    // or 4 bits per coefficient.
    const unsigned coefBits = get(p, 1) + 3;
    for (unsigned f = 0; f < filters; ++f) {
      get(p, isShort ? 4 : 6);  // length
      const unsigned order = get(p, isShort ? 3 : 5);
      if (order == 0) continue;
      get(p, 1);  // direction
      const unsigned compress = get(p, 1);
      // Compression drops one bit from each coefficient: order 12 at 4 bits with compress set
      // skips 12 * 3 = 36 bits.
      KUBC_bitstream_Skip(&p.r, static_cast<uint64_t>(order) * (coefBits - compress));
    }
  }
}

// gain_control_data: per band the gain adjustments of each window of the window sequence.
void skipGainControlData(Parser& p, const IcsInfo& info) noexcept {
  const unsigned maxBand = get(p, 2);
  unsigned windows = 1;
  unsigned locBitsFirst = 5;
  unsigned locBitsOther = 5;
  switch (info.windowSequence) {
    case 0: windows = 1; locBitsFirst = 5; break;                      // ONLY_LONG
    case 1: windows = 2; locBitsFirst = 4; locBitsOther = 2; break;    // LONG_START
    case 2: windows = 8; locBitsFirst = 2; locBitsOther = 2; break;    // EIGHT_SHORT
    default: windows = 2; locBitsFirst = 4; locBitsOther = 5; break;   // LONG_STOP
  }
  for (unsigned band = 1; band <= maxBand && p.status == 0; ++band) {
    for (unsigned w = 0; w < windows; ++w) {
      const unsigned adjustments = get(p, 3);
      // Each adjustment is a 4-bit level plus a location whose width depends on the window. Two
      // adjustments in the first window of LONG_START take 2 * (4 + 4) = 16 bits, in the second 2
      // * (4 + 2) = 12.
      KUBC_bitstream_Skip(&p.r, adjustments * (4u + (w == 0 ? locBitsFirst : locBitsOther)));
    }
  }
}

// Skips the spectral codewords of one band: sign bits of unsigned books and the escapes of book 11.
int skipSpectralBand(Parser& p, unsigned book, unsigned lines) noexcept {
  const AacSpectrumBook& cb = aac_spectrum_book[book];
  const KUBC_huffman_decoder* decoder = KUBC_huffman_SpectrumDecoder(static_cast<int>(book));
  const unsigned dim = static_cast<unsigned>(cb.dimension);
  // One codeword covers dim lines, so 12 lines need 3 codewords in a book of dimension 4 and 6 in
  // one of dimension 2.
  for (unsigned k = 0; k < lines; k += dim) {
    uint32_t symbol = 0;
    const int hs = KUBC_huffman_Decode(decoder, &p.r, &symbol);
    if (hs != KUBC_HUFFMAN_OK) return huffmanStatus(hs);
    // Guards the lookup in cb.values, which holds dim values per symbol.
    if (symbol >= static_cast<uint32_t>(cb.entries)) return kStatusHuffman;
    const int8_t* values = cb.values + symbol * dim;
    if (!cb.isSigned) {
      unsigned nonZero = 0;
      // Unsigned books code magnitudes only, and a sign bit follows for each non-zero value. The
      // symbol therefore has to be decoded, although the values themselves are not kept. All sign
      // bits precede the escapes, so they are skipped first.
      for (unsigned i = 0; i < dim; ++i) nonZero += values[i] != 0;
      KUBC_bitstream_Skip(&p.r, nonZero);
    }
    if (cb.escape) {
      for (unsigned i = 0; i < dim; ++i) {
        if (values[i] != 16 && values[i] != -16) continue;
        unsigned prefix = 0;  // escape_prefix: ones up to a zero, then prefix + 4 bits
        while (get(p, 1) != 0) {
          // Up to 8 ones are accepted. The limit also ends the loop when the data run out, and in
          // that case the overrun is reported rather than a bad codeword.
          if (++prefix > 8) return p.status != 0 ? p.status : kStatusHuffman;
        }
        // A prefix of 2 ones and its closing zero is followed by 6 more bits, 9 bits for the whole
        // escape.
        KUBC_bitstream_Skip(&p.r, prefix + 4);
      }
    }
    if (p.status != 0) return p.status;
  }
  return 0;
}

// individual_channel_stream; `common` is the channel pair's shared ics_info or null.
int parseChannelStream(Parser& p, const IcsInfo* common) noexcept {
  IcsInfo own;
  get(p, 8);  // global_gain
  if (common == nullptr) {
    const int s = parseIcsInfo(p, own);
    if (s != 0) return s;
  }
  const IcsInfo& info = common != nullptr ? *common : own;
  const bool isShort = info.windowSequence == kEightShortSequence;

  // section_data
  uint8_t bandBook[8][kAacMaxSwbLong];
  const unsigned lenBits = isShort ? 3 : 5;
  const unsigned lenEscape = (1u << lenBits) - 1u;
  for (unsigned g = 0; g < info.numGroups; ++g) {
    unsigned k = 0;
    while (k < info.maxSfb) {
      const unsigned book = get(p, 4);
      unsigned length = 0;
      unsigned piece = 0;
      do {
        piece = get(p, lenBits);
        // An all-ones piece means another one follows. With 3-bit pieces, 7 then 2 makes a length
        // of 9, and a length of exactly 7 is sent as 7 then 0. Once the length has passed max_sfb
        // there is no point in reading on, as the check below refuses it.
        length += piece;
      } while (piece == lenEscape && p.status == 0 && length <= info.maxSfb);
      if (p.status != 0) return p.status;
      if (k + length > info.maxSfb) return kStatusRefused;  // section past max_sfb
      // Must stay behind the range check above, which keeps b within the bands of the table.
      for (unsigned b = k; b < k + length; ++b) bandBook[g][b] = static_cast<uint8_t>(book);
      k += length;
    }
  }

  // scale_factor_data
  bool firstNoise = true;
  for (unsigned g = 0; g < info.numGroups; ++g) {
    for (unsigned b = 0; b < info.maxSfb; ++b) {
      const unsigned book = bandBook[g][b];
      // Book 0 marks a band without spectral data, and it has no scalefactor either.
      if (book == 0) continue;
      // The first noise band of the channel carries a plain 9-bit start value, later ones a
      // Huffman-coded difference. firstNoise sits outside the group loop because this happens once
      // per channel, not once per group.
      if (book == 13 && firstNoise) {
        firstNoise = false;
        get(p, 9);
        continue;
      }
      // No symbol is requested: only the codeword's length matters for moving on.
      const int hs = KUBC_huffman_Decode(&KUBC_huffman_decoder_scalefactor, &p.r, nullptr);
      if (hs != KUBC_HUFFMAN_OK) return huffmanStatus(hs);
    }
  }
  if (p.status != 0) return p.status;

  if (get(p, 1) != 0) {  // pulse_data_present
    const unsigned pulses = get(p, 2) + 1;
    get(p, 6);  // pulse_start_sfb
    KUBC_bitstream_Skip(&p.r, pulses * 9u);
  }
  if (get(p, 1) != 0) skipTnsData(p, info);           // tns_data_present
  if (get(p, 1) != 0) skipGainControlData(p, info);   // gain_control_data_present
  if (p.status != 0) return p.status;

  // spectral_data
  for (unsigned g = 0; g < info.numGroups; ++g) {
    for (unsigned b = 0; b < info.maxSfb; ++b) {
      const unsigned book = bandBook[g][b];
      // Only books 1 to 11 have spectral codewords; noise and intensity bands are complete with
      // their scalefactor.
      if (book < 1 || book > 11) continue;
      // The windows of a group are interleaved, so a band is coded once for all of them: a band 4
      // lines wide in a group of 3 windows has 12 lines.
      const unsigned lines = (info.swbOffset[b + 1] - info.swbOffset[b]) * info.groupLength[g];
      const int s = skipSpectralBand(p, book, lines);
      if (s != 0) return s;
    }
  }
  return p.status;
}

int parseChannelPair(Parser& p) noexcept {
  get(p, 4);  // element_instance_tag
  if (get(p, 1) == 0) {  // common_window
    int s = parseChannelStream(p, nullptr);
    if (s == 0) s = parseChannelStream(p, nullptr);
    return s;
  }
  IcsInfo info;
  int s = parseIcsInfo(p, info);
  if (s != 0) return s;
  // Only the value 1 is followed by a mask, with one bit per band and group: 2 groups with 14
  // bands skip 28 bits.
  if (get(p, 2) == 1) KUBC_bitstream_Skip(&p.r, static_cast<uint64_t>(info.numGroups) * info.maxSfb);
  if (p.status != 0) return p.status;
  s = parseChannelStream(p, &info);
  // Both channels use the same window layout, but each still has its own sections, scalefactors
  // and spectrum.
  if (s == 0) s = parseChannelStream(p, &info);
  return s;
}

int parseDataStream(Parser& p, KUBC_element& e) noexcept {
  e.tag = static_cast<uint8_t>(get(p, 4));
  const bool align = get(p, 1) != 0;
  unsigned count = get(p, 8);
  // Counts the 3 id bits already read by parseElement plus 4 tag, 1 align flag and 8 count bits.
  // The escape count adds 8 more, allowing payloads up to 255 + 255 = 510 bytes.
  unsigned header = 16;
  if (count == 255) {
    count += get(p, 8);
    header = 24;
  }
  // The padding depends on where the element starts in the block, so headerBits is only right for
  // this position.
  if (align) header += KUBC_bitstream_ByteAlign(&p.r);
  KUBC_bitstream_Skip(&p.r, static_cast<uint64_t>(count) * 8u);
  e.payloadBytes = static_cast<uint16_t>(count);
  e.headerBits = static_cast<uint8_t>(header);
  return p.status;
}

int parseFill(Parser& p) noexcept {
  unsigned count = get(p, 4);
  // The escape value replaces the 15 minus one: an escape of 1 gives 15 bytes, an escape of 10
  // gives 24.
  if (count == 15) count = 14 + get(p, 8);
  if (count < 1) return p.status;
  const unsigned type = get(p, 4);
  if (p.status != 0) return p.status;
  if (type == 11 || type == 13 || type == 14) return kStatusRefused;  // DRC and SBR payloads
  // The 4-bit extension type is part of the counted bytes, hence the - 4; a count of 0 has
  // returned earlier, so this cannot go negative.
  KUBC_bitstream_Skip(&p.r, static_cast<uint64_t>(count) * 8u - 4u);
  return p.status;
}

int parseElement(Parser& p, KUBC_element& e) noexcept {
  e.id = static_cast<uint8_t>(get(p, 3));
  if (p.status != 0) return p.status;
  switch (e.id) {
    case KUBC_ID_SCE:
    case KUBC_ID_LFE:
      get(p, 4);
      return parseChannelStream(p, nullptr);
    case KUBC_ID_CPE:
      return parseChannelPair(p);
    case KUBC_ID_DSE:
      return parseDataStream(p, e);
    case KUBC_ID_FIL:
      return parseFill(p);
    case KUBC_ID_END:
      // The padding is counted in END's length, so the element lengths add up to whole bytes.
      KUBC_bitstream_ByteAlign(&p.r);
      return p.status;
    default:  // CCE, PCE
      return kStatusRefused;
  }
}

}  // namespace

// Measures each element by the bit position before and after parsing it, and stops after END. On
// an error the list is emptied but keeps its storage for the next call, and range->used is left
// alone.
int KUBC_aac_Parse(KUBC_Buffer* range, int samplingFrequencyIndex, KUBC_array* elements) noexcept {
  // The size has to match because a whole KUBC_element is copied into each slot below.
  if (elements == nullptr || elements->elementSize != sizeof(KUBC_element)) return kStatusNoMemory;
  elements->count = 0;
  if (range == nullptr || range->data == nullptr) return kStatusOverrun;
  Parser p;
  KUBC_bitstream_InitReader(&p.r, range->data, static_cast<size_t>(range->size));
  p.base = range->data;
  p.status = 0;
  p.sfIndex = samplingFrequencyIndex;
  p.r.onOverrun = onOverrun;
  p.r.context = &p.status;
  for (;;) {
    KUBC_element e{};
    const uint64_t start = bitPosition(p);
    int s = parseElement(p, e);
    if (s == 0) s = p.status;
    if (s != 0) {
      elements->count = 0;
      return s;
    }
    e.bits = static_cast<int64_t>(bitPosition(p) - start);
    void* slot = KUBC_array_Add(elements);
    if (slot == nullptr) {
      elements->count = 0;
      return kStatusNoMemory;
    }
    std::memcpy(slot, &e, sizeof e);
    if (e.id == KUBC_ID_END) break;
  }
  range->used = bitPosition(p) / 8u;
  return 0;
}

// Only the first sync match is tried: if its header is unusable the call fails and does not search
// further. header may already be filled in when an error is returned.
int KUBC_aac_ParseADTSFrame(KUBC_Buffer* range, KUBC_adts_header* header,
                            KUBC_array* elements) noexcept {
  if (elements != nullptr) elements->count = 0;
  if (range == nullptr || header == nullptr) return 5;
  const uint64_t offset = KUBC_adts_SeekHeader(range);
  if (offset == KUBC_ADTS_NOT_FOUND) return 5;
  KUBC_Buffer at{range->data + offset, range->size - offset, 0};
  if (KUBC_adts_ReadHeader(&at, header) != 0) return 6;
  const unsigned headerBytes = header->protectionAbsent ? 7 : 9;  // the CRC word is not checked
  if (header->numRawDataBlocks != 0 || header->frameLength < headerBytes) return 6;
  // Must precede building the block, so that the parser's range stays inside the data.
  if (header->frameLength > at.size) return kStatusOverrun;
  KUBC_Buffer block{at.data + headerBytes, header->frameLength - headerBytes, 0u};
  const int s = KUBC_aac_Parse(&block, header->samplingFrequencyIndex, elements);
  if (s != 0) return s;
  // Uses the announced frame length, not the bytes the block took, so anything after END within
  // the frame is passed over. With the header at offset 100 and a frame length of 300, used
  // becomes 400.
  range->used = offset + header->frameLength;
  return 0;
}

// elements must not be null; an empty list gives 0. The division leaves no remainder for a list
// from KUBC_aac_Parse, since that ends with the byte-aligned END.
uint64_t KUBC_aac_BlockBytes(const KUBC_array* elements) noexcept {
  uint64_t bits = 0;
  const KUBC_element* e = static_cast<const KUBC_element*>(elements->data);
  for (uint32_t i = 0; i < elements->count; ++i) bits += static_cast<uint64_t>(e[i].bits);
  return bits / 8u;
}

int KUBC_aac_GetChannelConfiguration(const KUBC_array* elements) noexcept {
  if (elements == nullptr || elements->data == nullptr) return 0;
  const KUBC_element* e = static_cast<const KUBC_element*>(elements->data);
  unsigned channels = 0;
  unsigned lfe = 0;
  for (uint32_t i = 0; i < elements->count; ++i) {
    if (e[i].id == KUBC_ID_SCE) channels += 1;
    if (e[i].id == KUBC_ID_CPE) channels += 2;
    if (e[i].id == KUBC_ID_LFE) lfe += 1;
  }
  // The result depends on counts, not on element order. One SCE and one CPE give 3; one SCE, two
  // CPEs and an LFE give 6; seven channels and an LFE give 7. Other mixes, such as four channels
  // with an LFE, give 0, as does an empty list.
  if (lfe == 0 && channels <= 5) return static_cast<int>(channels);
  if (lfe == 1 && channels == 5) return 6;
  if (lfe == 1 && channels == 7) return 7;
  return 0;
}
