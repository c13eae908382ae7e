// AAC encoder bit buffer: a most-significant-bit-first writer and reader over a caller's byte array
// whose position may wrap like a ring. Every bitstream of the encoder (raw data blocks, ADTS headers,
// the AudioSpecificConfig, section/scalefactor/spectral data) goes through it.
//
// Ownership: the buffer is borrowed; it must outlive the AACBitStream. Nothing allocates.
// Bounds: with a non-zero wrap size (the default: BsInit sets it to the buffer size) the position
// wraps to 0 after the last byte. With wrap size 0 (BsSetWrapSize(bs, 0)) nothing wraps and a write
// past `size` bytes stores nothing while a read past it yields 0 bits; the byte and bit counters still
// advance, so a caller detects the overrun by comparing BsGetBitsRead with 8 x size.
#pragma once

#include <cstdint>

struct AACBitStream {
  uint8_t* buffer1;  // used in mode 1
  uint8_t* buffer2;  // used in mode 0
  int32_t mode;
  int16_t wordSize;   // bits per word, always 8
  int32_t size;       // buffer size, bytes (adjustable)
  int16_t bitsLeft;   // free bits in the current byte, 8 after initialisation
  int32_t position;   // current byte
  int32_t wrapSize;   // modulus of the position in bytes; 0 = no wrap
  int32_t bytesDone;  // bytes completed
  int32_t bitCount;   // bits written, skipped or read
};

// 2^n - 1 for n = 0 .. 32.
extern const uint32_t bitMask[33];

void BsInit1(AACBitStream* bs, uint8_t* buffer, int size);  // mode 0, buffer in the second slot
void BsInit2(AACBitStream* bs, uint8_t* buffer, int size);  // mode 1, buffer in the first slot
void BsSetWrapSize(AACBitStream* bs, int wrapSize);         // 0 = non-wrapping, bounded by size
void BsReset(AACBitStream* bs);
void BsPutBits(AACBitStream* bs, int n, uint32_t value);  // low n bits (0..32), MSB first
int BsPutBitsByteAlign(AACBitStream* bs);                 // zero bits to the byte boundary (0..7)
void BsSkipNBits(AACBitStream* bs, int n);
void BsRewindNBits(AACBitStream* bs, int n);
uint32_t BsGetBits(AACBitStream* bs, int n);    // n 0..32
uint32_t GetBits(AACBitStream* bs, int n);      // n 0..8, second slot
uint32_t GetBitsDSP(AACBitStream* bs, int n);   // n 0..8, first slot
uint32_t BsLookAhead(AACBitStream* bs, int n);  // BsGetBits, state restored
int BsByteAlign(AACBitStream* bs);
void BsSkipBits(AACBitStream* bs, int n);
int BsCopyBytes(AACBitStream* bs, uint8_t* destination, int n);
void BsSaveBufState(const AACBitStream* bs, AACBitStream* copy);
void BsCopyBitBuf(const AACBitStream* source, AACBitStream* destination);
int BsGetBufSize(const AACBitStream* bs);
int BsGetBufOriginalSize(const AACBitStream* bs);
int BsGetBitsRead(const AACBitStream* bs);
void BsClearBitsRead(AACBitStream* bs);
void BsSetBitsRead(AACBitStream* bs, int n);
int BsSlotsLeft(const AACBitStream* bs);
void BsBufferUpdate(AACBitStream* bs, int n);
