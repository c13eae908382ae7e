// Bit buffer: round trips, ring wrap, look-ahead and rewind; non-wrapping buffers refuse past-end accesses.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "aac_bitstream.h"

namespace {

// Widths run from 0 to 32 bits, so empty and full-word writes are both covered. At most 800 * 32 =
// 25600 bits, or 3200 bytes, go into the 4096-byte buffer, so this test does not reach the wrap.
TEST(BitStream, RandomRoundTrip) {
  std::mt19937 rng(5);
  std::vector<uint8_t> buf(4096);
  std::vector<std::pair<int, uint32_t>> items;
  AACBitStream w;
  BsInit1(&w, buf.data(), int(buf.size()));
  int total = 0;
  for (int i = 0; i < 800; ++i) {
    const int n = int(rng() % 33);
    const uint32_t v = rng() & bitMask[n];
    items.push_back({n, v});
    BsPutBits(&w, n, v);
    total += n;
  }
  EXPECT_EQ(BsGetBitsRead(&w), total);
  AACBitStream r;
  BsInit1(&r, buf.data(), int(buf.size()));
  for (auto [n, v] : items) ASSERT_EQ(BsGetBits(&r, n), v);
  // A second reader, opened with the other init call, has to see the same values from the same
  // bytes.
  AACBitStream r2;
  BsInit2(&r2, buf.data(), int(buf.size()));
  for (auto [n, v] : items) ASSERT_EQ(BsGetBits(&r2, n), v);
}

TEST(BitStream, WrapAlignLookAheadRewind) {
  uint8_t buf[4] = {0};
  AACBitStream bs;
  BsInit1(&bs, buf, 4);
  EXPECT_EQ(BsPutBitsByteAlign(&bs), 0);
  for (uint32_t b = 1; b <= 5; ++b) BsPutBits(&bs, 8, b);
  EXPECT_EQ(buf[0], 5);  // the fifth byte wraps to position 0
  EXPECT_EQ(buf[1], 2);
  BsPutBits(&bs, 3, 7);
  // The three bits just written leave five to fill the byte, and that padding count is the return
  // value; the aligned stream above gave 0.
  EXPECT_EQ(BsPutBitsByteAlign(&bs), 5);

  uint8_t data[4] = {0xA5, 0x3C, 0xFF, 0x00};
  AACBitStream r;
  BsInit1(&r, data, 4);
  EXPECT_EQ(BsGetBits(&r, 4), 0xAu);
  const AACBitStream before = r;
  // Four bits are gone, so the next twelve are the 5 of 0xA5 followed by 0x3C. The reader state
  // has to stay as it was, which the saved copy proves.
  EXPECT_EQ(BsLookAhead(&r, 12), 0x53Cu);
  EXPECT_EQ(r.position, before.position);
  EXPECT_EQ(r.bitsLeft, before.bitsLeft);
  EXPECT_EQ(r.bitCount, before.bitCount);
  EXPECT_EQ(BsGetBits(&r, 12), 0x53Cu);
  BsRewindNBits(&r, 12);
  EXPECT_EQ(BsGetBits(&r, 8), 0x53u);
  // The rewind went back to bit 4 and eight bits were read, so the reader stands at bit 12.
  // Aligning skips the low half of 0x3C, and the next byte is 0xFF.
  EXPECT_EQ(BsByteAlign(&r), 4);
  EXPECT_EQ(BsGetBits(&r, 8), 0xFFu);
}

TEST(BitStream, NonWrappingRefusesPastEnd) {
  std::vector<uint8_t> mem(8, 0xCD);  // guard bytes around a 4-byte buffer at mem[2..5]
  AACBitStream bs;
  BsInit1(&bs, mem.data() + 2, 4);
  BsSetWrapSize(&bs, 0);
  for (int i = 0; i < 10; ++i) BsPutBits(&bs, 8, 0x11);
  EXPECT_EQ(mem[0], 0xCD);
  EXPECT_EQ(mem[1], 0xCD);
  EXPECT_EQ(mem[6], 0xCD);
  EXPECT_EQ(mem[7], 0xCD);
  EXPECT_EQ(mem[2], 0x11);
  EXPECT_EQ(mem[5], 0x11);
  EXPECT_EQ(BsGetBitsRead(&bs), 80);  // counters advance: the caller sees the overrun
  EXPECT_GT(BsGetBitsRead(&bs), 8 * BsGetBufSize(&bs));
  AACBitStream r;
  BsInit1(&r, mem.data() + 2, 4);
  BsSetWrapSize(&r, 0);
  EXPECT_EQ(BsGetBits(&r, 32), 0x11111111u);
  EXPECT_EQ(BsGetBits(&r, 16), 0u);  // past the end: zeros
  uint8_t out[6];
  BsInit1(&r, mem.data() + 2, 4);
  BsSetWrapSize(&r, 0);
  // The return value is the count asked for, not the count available: four real bytes, then two
  // zeros.
  EXPECT_EQ(BsCopyBytes(&r, out, 6), 6);
  EXPECT_EQ(out[3], 0x11);
  EXPECT_EQ(out[5], 0);
  uint8_t none = 0x42;
  AACBitStream z;
  BsInit1(&z, &none, 0);
  BsPutBits(&z, 8, 0xFF);
  EXPECT_EQ(none, 0x42);
}

TEST(BitStream, Counters) {
  uint8_t buf[16];
  AACBitStream bs;
  BsInit1(&bs, buf, 16);
  BsPutBits(&bs, 20, 0xABCDE);
  // Only completed bytes count as used: 20 bits fill two, so 16 - 2 = 14.
  EXPECT_EQ(BsSlotsLeft(&bs), 14);
  BsSkipNBits(&bs, 4);
  EXPECT_EQ(BsGetBitsRead(&bs), 24);
  // Despite its name this call adds to the counter: 24 + 8 = 32.
  BsSetBitsRead(&bs, 8);
  EXPECT_EQ(BsGetBitsRead(&bs), 32);
  BsClearBitsRead(&bs);
  EXPECT_EQ(BsGetBitsRead(&bs), 0);
  EXPECT_EQ(BsGetBufOriginalSize(&bs), 16);
}

TEST(BitStream, CopyBitBufAndBufferUpdate) {
  uint8_t a[8] = {}, b[8] = {};
  AACBitStream src, dst;
  BsInit1(&src, a, 8);
  BsInit1(&dst, b, 8);
  BsPutBits(&src, 12, 0xABC);
  BsCopyBitBuf(&src, &dst);
  EXPECT_EQ(b[0], 0xAB);
  // Only the upper half of this byte has been written so far. The copied position lets the next
  // four bits complete it to 0xCD.
  EXPECT_EQ(b[1] & 0xF0, 0xC0);
  EXPECT_EQ(dst.position, src.position);
  EXPECT_EQ(dst.bitsLeft, src.bitsLeft);
  EXPECT_EQ(BsGetBitsRead(&dst), 12);
  BsPutBits(&dst, 4, 0xD);
  EXPECT_EQ(b[1], 0xCD);
  BsBufferUpdate(&dst, 1);  // size += 1 - 2 completed bytes; bit counter |16 - 8|
  EXPECT_EQ(BsGetBufSize(&dst), 7);
  EXPECT_EQ(BsGetBitsRead(&dst), 8);
  EXPECT_EQ(BsSlotsLeft(&dst), 7);
  AACBitStream copy;
  BsSaveBufState(&dst, &copy);
  EXPECT_EQ(copy.size, dst.size);
  uint8_t out[3];
  BsInit1(&src, a, 8);
  EXPECT_EQ(BsCopyBytes(&src, out, 3), 3);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(src.position, 0);  // copying does not move
}

}  // namespace
