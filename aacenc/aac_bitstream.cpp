// AAC encoder bit buffer; see aac_bitstream.h. Bits are stored most significant first; a write
// clears its target bits before setting them, so the buffer need not be zeroed.
#include "aac_bitstream.h"

#include <algorithm>
#include <cstdlib>

// Reads and writes bit fields in a caller-owned byte buffer through a cursor made of a byte
// position and the bits left in that byte. Writing, reading and skipping cut a field at byte
// borders and go through nextByte, which handles the wrap of a ring buffer. Between calls bitsLeft
// stays within 1 to 8, where 8 means an untouched byte. Accesses outside the buffer read as zero
// or are dropped while the counters move on, so a caller detects an overrun by comparing the bit
// count with the size afterwards. An init function must run before the others.
const uint32_t bitMask[33] = {0x0,       0x1,        0x3,        0x7,        0xf,       0x1f,      0x3f,
                              0x7f,      0xff,       0x1ff,      0x3ff,      0x7ff,     0xfff,     0x1fff,
                              0x3fff,    0x7fff,     0xffff,     0x1ffff,    0x3ffff,   0x7ffff,   0xfffff,
                              0x1fffff,  0x3fffff,   0x7fffff,   0xffffff,   0x1ffffff, 0x3ffffff, 0x7ffffff,
                              0xfffffff, 0x1fffffff, 0x3fffffff, 0x7fffffff, 0xffffffff};

namespace {

// Mode 1 works on buffer1, any other mode on buffer2; init leaves the unused pointer null.
uint8_t* activeBuffer(const AACBitStream* bs) { return bs->mode == 1 ? bs->buffer1 : bs->buffer2; }

// Moves to the next byte once the current one is complete.
void nextByte(AACBitStream* bs) {
  // bytesDone keeps growing across a wrap, while position starts again at 0.
  bs->bitsLeft = 8;
  bs->bytesDone++;
  bs->position++;
  if (bs->wrapSize > 0 && bs->position >= bs->wrapSize) bs->position = 0;
}

bool inBounds(const AACBitStream* bs) { return bs->position >= 0 && bs->position < bs->size; }

// Reads k (<= bits left in the byte) bits of the current byte from the given slot.
uint32_t readPiece(AACBitStream* bs, uint8_t* buf, int n) {
  uint32_t out = 0;
  while (n > 0) {
    // Takes what the current byte still holds. With 3 bits left, a read of 6 takes those 3 and
    // then the top 3 of the next byte.
    const int k = std::min<int>(n, bs->bitsLeft);
    const int shift = bs->bitsLeft - k;
    const uint32_t byte = (buf && inBounds(bs)) ? buf[bs->position] : 0u;
    out = (out << k) | ((byte >> shift) & bitMask[k]);
    bs->bitsLeft = int16_t(bs->bitsLeft - k);
    bs->bitCount += k;
    n -= k;
    if (bs->bitsLeft == 0) nextByte(bs);
  }
  return out;
}

void init(AACBitStream* bs, uint8_t* buffer, int size, int mode) {
  bs->buffer1 = mode == 1 ? buffer : nullptr;
  bs->buffer2 = mode == 1 ? nullptr : buffer;
  bs->mode = mode;
  bs->wordSize = 8;
  bs->size = size;
  // The stream starts as a ring over the whole buffer; callers that want a hard end must set the
  // wrap size to 0 afterwards.
  bs->wrapSize = size;
  BsReset(bs);
}

}  // namespace

// Selects mode 0 and therefore buffer2, while BsInit2 selects mode 1 and buffer1.
void BsInit1(AACBitStream* bs, uint8_t* buffer, int size) { init(bs, buffer, size, 0); }
void BsInit2(AACBitStream* bs, uint8_t* buffer, int size) { init(bs, buffer, size, 1); }
void BsSetWrapSize(AACBitStream* bs, int wrapSize) { bs->wrapSize = std::max(0, wrapSize); }

void BsReset(AACBitStream* bs) {
  bs->position = 0;
  bs->bytesDone = 0;
  bs->bitCount = 0;
  bs->bitsLeft = 8;
}

// Writes the low n bits of value, highest first, at most 32. For 10 bits of 0x2A5 at a fresh byte,
// the first pass stores 0xA9 and the second puts the remaining 01 at the top of the next byte.
void BsPutBits(AACBitStream* bs, int n, uint32_t value) {
  if (n <= 0) return;
  if (n > 32) n = 32;
  uint8_t* buf = activeBuffer(bs);
  bs->bitCount += n;
  while (n > 0) {
    const int k = std::min<int>(n, bs->bitsLeft);
    const uint32_t piece = (value >> (n - k)) & bitMask[k];
    const int shift = bs->bitsLeft - k;
    if (buf && inBounds(bs)) {
      const uint32_t mask = bitMask[k] << shift;
      // Only the bits under the mask change, so neighbouring fields in the byte survive.
      buf[bs->position] = uint8_t((buf[bs->position] & ~mask) | (piece << shift));
    }
    bs->bitsLeft = int16_t(bs->bitsLeft - k);
    n -= k;
    if (bs->bitsLeft == 0) nextByte(bs);
  }
}

// Pads with zero bits and returns how many; a byte not yet started needs none.
int BsPutBitsByteAlign(AACBitStream* bs) {
  const int n = bs->bitsLeft == 8 ? 0 : bs->bitsLeft;
  BsPutBits(bs, n, 0);
  return n;
}

// Moves over whole bytes too and leaves their contents alone, which lets a header be filled in
// later.
void BsSkipNBits(AACBitStream* bs, int n) {
  if (n <= 0) return;
  bs->bitCount += n;
  while (n > 0) {
    const int k = std::min<int>(n, bs->bitsLeft);
    bs->bitsLeft = int16_t(bs->bitsLeft - k);
    n -= k;
    if (bs->bitsLeft == 0) nextByte(bs);
  }
}

void BsRewindNBits(AACBitStream* bs, int n) {
  if (n <= 0) return;
  const int64_t ring = int64_t(bs->wrapSize > 0 ? bs->wrapSize : bs->size) * 8;
  // Works on an absolute bit position. In a 100-byte ring, going back 3 bits from the start gives
  // -3 + 800 = 797, which is byte 99 with 3 bits left.
  int64_t pos = int64_t(bs->position) * 8 + (8 - bs->bitsLeft) - n;
  if (ring > 0) {
    while (pos < 0) pos += ring;
  } else if (pos < 0) {
    pos = 0;
  }
  bs->position = int32_t(pos / 8);
  bs->bitsLeft = int16_t(8 - pos % 8);
  bs->bitCount -= n;
}

// One call delivers at most 8 bits; BsGetBits assembles longer fields and picks the reader that
// matches the mode.
uint32_t GetBits(AACBitStream* bs, int n) { return readPiece(bs, bs->buffer2, std::min(n, 8)); }
uint32_t GetBitsDSP(AACBitStream* bs, int n) { return readPiece(bs, bs->buffer1, std::min(n, 8)); }

uint32_t BsGetBits(AACBitStream* bs, int n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  uint32_t out = 0;
  while (n > 0) {
    const int k = std::min(n, 8);
    const uint32_t piece = bs->mode == 1 ? GetBitsDSP(bs, k) : GetBits(bs, k);
    out = k == 32 ? piece : ((out << k) | piece);
    n -= k;
  }
  return out;
}

// Restoring the whole record undoes the cursor and the counters together, so the read leaves no
// trace.
uint32_t BsLookAhead(AACBitStream* bs, int n) {
  const AACBitStream saved = *bs;
  const uint32_t v = BsGetBits(bs, n);
  *bs = saved;
  return v;
}

// Skips the rest of the byte without altering it, unlike BsPutBitsByteAlign, which zeroes it.
int BsByteAlign(AACBitStream* bs) {
  const int n = bs->bitsLeft == 8 ? 0 : bs->bitsLeft;
  if (n > 0) {
    bs->bitCount += n;
    nextByte(bs);
  }
  return n;
}

// Stops at the end of the current byte: with 3 bits left, a request for 10 moves 3. BsSkipNBits
// crosses bytes.
void BsSkipBits(AACBitStream* bs, int n) {
  if (n <= 0) return;
  n = std::min<int>(n, bs->bitsLeft);
  bs->bitsLeft = int16_t(bs->bitsLeft - n);
  bs->bitCount += n;
  if (bs->bitsLeft == 0) nextByte(bs);
}

// Copies from the start of the current byte, even if part of it has been consumed, and does not
// move the cursor.
int BsCopyBytes(AACBitStream* bs, uint8_t* destination, int n) {
  const uint8_t* buf = activeBuffer(bs);
  int32_t pos = bs->position;
  for (int i = 0; i < n; ++i) {
    destination[i] = (buf && pos >= 0 && pos < bs->size) ? buf[pos] : 0;
    pos++;
    if (bs->wrapSize > 0 && pos >= bs->wrapSize) pos = 0;
  }
  return n;
}

// Saves the cursor and the buffer pointers, not the bytes they point to.
void BsSaveBufState(const AACBitStream* bs, AACBitStream* copy) { *copy = *bs; }

void BsCopyBitBuf(const AACBitStream* source, AACBitStream* destination) {
  const uint8_t* src = activeBuffer(source);
  uint8_t* dst = activeBuffer(destination);
  // Copies from the start of the buffer and includes a partly filled byte: 12 bits give 2 bytes.
  // The destination keeps its own mode, size and wrap size.
  const int n = std::min({(source->bitCount + 8) / 8, source->size, destination->size});
  if (src && dst) std::copy_n(src, std::max(0, n), dst);
  destination->position = source->position;
  destination->bitsLeft = source->bitsLeft;
  destination->bytesDone = source->bytesDone;
  destination->bitCount = source->bitCount;
}

int BsGetBufSize(const AACBitStream* bs) { return bs->size; }
int BsGetBufOriginalSize(const AACBitStream* bs) { return bs->wrapSize; }
int BsGetBitsRead(const AACBitStream* bs) { return bs->bitCount; }
void BsClearBitsRead(AACBitStream* bs) { bs->bitCount = 0; }
// Adds n to the count instead of replacing it.
void BsSetBitsRead(AACBitStream* bs, int n) { bs->bitCount += n; }
int BsSlotsLeft(const AACBitStream* bs) { return std::max(0, bs->size - bs->bytesDone); }

// Changes the size by n less the bytes done: size 100 with 30 done and n = 40 becomes 110. The bit
// count becomes its distance from 8 * n; the position stays.
void BsBufferUpdate(AACBitStream* bs, int n) {
  bs->size += n - bs->bytesDone;
  bs->bytesDone = 0;
  bs->bitCount = std::abs(bs->bitCount - 8 * n);
}
