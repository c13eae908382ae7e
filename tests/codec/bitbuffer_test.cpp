// Bit writer and reader, bounded to the caller's array.
#include "bitbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace vekaudiocodec {
namespace {

// Pins the starting state that the other tests build on: bitsLeft counts the unused bits of the
// current byte, so a fresh buffer has 8, not 0.
TEST(BitBuffer, InitSetsTheFields) {
  uint8_t bytes[4] = {};
  BitBuffer bs;
  bs_init(&bs, bytes, 4);
  EXPECT_EQ(bs.data, bytes);
  EXPECT_EQ(bs.unitBits, 8);
  EXPECT_EQ(bs.size, 4);
  EXPECT_EQ(bs.wrapLength, 4u);
  EXPECT_EQ(bs.bitsLeft, 8);
  EXPECT_EQ(bs.position, 0u);
  EXPECT_EQ(bs.bytesDone, 0u);
  EXPECT_EQ(bs_bits_processed(&bs), 0u);
  EXPECT_FALSE(bs_overrun(&bs));
}

TEST(BitBuffer, PutbitsWritesMostSignificantFirst) {
  uint8_t bytes[2] = {};
  BitBuffer bs;
  bs_init(&bs, bytes, 2);
  bs_putbits(&bs, 16, 0x1234);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);

  std::memset(bytes, 0, sizeof bytes);
  bs_init(&bs, bytes, 2);
  // Only the low 12 bits, 0x234, are written. They fill byte 0 with 0x23 and the top half of byte
  // 1 with 4, leaving four bits unused.
  bs_putbits(&bs, 12, 0x1234);
  EXPECT_EQ(bytes[0], 0x23);
  EXPECT_EQ(bytes[1], 0x40);
  EXPECT_EQ(bs.bitsLeft, 4);
  EXPECT_EQ(bs_bits_processed(&bs), 12u);
}

TEST(BitBuffer, WritingLeavesNeighbouringBitsAlone) {
  uint8_t bytes[2] = {0xFF, 0xFF};
  BitBuffer bs;
  bs_init(&bs, bytes, 2);
  bs_putbits(&bs, 3, 0b101);
  // 101 replaces the top three bits of 11111111, which gives 10111111.
  EXPECT_EQ(bytes[0], 0xBF);
  EXPECT_EQ(bytes[1], 0xFF);
  bs_putbits(&bs, 7, 0);  // crosses into byte 1: its two top bits clear, the rest stay
  EXPECT_EQ(bytes[0], 0xA0);
  EXPECT_EQ(bytes[1], 0x3F);
}

TEST(BitBuffer, WriteByteAlign) {
  uint8_t bytes[3] = {0xFF, 0xFF, 0xFF};
  BitBuffer bs;
  bs_init(&bs, bytes, 3);
  bs_putbits(&bs, 12, 0xABC);
  // Twelve bits are in use, so four zero bits complete byte 1: 0xFF becomes 0xC0. The return value
  // is the number of padding bits, and at a byte border it is 0 with nothing written.
  EXPECT_EQ(bs_write_byte_align(&bs), 4);
  EXPECT_EQ(bytes[1], 0xC0);
  EXPECT_EQ(bs_bits_processed(&bs), 16u);
  EXPECT_EQ(bs_write_byte_align(&bs), 0);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bs_bits_processed(&bs), 16u);
}

TEST(BitBuffer, GetbitsAcrossAByte) {
  uint8_t bytes[2] = {0x80, 0x40};
  BitBuffer bs;
  bs_init(&bs, bytes, 2);
  // The eight bits of 0x80 and the top bit of 0x40, which is 0, form 1 0000 0000.
  EXPECT_EQ(bs_getbits(&bs, 9), 0x100u);
  EXPECT_EQ(bs.bitsLeft, 7);
  EXPECT_EQ(bs_getbits(&bs, 0), 0u);
  EXPECT_EQ(bs_bits_processed(&bs), 9u);
}

TEST(BitBuffer, ZeroWidthFieldsChangeNothing) {
  uint8_t bytes[1] = {0x5A};
  BitBuffer bs;
  bs_init(&bs, bytes, 1);
  bs_putbits(&bs, 0, 0xFFFFFFFF);
  EXPECT_EQ(bs_bits_processed(&bs), 0u);
  EXPECT_EQ(bytes[0], 0x5A);
  bs_skipbits(&bs, 0);
  // A negative skip is ignored; it does not move backwards.
  bs_skipbits(&bs, -5);
  EXPECT_EQ(bs_bits_processed(&bs), 0u);
  EXPECT_EQ(bs.position, 0u);
  EXPECT_EQ(bs.bitsLeft, 8);
}

TEST(BitBuffer, RoundTripOfRandomFieldWidths) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> width(1, 32);
  std::uniform_int_distribution<uint32_t> any;
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<int> widths(200);
    std::vector<uint32_t> values(widths.size());
    uint32_t totalBits = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
      widths[i] = width(rng);
      // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
      values[i] = any(rng) & (widths[i] == 32 ? 0xFFFFFFFFu : ((1u << widths[i]) - 1u));
      totalBits += static_cast<uint32_t>(widths[i]);
    }
    const int32_t size = static_cast<int32_t>((totalBits + 7) / 8);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);  // exact size: ASan sees any overreach
    // The non-zero fill exposes a writer that merges its bits into old content without clearing it
    // first.
    std::memset(bytes.get(), 0xA5, static_cast<size_t>(size));

    BitBuffer writer;
    bs_init(&writer, bytes.get(), size);
    uint32_t bits = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
      // All bits above the field are set on purpose. The writer must mask them off, or they would
      // spill into the fields before it.
      bs_putbits(&writer, widths[i], values[i] | (widths[i] < 32 ? (0xFFFFFFFFu << widths[i]) : 0u));
      bits += static_cast<uint32_t>(widths[i]);
      ASSERT_EQ(bs_bits_processed(&writer), bits);
    }
    // The outer remainder turns 8 into 0: 13 bits need 3 more, 16 bits need none.
    EXPECT_EQ(bs_write_byte_align(&writer), static_cast<int>((8 - totalBits % 8) % 8));
    EXPECT_FALSE(bs_overrun(&writer));

    BitBuffer reader;
    bs_init(&reader, bytes.get(), size);
    bits = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
      ASSERT_EQ(bs_getbits(&reader, widths[i]), values[i]) << "field " << i << " width " << widths[i];
      bits += static_cast<uint32_t>(widths[i]);
      ASSERT_EQ(bs_bits_processed(&reader), bits);
    }
    EXPECT_FALSE(bs_overrun(&reader));
    // The array was sized by rounding the bits up to whole bytes, so aligning lands exactly on its
    // end and the next bit is the first one outside.
    bs_read_byte_align(&reader);
    EXPECT_EQ(bs_getbits(&reader, 1), 0u);  // one past the end
    EXPECT_TRUE(bs_overrun(&reader));

    // Resetting clears the overrun and goes back to the first bit of the same array.
    bs_reset(&reader);
    EXPECT_FALSE(bs_overrun(&reader));
    EXPECT_EQ(bs_getbits(&reader, widths[0]), values[0]);
  }
}

TEST(BitBuffer, SkipAndAlign) {
  uint8_t bytes[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  BitBuffer bs;
  bs_init(&bs, bytes, 6);
  // Skipping the 1 of 0x12 leaves 2 and 3 as the next eight bits.
  bs_skipbits(&bs, 4);
  EXPECT_EQ(bs_getbits(&bs, 8), 0x23u);
  EXPECT_EQ(bs_read_byte_align(&bs), 4);
  EXPECT_EQ(bs_bits_processed(&bs), 16u);
  EXPECT_EQ(bs_read_byte_align(&bs), 0);
  bs_skipbits(&bs, 11);  // one byte and three bits
  EXPECT_EQ(bs.position, 3u);
  EXPECT_EQ(bs.bytesDone, 3u);
  EXPECT_EQ(bs.bitsLeft, 5);
  // Three bits of 0x78 were skipped, and its low five bits are 11000.
  EXPECT_EQ(bs_getbits(&bs, 5), 0x18u);
  bs_skipbits(&bs, 6);
  EXPECT_EQ(bs.bitsLeft, 2);
  bs_skipbits(&bs, 3);  // the remainder goes negative: one more byte
  EXPECT_EQ(bs.position, 5u);
  EXPECT_EQ(bs.bitsLeft, 7);
  EXPECT_EQ(bs_getbits(&bs, 7), 0x3Cu);
  // The steps add up to 48 bits, the whole array. Using up the last bit is not yet an overrun.
  EXPECT_EQ(bs_bits_processed(&bs), 16u + 11u + 5u + 6u + 3u + 7u);
  EXPECT_FALSE(bs_overrun(&bs));
}

// A buffer inside guard bytes: nothing outside [data, data + size) may change.
struct Guarded {
  // Bytes kept on each side of the usable area, enough to catch a stray write of a few bytes.
  static constexpr size_t kGuard = 16;
  explicit Guarded(size_t n) : storage(n + 2 * kGuard, 0xEE) {}
  uint8_t* data() { return storage.data() + kGuard; }
  // n has to be the size given to the constructor, since it locates the guard behind the data.
  bool guardsIntact(size_t n) const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (storage[i] != 0xEE || storage[kGuard + n + i] != 0xEE) return false;
    }
    return true;
  }
  std::vector<uint8_t> storage;
};

TEST(BitBuffer, WritesPastTheEndAreDropped) {
  Guarded g(2);
  BitBuffer bs;
  bs_init(&bs, g.data(), 2);
  bs_putbits(&bs, 24, 0x112233);  // the third byte does not wrap onto byte 0 any more
  EXPECT_TRUE(bs_overrun(&bs));
  EXPECT_EQ(g.data()[0], 0x11);
  EXPECT_EQ(g.data()[1], 0x22);
  // The count includes the dropped bits: 24 were requested though only 16 fit.
  EXPECT_EQ(bs_bits_processed(&bs), 24u);
  // Writing on after an overrun must stay harmless to both the guards and the bytes already
  // stored.
  bs_putbits(&bs, 32, 0xFFFFFFFF);
  bs_write_byte_align(&bs);
  EXPECT_TRUE(g.guardsIntact(2));
  EXPECT_EQ(g.data()[0], 0x11);
}

TEST(BitBuffer, ReadsPastTheEndGiveZeroBits) {
  Guarded g(2);
  g.data()[0] = 0xFF;
  g.data()[1] = 0xFF;
  BitBuffer bs;
  bs_init(&bs, g.data(), 2);
  EXPECT_EQ(bs_getbits(&bs, 12), 0xFFFu);
  EXPECT_FALSE(bs_overrun(&bs));
  EXPECT_EQ(bs_getbits(&bs, 8), 0xF0u);  // four real bits, four zero bits
  EXPECT_TRUE(bs_overrun(&bs));
  EXPECT_EQ(bs_getbits(&bs, 32), 0u);
  // 12 + 8 + 32 bits requested, though the array holds 16.
  EXPECT_EQ(bs_bits_processed(&bs), 52u);  // callers still see how far they asked to go
}

TEST(BitBuffer, SkipPastTheEndMarksOverrun) {
  uint8_t bytes[2] = {0xAA, 0xBB};
  BitBuffer bs;
  bs_init(&bs, bytes, 2);
  // Moving exactly to the end is allowed; the one further bit below makes it an overrun.
  bs_skipbits(&bs, 16);
  EXPECT_FALSE(bs_overrun(&bs));
  bs_skipbits(&bs, 1);
  EXPECT_TRUE(bs_overrun(&bs));
  EXPECT_EQ(bs_getbits(&bs, 8), 0u);
  // The largest int must not wrap the position round; it stays at the array's size.
  bs_skipbits(&bs, 0x7FFFFFFF);
  EXPECT_EQ(bs.position, 2u);
}

TEST(BitBuffer, ZeroSizeAndUnboundBuffersNeverTouchMemory) {
  // Negative sizes behave like 0: the writes are dropped and the reads give zero bits.
  for (int32_t size : {0, -1, -100}) {
    uint8_t byte = 0x77;
    BitBuffer bs;
    bs_init(&bs, &byte, size);
    bs_putbits(&bs, 8, 0);
    EXPECT_EQ(bs_getbits(&bs, 8), 0u);
    EXPECT_TRUE(bs_overrun(&bs));
    EXPECT_EQ(byte, 0x77);
  }
  BitBuffer unbound;  // as constructed, before bs_init
  bs_putbits(&unbound, 8, 0xFF);
  EXPECT_EQ(bs_getbits(&unbound, 8), 0u);
  EXPECT_TRUE(bs_overrun(&unbound));
  BitBuffer nullData;
  // A null array counts as having no data, even with a size of 10.
  bs_init(&nullData, nullptr, 10);
  EXPECT_EQ(bs_getbits(&nullData, 3), 0u);
  EXPECT_TRUE(bs_overrun(&nullData));
  // Null states are ignored.
  bs_init(nullptr, nullptr, 0);
  bs_putbits(nullptr, 3, 1);
  EXPECT_EQ(bs_getbits(nullptr, 3), 0u);
  EXPECT_EQ(bs_bits_processed(nullptr), 0u);
}

TEST(BitBuffer, FieldsWiderThan32Bits) {
  uint8_t bytes[6] = {};
  BitBuffer bs;
  bs_init(&bs, bytes, 6);
  // The value has only 32 bits, so the first 8 bits of the field are zero and 0xDEADBEEF fills
  // bytes 1 to 4.
  bs_putbits(&bs, 40, 0xDEADBEEF);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0xDE);
  EXPECT_EQ(bytes[4], 0xEF);
  bs_init(&bs, bytes, 6);
  EXPECT_EQ(bs_getbits(&bs, 40), 0xDEADBEEFu);
  EXPECT_EQ(bs_bits_processed(&bs), 40u);
}

// Random operations over random small buffers: never outside the array, whatever the sequence.
TEST(BitBuffer, RandomOperationsStayInsideTheArray) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    // Sizes 0 to 8, so an empty array is among them.
    const size_t n = rng() % 9;
    Guarded g(n);
    BitBuffer bs;
    bs_init(&bs, g.data(), static_cast<int32_t>(n));
    for (int op = 0; op < 40; ++op) {
      // Widths from -3 to 36 cover negative, zero and over-wide fields.
      const int width = static_cast<int>(rng() % 40) - 3;
      switch (rng() % 5) {
        case 0:
          bs_putbits(&bs, width, rng());
          break;
        case 1:
          bs_getbits(&bs, width);
          break;
        case 2:
          bs_skipbits(&bs, width);
          break;
        case 3:
          bs_write_byte_align(&bs);
          break;
        default:
          bs_read_byte_align(&bs);
          break;
      }
      // The position may equal n, just behind the last byte, but never go further.
      ASSERT_LE(bs.position, n);
      // bitsLeft never rests at 0: a finished byte moves the position on and starts again at 8.
      ASSERT_GE(bs.bitsLeft, 1);
      ASSERT_LE(bs.bitsLeft, 8);
    }
    ASSERT_TRUE(g.guardsIntact(n));
  }
}

}  // namespace
}  // namespace vekaudiocodec
