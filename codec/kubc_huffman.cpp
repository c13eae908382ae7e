// Huffman decoders of the data-stream editor, built from the shared AAC table module.
//
// Each codebook becomes a tree of sub-tables indexed by up to 8 bits. A sub-table reached after a
// prefix of p bits covers the codes that extend that prefix; a code of p + r bits (r <= width)
// fills the 2^(width - r) entries that start with its last r bits, longer codes hang below a
// pointer entry. Decoding reads width bits (fewer at the end of the data), follows pointers and
// gives back the bits a shorter code did not use.
#include "kubc_huffman.h"

#include <algorithm>

#include "aac_tables.h"

namespace {

constexpr unsigned kLevelBits = 8;
constexpr unsigned kMaxTables = 64;          // per codebook; the longest book needs far fewer
constexpr unsigned kPoolEntries = 1u << 15;  // all books together
constexpr uint16_t kPointer = 0x8000;

struct Storage {
  const uint16_t* tables[kMaxTables] = {};
  uint8_t bits[kMaxTables] = {};
};

Storage gStorage[1 + kAacNumSpectrumBooks];  // [0] scalefactor, [b] spectral book b
uint16_t gPool[kPoolEntries];
unsigned gPoolUsed = 0;
bool gBuildFailed = false;

struct Builder {
  Storage* out;
  unsigned tableCount;
  const AacHuffCode* codes;
  unsigned entries;
};

// Builds the sub-table for the codes that start with `prefix` (prefixLen bits); returns its index
// or -1 when the storage is exhausted.
int buildLevel(Builder& b, unsigned prefixLen, uint32_t prefix) {
  unsigned maxLen = 0;
  for (unsigned i = 0; i < b.entries; ++i) {
    const AacHuffCode& c = b.codes[i];
    if (c.length > prefixLen && (c.codeword >> (c.length - prefixLen)) == prefix) {
      maxLen = std::max<unsigned>(maxLen, c.length);
    }
  }
  const unsigned width = std::min(kLevelBits, maxLen - prefixLen);
  const unsigned size = 1u << width;
  if (b.tableCount >= kMaxTables || gPoolUsed + size > kPoolEntries) return -1;
  const int index = static_cast<int>(b.tableCount++);
  uint16_t* table = gPool + gPoolUsed;
  gPoolUsed += size;
  std::fill_n(table, size, uint16_t{0});
  b.out->tables[index] = table;
  b.out->bits[index] = static_cast<uint8_t>(width);

  for (unsigned i = 0; i < b.entries; ++i) {
    const AacHuffCode& c = b.codes[i];
    if (c.length <= prefixLen || (c.codeword >> (c.length - prefixLen)) != prefix) continue;
    const unsigned rest = c.length - prefixLen;
    const uint32_t restBits = c.codeword & ((1u << rest) - 1u);
    if (rest <= width) {
      const unsigned first = restBits << (width - rest);
      std::fill_n(table + first, 1u << (width - rest), static_cast<uint16_t>(i | (rest << 10)));
    } else {
      table[restBits >> (rest - width)] = kPointer;  // filled below
    }
  }
  for (unsigned slot = 0; slot < size; ++slot) {
    if (table[slot] != kPointer) continue;
    const int sub = buildLevel(b, prefixLen + width, (prefix << width) | slot);
    if (sub < 0) return -1;
    table[slot] = static_cast<uint16_t>(kPointer | static_cast<unsigned>(sub));
  }
  return index;
}

bool buildAll() {
  for (unsigned book = 0; book <= kAacNumSpectrumBooks; ++book) {
    Builder b{&gStorage[book], 0, nullptr, 0};
    if (book == 0) {
      b.codes = aac_scalefactor_codes;
      b.entries = kAacScalefactorEntries;
    } else {
      b.codes = aac_spectrum_book[book].codes;
      b.entries = static_cast<unsigned>(aac_spectrum_book[book].entries);
    }
    if (b.codes == nullptr || buildLevel(b, 0, 0) != 0) gBuildFailed = true;
  }
  return !gBuildFailed;
}

bool ensureBuilt() noexcept {
  static const bool built = buildAll();
  return built;
}

const bool kBuiltAtLoad = ensureBuilt();

}  // namespace

#define KUBC_DECODER(name, slot) \
  const KUBC_huffman_decoder name = {gStorage[slot].tables, gStorage[slot].bits};
KUBC_DECODER(KUBC_huffman_decoder_scalefactor, 0)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_1, 1)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_2, 2)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_3, 3)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_4, 4)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_5, 5)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_6, 6)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_7, 7)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_8, 8)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_9, 9)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_10, 10)
KUBC_DECODER(KUBC_huffman_decoder_spectrum_11, 11)
#undef KUBC_DECODER

const KUBC_huffman_decoder* KUBC_huffman_SpectrumDecoder(int book) noexcept {
  static const KUBC_huffman_decoder* const kBooks[kAacNumSpectrumBooks] = {
      &KUBC_huffman_decoder_spectrum_1, &KUBC_huffman_decoder_spectrum_2,
      &KUBC_huffman_decoder_spectrum_3, &KUBC_huffman_decoder_spectrum_4,
      &KUBC_huffman_decoder_spectrum_5, &KUBC_huffman_decoder_spectrum_6,
      &KUBC_huffman_decoder_spectrum_7, &KUBC_huffman_decoder_spectrum_8,
      &KUBC_huffman_decoder_spectrum_9, &KUBC_huffman_decoder_spectrum_10,
      &KUBC_huffman_decoder_spectrum_11};
  if (book < 1 || book > kAacNumSpectrumBooks) return nullptr;
  return kBooks[book - 1];
}

int KUBC_huffman_Decode(const KUBC_huffman_decoder* decoder, KUBC_bitreader* reader,
                        uint32_t* symbol) noexcept {
  (void)kBuiltAtLoad;
  if (!ensureBuilt() || decoder == nullptr || reader == nullptr) return KUBC_HUFFMAN_INVALID;
  unsigned table = 0;
  for (unsigned level = 0; level < kMaxTables; ++level) {
    const uint16_t* entries = decoder->tables[table];
    if (entries == nullptr) return KUBC_HUFFMAN_INVALID;
    const unsigned width = decoder->tableBits[table];
    const unsigned avail = static_cast<unsigned>(std::min<uint64_t>(width, KUBC_bitstream_BitsLeft(reader)));
    if (avail == 0) return KUBC_HUFFMAN_TRUNCATED;
    const uint32_t index = KUBC_bitstream_ReadUnsafe(reader, avail) << (width - avail);
    const uint16_t entry = entries[index];
    if (entry & kPointer) {
      if (avail < width) return KUBC_HUFFMAN_TRUNCATED;
      table = entry & 0x3FFu;
      if (table >= kMaxTables) return KUBC_HUFFMAN_INVALID;
      continue;
    }
    const unsigned length = (entry >> 10) & 0x1Fu;
    if (length == 0) return avail < width ? KUBC_HUFFMAN_TRUNCATED : KUBC_HUFFMAN_INVALID;
    if (length > avail) return KUBC_HUFFMAN_TRUNCATED;
    KUBC_bitstream_Unread(reader, avail - length);
    if (symbol != nullptr) *symbol = entry & 0x3FFu;
    return KUBC_HUFFMAN_OK;
  }
  return KUBC_HUFFMAN_INVALID;
}

int KUBC_huffman_Get(const KUBC_huffman_decoder* decoder, KUBC_bitreader* reader,
                     uint32_t* symbol) noexcept {
  return KUBC_huffman_Decode(decoder, reader, symbol) == KUBC_HUFFMAN_OK ? 0 : 1;
}

int KUBC_huffman_Read(const KUBC_huffman_decoder* decoder, KUBC_bitreader* reader, uint32_t count,
                      uint32_t* symbols) noexcept {
  for (uint32_t i = 0; i < count; ++i) {
    if (KUBC_huffman_Get(decoder, reader, symbols != nullptr ? symbols + i : nullptr) != 0) return 1;
  }
  return 0;
}
