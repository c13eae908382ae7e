// Bit reader, bit writer and bit copier of the AAC data-stream editor.
//
// Fields are most significant bit first. A reader or writer covers [cur, end); `end` null means
// unbounded, which the editor never uses for stream data: every range it reads is bound to the
// smaller of the frame end and the caller's buffer end.
//
// Reader: a read that would pass `end` calls `onOverrun(context)` once per such read, returns the
// bits that remain followed by zero bits and parks the reader at `end`. No byte at or past `end`
// is ever touched.
// Writer: a field that would pass `end` sets `cur` to null and writes nothing; every later write
// on that writer is dropped. Otherwise only the field's own bit positions change.
#ifndef VEKAUDIOCODEC_KUBC_BITSTREAM_H_
#define VEKAUDIOCODEC_KUBC_BITSTREAM_H_

#include <cstddef>
#include <cstdint>

struct KUBC_bitreader {
  const uint8_t* cur;              // current byte
  const uint8_t* end;              // one past the last readable byte; null: unbounded
  uint32_t bitOffset;              // bits already read of *cur (0..7)
  void (*onOverrun)(void* context);  // called when a read would pass end; may be null
  void* context;                   // handed to onOverrun
};

struct KUBC_bitwriter {
  uint8_t* cur;       // current byte; null after a write that did not fit
  uint8_t* end;       // one past the last writable byte; null: unbounded
  uint32_t bitOffset;  // bits already written of *cur (0..7)
};

// Binds a reader to data[0 .. size-1] at bit 0, without an overrun handler.
void KUBC_bitstream_InitReader(KUBC_bitreader* reader, const uint8_t* data, size_t size) noexcept;
// Binds a writer to data[0 .. size-1] at bit 0.
void KUBC_bitstream_InitWriter(KUBC_bitwriter* writer, uint8_t* data, size_t size) noexcept;

// Bits left before end (UINT64_MAX for an unbounded reader).
uint64_t KUBC_bitstream_BitsLeft(const KUBC_bitreader* reader) noexcept;
// Room in bits before end (0 after a failed write, UINT64_MAX when unbounded).
uint64_t KUBC_bitstream_Room(const KUBC_bitwriter* writer) noexcept;

// The next n bits (n 0..24), most significant first.
uint32_t KUBC_bitstream_Read(KUBC_bitreader* reader, unsigned n) noexcept;
// The same without the end test: bits at or past end read as 0 and the handler is not called.
uint32_t KUBC_bitstream_ReadUnsafe(KUBC_bitreader* reader, unsigned n) noexcept;
// Skips n bits; past end it behaves as a read (handler, parked at end).
void KUBC_bitstream_Skip(KUBC_bitreader* reader, uint64_t n) noexcept;
// Moves back n bits (n no more than the bits read since the reader was bound).
void KUBC_bitstream_Unread(KUBC_bitreader* reader, unsigned n) noexcept;
// Skips to the next byte boundary; returns the bits skipped.
unsigned KUBC_bitstream_ByteAlign(KUBC_bitreader* reader) noexcept;

// Writes the n low bits of value (n 0..32), most significant first.
void KUBC_bitstream_Write(KUBC_bitwriter* writer, unsigned n, uint32_t value) noexcept;
// Writes zero bits up to the next byte boundary.
void KUBC_bitstream_WriteAlign(KUBC_bitwriter* writer) noexcept;

// Copies min(n, bits left in reader, room in writer) bits and returns that count.
uint64_t KUBC_bitstream_Copy(KUBC_bitreader* reader, KUBC_bitwriter* writer, uint64_t n) noexcept;

#endif  // VEKAUDIOCODEC_KUBC_BITSTREAM_H_
