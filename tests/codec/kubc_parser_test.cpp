// AAC element parser, Huffman decoders, bit machinery and growable array of the data-stream editor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aac_tables.h"
#include "codec/kubc_test_util.h"
#include "kubc_bitstream.h"
#include "kubc_huffman.h"
#include "kubc_parser.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"

namespace {

using kubctest::Bits;
using kubctest::Bytes;

using kubctest::ElementList;

// Checks the editor's building blocks from the bottom up: bit copying and bounds, the growable
// array, the Huffman tables, then the element parser and the ADTS header. Hand-written bit
// sequences with known field widths fix the expected element lengths and statuses, and recorded
// streams confirm them on real frames. parseRaw wraps a block for the parser and reports how far
// it read. The sampling frequency index it takes must fit the block, since it selects the band
// tables that section and spectral data are read with.
int parseRaw(const Bytes& block, int sfIndex, ElementList& list, uint64_t* used = nullptr) {
  KUBC_Buffer in{const_cast<uint8_t*>(block.data()), block.size(), 0};
  const int s = KUBC_aac_Parse(&in, sfIndex, &list.a);
  if (used != nullptr) *used = in.used;
  return s;
}

// ---------------------------------------------------------------------------------------------

TEST(KubcBitstream, CopyMatchesBitByBitReferenceAtEveryPhase) {
  Bytes src(40);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
  for (unsigned readOff : {0u, 3u, 8u}) {
    for (unsigned writeOff : {0u, 3u, 5u}) {
      for (unsigned n : {1u, 7u, 24u, 61u, 250u}) {
        SCOPED_TRACE(std::to_string(readOff) + " " + std::to_string(writeOff) + " " + std::to_string(n));
        // The mixed bits of 0xA5 make a cleared bit as visible as a set one behind the copied
        // field.
        Bytes dst(40, 0xA5);
        KUBC_bitreader r;
        KUBC_bitstream_InitReader(&r, src.data(), src.size());
        KUBC_bitstream_Skip(&r, readOff);
        KUBC_bitwriter w;
        KUBC_bitstream_InitWriter(&w, dst.data(), dst.size());
        // Moves the writer to the wanted phase by writing zeros, so the copy starts inside a byte
        // when writeOff is 3 or 5.
        KUBC_bitstream_Write(&w, writeOff, 0);
        ASSERT_EQ(KUBC_bitstream_Copy(&r, &w, n), n);
        for (unsigned i = 0; i < n; ++i) {
          ASSERT_EQ(kubctest::bitsAt(dst, writeOff + i, 1), kubctest::bitsAt(src, readOff + i, 1)) << i;
        }
        // Bits behind the field keep their value.
        const size_t after = writeOff + n;
        // Covers the rest of the last byte touched: offset 3 and 7 bits end at bit 10, so bits 10
        // to 15 must be unchanged. With 3 + 61 = 64 nothing is left to check.
        for (size_t i = after; i < (after + 7) / 8 * 8; ++i) {
          ASSERT_EQ(kubctest::bitsAt(dst, i, 1), kubctest::bitsAt(Bytes(40, 0xA5), i, 1));
        }
      }
    }
  }
}

TEST(KubcBitstream, ReaderAndWriterStopAtTheirEnds) {
  const Bytes src = {0xAB, 0xCD};
  int overruns = 0;
  KUBC_bitreader r;
  KUBC_bitstream_InitReader(&r, src.data(), src.size());
  // The callback has no captures and reaches the counter through context, which is how the test
  // sees that only the second read overran.
  r.onOverrun = [](void* c) { ++*static_cast<int*>(c); };
  r.context = &overruns;
  EXPECT_EQ(KUBC_bitstream_Read(&r, 12), 0xABCu);
  EXPECT_EQ(KUBC_bitstream_Read(&r, 8), 0xD0u);  // 4 bits left, then zeros
  EXPECT_EQ(overruns, 1);
  EXPECT_EQ(KUBC_bitstream_BitsLeft(&r), 0u);
  KUBC_bitstream_InitReader(&r, src.data(), 1);
  // The unchecked-size read also fills with zeros: 0xAB followed by four missing bits gives 0xAB0.
  EXPECT_EQ(KUBC_bitstream_ReadUnsafe(&r, 12), 0xAB0u);

  // The third byte lies outside the writer's two and serves as a guard.
  uint8_t out[3] = {0, 0, 0x77};
  KUBC_bitwriter w;
  KUBC_bitstream_InitWriter(&w, out, 2);
  KUBC_bitstream_Write(&w, 12, 0xFFF);
  KUBC_bitstream_Write(&w, 5, 0x1F);  // does not fit: dropped, writer fails
  EXPECT_EQ(w.cur, nullptr);
  // One bit would still fit in the four that are free, but a failed writer stays failed; out[1]
  // remains 0xF0.
  KUBC_bitstream_Write(&w, 1, 1);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xF0);
  EXPECT_EQ(out[2], 0x77);
}

TEST(KubcArray, GrowsByHalfAndErases) {
  // The initialiser order is data, element size, capacity, count, then the borrowed flag, which is
  // left false here.
  KUBC_array a{nullptr, sizeof(int), 0, 0};
  ASSERT_EQ(KUBC_array_Reserve(&a, 8), 0);
  EXPECT_EQ(a.capacity, 8u);
  for (int i = 0; i < 9; ++i) *static_cast<int*>(KUBC_array_Add(&a)) = i;
  EXPECT_EQ(a.capacity, 13u);  // 8 * 3 / 2 + 1
  // Growing by half would give 13 * 3 / 2 + 1 = 20; adding many at once reserves just the 9 + 10
  // needed.
  int* first = static_cast<int*>(KUBC_array_AddMany(&a, 10));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(a.capacity, 19u);  // exactly count + n
  // Removes the values 1, 2 and 3, and the next call removes 0. That leaves 4 in front and 19 - 4
  // = 15 elements.
  EXPECT_EQ(KUBC_array_EraseMany(&a, 1, 3), 0);
  EXPECT_EQ(KUBC_array_Erase(&a, 0), 0);
  EXPECT_EQ(static_cast<int*>(a.data)[0], 4);
  EXPECT_EQ(a.count, 15u);
  // 10 + 6 reaches past the 15 elements, and index 15 is one behind the last. Both calls are
  // refused whole and leave the count alone.
  EXPECT_EQ(KUBC_array_EraseMany(&a, 10, 6), 1);
  EXPECT_EQ(KUBC_array_Erase(&a, 15), 1);
  EXPECT_EQ(KUBC_array_ShrinkToFit(&a), 0);
  EXPECT_EQ(a.capacity, 15u);
  // Shrinking an empty array frees its storage, which is also how these tests clean up.
  a.count = 0;
  EXPECT_EQ(KUBC_array_ShrinkToFit(&a), 0);
  EXPECT_EQ(a.data, nullptr);
}

// Borrowed storage is used in place, left behind on growth with its elements moved, and never
// freed (ASan would report a free of stack memory).
TEST(KubcArray, BorrowedStorageMovesToTheHeapWhenOutgrown) {
  int storage[4];
  KUBC_array a{storage, sizeof(int), 4, 0, true};
  for (int i = 0; i < 4; ++i) *static_cast<int*>(KUBC_array_Add(&a)) = i;
  EXPECT_EQ(a.data, storage);
  // A request below the present capacity changes nothing, so the borrowed storage stays in use.
  EXPECT_EQ(KUBC_array_Reserve(&a, 3), 0);
  EXPECT_EQ(a.data, storage);
  *static_cast<int*>(KUBC_array_Add(&a)) = 4;
  ASSERT_NE(a.data, static_cast<void*>(storage));
  EXPECT_FALSE(a.borrowed);
  EXPECT_EQ(a.capacity, 7u);  // 4 * 3 / 2 + 1
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int*>(a.data)[i], i);
  a.count = 0;
  EXPECT_EQ(KUBC_array_ShrinkToFit(&a), 0);
  EXPECT_EQ(a.data, nullptr);

  // Four slots, two in use. Shrinking borrowed storage only lowers the capacity, because the
  // memory is not the array's to reallocate.
  KUBC_array b{storage, sizeof(int), 4, 2, true};
  EXPECT_EQ(KUBC_array_ShrinkToFit(&b), 0);  // stays in place
  EXPECT_EQ(b.data, storage);
  EXPECT_EQ(b.capacity, 2u);
  b.count = 0;
  EXPECT_EQ(KUBC_array_ShrinkToFit(&b), 0);  // lets go
  EXPECT_EQ(b.data, nullptr);
  EXPECT_FALSE(b.borrowed);
}

// ---------------------------------------------------------------------------------------------

TEST(KubcHuffman, EveryCodewordOfEveryBookDecodesToItsIndex) {
  // Index 0 is free for the scalefactor book because the spectral books with codewords start at 1.
  for (int book = 0; book <= kAacNumSpectrumBooks; ++book) {
    SCOPED_TRACE(book);
    const KUBC_huffman_decoder* dec =
        book == 0 ? &KUBC_huffman_decoder_scalefactor : KUBC_huffman_SpectrumDecoder(book);
    const AacHuffCode* codes = book == 0 ? aac_scalefactor_codes : aac_spectrum_book[book].codes;
    const int entries = book == 0 ? kAacScalefactorEntries : aac_spectrum_book[book].entries;
    // All codewords back to back, then each decoded in turn.
    Bits b;
    // With no padding between them the codewords start at varying bit positions, so lookups across
    // byte boundaries are covered as well.
    for (int i = 0; i < entries; ++i) b.put(codes[i].length, codes[i].codeword);
    KUBC_bitreader r;
    KUBC_bitstream_InitReader(&r, b.bytes().data(), b.bytes().size());
    uint64_t pos = 0;
    for (int i = 0; i < entries; ++i) {
      // No book has an entry 9999, so a decoder that reports success without storing a symbol is
      // caught.
      uint32_t symbol = 9999;
      ASSERT_EQ(KUBC_huffman_Get(dec, &r, &symbol), 0) << i;
      ASSERT_EQ(symbol, static_cast<uint32_t>(i));
      pos += codes[i].length;
      // Bits consumed so far must equal the summed code lengths; a decoder that finds the right
      // symbol but skips a wrong number of bits fails here.
      ASSERT_EQ(b.bytes().size() * 8 - KUBC_bitstream_BitsLeft(&r), pos);
    }
    // A codeword cut by the end of the data fails.
    int longest = 0;
    for (int i = 0; i < entries; ++i) longest = codes[i].length > codes[longest].length ? i : longest;
    Bits cut;
    cut.put(codes[longest].length, codes[longest].codeword);
    // The reader sees one byte only. A longest codeword above 8 bits is therefore cut, while one
    // that fits must still decode.
    KUBC_bitstream_InitReader(&r, cut.bytes().data(), 1);
    uint32_t symbol = 0;
    EXPECT_EQ(KUBC_huffman_Decode(dec, &r, &symbol), codes[longest].length > 8 ? KUBC_HUFFMAN_TRUNCATED : 0);
  }
}

TEST(KubcHuffman, ReadDecodesASequenceAndStopsAtTheFirstFailure) {
  Bits b;
  // Scalefactor differences are stored with an offset of 60, so the differences 0, 1, -1 and 5 are
  // entries 60, 61, 59 and 65.
  for (int d : {0, 1, -1, 5}) b.put(aac_scalefactor_codes[60 + d].length, aac_scalefactor_codes[60 + d].codeword);
  KUBC_bitreader r;
  KUBC_bitstream_InitReader(&r, b.bytes().data(), b.bytes().size());
  uint32_t symbols[4] = {};
  ASSERT_EQ(KUBC_huffman_Read(&KUBC_huffman_decoder_scalefactor, &r, 4, symbols), 0);
  EXPECT_EQ(symbols[0], 60u);
  EXPECT_EQ(symbols[3], 65u);
  KUBC_bitstream_InitReader(&r, b.bytes().data(), b.bytes().size());
  // The data holds four codewords and a little padding, so a request for 64 symbols must run out
  // and fail as a whole.
  uint32_t many[64] = {};
  EXPECT_EQ(KUBC_huffman_Read(&KUBC_huffman_decoder_scalefactor, &r, 64, many), 1);
}

// ---------------------------------------------------------------------------------------------

TEST(KubcParser, CrafterBlocksGiveTheirElementsAndStatuses) {
  struct Case {
    const char* name;
    Bytes block;
    // In these cases 0 means parsed, 2 means content the parser refuses, and 7 means the data
    // ended before the block did.
    int status;
    int channelConfiguration;
  };
  auto build = [](auto fn) {
    Bits b;
    fn(b);
    return b.bytes();
  };
  const Case cases[] = {
      {"cpe", build([](Bits& b) { kubctest::cpe(b); kubctest::end(b); }), 0, 2},
      {"sce cpe cpe lfe", build([](Bits& b) {
         // One single, two pairs and the LFE make 1 + 2 + 2 + 1 = 6 channels, which is
         // configuration 6.
         kubctest::sce(b); kubctest::cpe(b); kubctest::cpe(b); kubctest::lfe(b); kubctest::end(b);
       }), 0, 6},
      {"sce 3 cpe lfe", build([](Bits& b) {
         kubctest::sce(b); for (int i = 0; i < 3; ++i) kubctest::cpe(b); kubctest::lfe(b); kubctest::end(b);
       }), 0, 7},
      {"3 cpe lfe", build([](Bits& b) {
         // The arrangement decides, not the number of channels: four pairs also hold 8 channels
         // like configuration 7, yet both they and this case report 0.
         for (int i = 0; i < 3; ++i) {
           kubctest::cpe(b);
         }
         kubctest::lfe(b);
         kubctest::end(b);
       }), 0, 0},
      {"4 cpe", build([](Bits& b) { for (int i = 0; i < 4; ++i) kubctest::cpe(b); kubctest::end(b); }), 0, 0},
      {"fill type 1 skipped", build([](Bits& b) { kubctest::fil(b, 3, 1); kubctest::sce(b); kubctest::end(b); }), 0, 1},
      {"fill escape count", build([](Bits& b) {
         // Count 15 announces an escape byte, and the length is 15 + 2 - 1 = 16 bytes. The 4-bit
         // extension type is part of them, so 16 * 8 - 4 = 124 bits follow.
         b.put(3, 6).put(4, 15).put(8, 2).put(4, 0);  // count 16
         for (int i = 0; i < 16 * 8 - 4; ++i) b.put(1, 1);
         kubctest::end(b);
       }), 0, 0},
      {"fill type 13 (sbr)", build([](Bits& b) { kubctest::fil(b, 2, 13); kubctest::end(b); }), 2, 0},
      {"fill type 11 (drc)", build([](Bits& b) { kubctest::fil(b, 2, 11); kubctest::end(b); }), 2, 0},
      {"pce", build([](Bits& b) { b.put(3, 5).put(13, 0); kubctest::end(b); }), 2, 0},
      {"cce", build([](Bits& b) { b.put(3, 2).put(13, 0); kubctest::end(b); }), 2, 0},
      {"predictor data", build([](Bits& b) {
         // The last single 1 bit is the predictor flag behind max_sfb; setting it is enough for
         // the block to be refused.
         b.put(3, 0).put(4, 0).put(8, 100).put(1, 0).put(2, 0).put(1, 0).put(6, 0).put(1, 1).put(3, 0);
         kubctest::end(b);
       }), 2, 0},
      {"max_sfb 60 in a long window", build([](Bits& b) {
         // Six bits can hold 60, but a long window at index 4 has only 49 bands. The zeros behind
         // it keep the data from ending first, which would give 7 instead of 2.
         b.put(3, 0).put(4, 0).put(8, 100).put(1, 0).put(2, 0).put(1, 0).put(6, 60).put(1, 0);
         b.put(32, 0);
         kubctest::end(b);
       }), 2, 0},
      {"section past max_sfb", build([](Bits& b) {
         b.put(3, 0).put(4, 0).put(8, 100).put(1, 0).put(2, 0).put(1, 0).put(6, 2).put(1, 0);
         b.put(4, 1).put(5, 5);  // book 1 over 5 bands of 2
         b.put(32, 0);
         kubctest::end(b);
       }), 2, 0},
      {"no end element", build([](Bits& b) { kubctest::sce(b); }), 7, 0},
      {"dse longer than the data", build([](Bits& b) {
         // The count promises 200 bytes and the block ends shortly after, so the length must be
         // checked against the data left.
         b.put(3, 4).put(4, 1).put(1, 0).put(8, 200).put(8, 0);
         kubctest::end(b);
       }), 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementList list;
    uint64_t used = 0;
    ASSERT_EQ(parseRaw(c.block, 4, list, &used), c.status);
    if (c.status != 0) {
      // A failed parse must leave no elements behind. The checks below would also index list[count
      // - 1], which needs at least one.
      EXPECT_EQ(list.a.count, 0u);
      continue;
    }
    EXPECT_EQ(used, c.block.size());
    EXPECT_EQ(KUBC_aac_BlockBytes(&list.a), c.block.size());
    EXPECT_EQ(list[list.a.count - 1].id, KUBC_ID_END);
    EXPECT_EQ(KUBC_aac_GetChannelConfiguration(&list.a), c.channelConfiguration);
  }
}

TEST(KubcParser, RecordsLengthsAndDataStreamHeaders) {
  Bits b;
  kubctest::cpe(b);
  const size_t cpeBits = b.bits();
  kubctest::sce(b);      // 29 bits
  kubctest::fil(b, 1, 0);  // 15 bits
  b.put(3, 6).put(4, 0);  // empty fill, 7 bits: the data stream element starts 3 bits into a byte
  // 29 + 15 + 7 = 51 bits follow the CPE, and 51 % 8 = 3.
  ASSERT_EQ((b.bits() - cpeBits) % 8, 3u);
  const size_t beforeDse = b.bits();
  kubctest::dse(b, 9, Bytes(300, 0x5A), true);
  kubctest::dse(b, 4, Bytes{1, 2, 3}, false);
  kubctest::end(b);
  ElementList list;
  ASSERT_EQ(parseRaw(b.bytes(), 3, list), 0);
  ASSERT_EQ(list.a.count, 7u);
  EXPECT_EQ(list[0].bits, static_cast<int64_t>(cpeBits));
  EXPECT_EQ(list[1].bits, 29);
  const KUBC_element& d = list[4];
  EXPECT_EQ(d.id, KUBC_ID_DSE);
  EXPECT_EQ(d.tag, 9);
  EXPECT_EQ(d.payloadBytes, 300);
  // 300 bytes need the escape, so the fixed header is 3 + 4 + 1 + 8 + 8 = 24 bits. Alignment
  // counts from the start of the block, not of the element.
  const unsigned align = (8 - (beforeDse + 24) % 8) % 8;
  EXPECT_EQ(d.headerBits, 24 + align);
  // Three bytes need no escape, and the align flag is off: 3 + 4 + 1 + 8 = 16 bits.
  EXPECT_EQ(list[5].headerBits, 16);
  EXPECT_EQ(list[5].payloadBytes, 3);
  EXPECT_EQ(list[6].bits, static_cast<int64_t>(b.bits() - (beforeDse + d.bits + list[5].bits)));

  // The header of a data stream element 3 bits into a byte: 16 + 5 alignment bits.
  Bits c;
  // Without the CPE the position is known: the element starts at bit 51, its 16 header bits end at
  // 67, and the next byte begins at 72.
  kubctest::sce(c);
  kubctest::fil(c, 1, 0);
  c.put(3, 6).put(4, 0);
  kubctest::dse(c, 1, Bytes{7}, true);
  kubctest::end(c);
  ElementList list2;
  ASSERT_EQ(parseRaw(c.bytes(), 3, list2), 0);
  EXPECT_EQ(list2[3].headerBits, 21);
}

// Channel streams with pulse, TNS and spectral data: the element length must equal the bits written,
// so every field width is checked.
TEST(KubcParser, PulseTnsAndSpectralFieldWidths) {
  Bits b;
  b.put(3, 0).put(4, 0).put(8, 100);                  // SCE, global_gain
  b.put(1, 0).put(2, 0).put(1, 0).put(6, 1).put(1, 0);  // long window, max_sfb 1
  b.put(4, 1).put(5, 1);                              // one section: book 1 over band 0
  b.put(aac_scalefactor_codes[60].length, aac_scalefactor_codes[60].codeword);
  // The pulse count is stored minus one, so the 1 means two. A start band follows, then a 5-bit
  // offset and a 4-bit amplitude for each pulse.
  b.put(1, 1).put(2, 1).put(6, 0).put(5, 3).put(4, 2).put(5, 1).put(4, 1);  // two pulses
  b.put(1, 1).put(2, 1).put(1, 1).put(6, 10).put(5, 3).put(1, 0).put(1, 0);  // TNS: one filter
  b.put(4, 5).put(4, 6).put(4, 7);                    // order 3, 4-bit coefficients
  b.put(1, 0);                                        // no gain control
  // Book 1 codes four values from -1 to 1 as base-3 digits, each raised by one, so four zeros are
  // 27 + 9 + 3 + 1 = 40.
  const AacHuffCode& zeros = aac_spectrum_codes_01[40];  // (0, 0, 0, 0): band 0 holds 4 lines
  b.put(zeros.length, zeros.codeword);
  const size_t longBits = b.bits();
  // Eight short windows in one group each, TNS in window 0 with compressed 2-bit coefficients.
  b.put(3, 0).put(4, 0).put(8, 100);
  // Short windows use a 4-bit max_sfb and 7 grouping bits. With max_sfb 0 there is no section,
  // scalefactor or spectral data to write.
  b.put(1, 0).put(2, 2).put(1, 0).put(4, 0).put(7, 0);
  b.put(1, 0).put(1, 1);                              // no pulse; TNS
  // Short windows have narrower TNS fields: 1 bit for the filter count, 4 for the length, 3 for
  // the order. The 3-bit coefficients lose one bit to compression, so two coefficients take 2 bits
  // each.
  b.put(1, 1).put(1, 0).put(4, 3).put(3, 2).put(1, 1).put(1, 1).put(2, 1).put(2, 2);
  // Each of the other seven windows still writes its filter count, here 0.
  for (int w = 1; w < 8; ++w) b.put(1, 0);
  b.put(1, 0);
  const size_t shortBits = b.bits() - longBits;
  kubctest::end(b);
  ElementList list;
  ASSERT_EQ(parseRaw(b.bytes(), 4, list), 0);
  ASSERT_EQ(list.a.count, 3u);
  EXPECT_EQ(list[0].bits, static_cast<int64_t>(longBits));
  EXPECT_EQ(list[1].bits, static_cast<int64_t>(shortBits));
}

TEST(KubcAdts, SeekReadAndWriteHeader) {
  Bytes seek = {0x00, 0xFF, 0xF1};
  KUBC_Buffer r{seek.data(), seek.size(), 0};
  EXPECT_EQ(KUBC_adts_SeekHeader(&r), 1u);
  // 0xEF breaks the twelve set bits of the sync word, and the final 0xFF has no second byte to
  // complete it.
  Bytes none = {0xFF, 0xEF, 0x00, 0xFF};
  KUBC_Buffer n{none.data(), none.size(), 0};
  EXPECT_EQ(KUBC_adts_SeekHeader(&n), KUBC_ADTS_NOT_FOUND);

  KUBC_adts_header h{};
  // Uses both ends of the 13-bit length field, which the header spreads over three bytes.
  h.frameLength = 0x1ABC;
  h.bufferFullness = 0x7FF;
  h.protectionAbsent = 1;
  h.profile = 1;
  h.samplingFrequencyIndex = 3;
  h.channelConfiguration = 6;
  h.copyrightIdStart = 1;
  h.numRawDataBlocks = 2;
  Bytes out(7);
  KUBC_Buffer w{out.data(), out.size(), 0};
  ASSERT_EQ(KUBC_adts_WriteHeader(&w, &h), 0);
  EXPECT_EQ(w.used, 7u);
  KUBC_adts_header back{};
  KUBC_Buffer rb{out.data(), out.size(), 0};
  ASSERT_EQ(KUBC_adts_ReadHeader(&rb, &back), 0);
  EXPECT_EQ(0, std::memcmp(&h, &back, sizeof h));
  // One byte short of the 7-byte header: reading and writing must both refuse.
  KUBC_Buffer shortRange{out.data(), 6, 0};
  EXPECT_EQ(KUBC_adts_ReadHeader(&shortRange, &back), 1);
  EXPECT_EQ(KUBC_adts_WriteHeader(&shortRange, &h), 1);
}

// ---------------------------------------------------------------------------------------------

// Window sequence of the first channel stream of a frame's first element (SCE or CPE).
unsigned firstWindowSequence(const Bytes& block) {
  const unsigned id = kubctest::bitsAt(block, 0, 3);
  if (id == KUBC_ID_CPE) {
    // Common window: ics_info follows the flag; otherwise it follows the first global_gain.
    return kubctest::bitsAt(block, kubctest::bitsAt(block, 7, 1) == 1 ? 9 : 17, 2);
  }
  return kubctest::bitsAt(block, 3 + 4 + 8 + 1, 2);
}

TEST(KubcParser, EveryFrameOfTheFfmpegCorpusParses) {
  size_t totalFrames = 0;
  for (const aactest::CorpusStream& s : aactest::ffmpegCorpus()) {
    SCOPED_TRACE(s.name);
    const std::string path = aactest::corpusStreamPath(s);
    ASSERT_FALSE(path.empty());
    const aactest::Bytes stream = aactest::readFile(path);
    const std::vector<aactest::Bytes> frames = aactest::splitAdts(stream);
    ASSERT_GT(frames.size(), 20u);
    // Ensures that the split dropped no bytes, so the loop below really covers the whole stream.
    ASSERT_EQ(aactest::joinFrames(frames).size(), stream.size());
    const int expectedConfig = s.channels == 6 ? 6 : s.channels;
    bool shortWindows = false;
    bool fillSeen = false;
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE(f);
      ElementList list;
      KUBC_adts_header h{};
      KUBC_Buffer in{const_cast<uint8_t*>(frames[f].data()), frames[f].size(), 0};
      ASSERT_EQ(KUBC_aac_ParseADTSFrame(&in, &h, &list.a), 0);
      EXPECT_EQ(in.used, frames[f].size());
      EXPECT_EQ(KUBC_aac_BlockBytes(&list.a), frames[f].size() - 7u);
      int64_t bits = 0;
      for (uint32_t i = 0; i < list.a.count; ++i) {
        bits += list[i].bits;
        fillSeen |= list[i].id == KUBC_ID_FIL;
      }
      EXPECT_EQ(bits, static_cast<int64_t>(8 * (frames[f].size() - 7)));
      EXPECT_EQ(KUBC_aac_GetChannelConfiguration(&list.a), expectedConfig);
      EXPECT_EQ(h.channelConfiguration, expectedConfig);
      shortWindows |= firstWindowSequence(Bytes(frames[f].begin() + 7, frames[f].end())) == 2;
    }
    EXPECT_TRUE(fillSeen);  // the encoder's name in a fill element of its first frame
    if (std::string(s.name) == "clicks_44k" || std::string(s.name) == "tns_44k") {
      EXPECT_TRUE(shortWindows);
    }
    totalFrames += frames.size();
  }
  RecordProperty("frames", static_cast<int>(totalFrames));
}

TEST(KubcParser, EveryTruncationOfARealFrameGivesOverrun) {
  for (const char* name : {"stereo_48k", "clicks_44k", "surround51_48k"}) {
    SCOPED_TRACE(name);
    const std::vector<aactest::Bytes> frames =
        aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*aactest::findCorpusStream(name))));
    ASSERT_GT(frames.size(), 10u);
    const Bytes block(frames[10].begin() + 7, frames[10].end());
    // Starts with an empty block and ends one byte short. Each cut must give 7, so missing bits
    // must not be taken for zeros and reported as bad content.
    for (size_t cut = 0; cut < block.size(); ++cut) {
      ElementList list;
      const Bytes prefix(block.begin(), block.begin() + static_cast<long>(cut));
      // Only clicks_44k starts with c; it needs the index for 44.1 kHz, 4, and the other two the
      // one for 48 kHz, 3.
      ASSERT_EQ(parseRaw(prefix, name[0] == 'c' ? 4 : 3, list), 7) << cut;
    }
  }
}

}  // namespace
