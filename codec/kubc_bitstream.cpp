// Bit reader, writer and copier of the AAC data-stream editor.
#include "kubc_bitstream.h"

#include <algorithm>
#include <cstring>

namespace {

// As the largest uint64_t it never compares below a requested bit count, so the overrun and room
// tests need no extra case for unbounded ranges.
constexpr uint64_t kUnbounded = UINT64_MAX;

// Collects the field in steps that end at byte boundaries. With bitOffset 6 and n 5, the first
// step takes the 2 low bits of this byte, the second the 3 high bits of the next.
uint32_t readBits(KUBC_bitreader* r, unsigned n, bool checked) noexcept {
  if (n == 0 || r->cur == nullptr) return 0;
  const uint64_t left = KUBC_bitstream_BitsLeft(r);
  unsigned take = n;
  if (left < n) {
    if (checked && r->onOverrun != nullptr) r->onOverrun(r->context);
    // The clamp applies with checked false too; that flag only decides whether the handler is
    // called.
    take = static_cast<unsigned>(left);
  }
  uint32_t value = 0;
  unsigned remaining = take;
  while (remaining > 0) {
    const unsigned space = 8 - r->bitOffset;
    const unsigned step = std::min(space, remaining);
    const unsigned shift = space - step;
    const uint32_t bits = (static_cast<uint32_t>(*r->cur) >> shift) & ((1u << step) - 1u);
    value = (value << step) | bits;
    remaining -= step;
    r->bitOffset += step;
    if (r->bitOffset == 8) {
      r->bitOffset = 0;
      ++r->cur;
    }
  }
  // Moves a short read up to its place in the field: with n 8 and 3 bits left, the result is those
  // 3 bits followed by 5 zeros.
  return value << (n - take);
}

}  // namespace

void KUBC_bitstream_InitReader(KUBC_bitreader* reader, const uint8_t* data, size_t size) noexcept {
  if (reader == nullptr) return;
  reader->cur = data;
  reader->end = data != nullptr ? data + size : nullptr;
  reader->bitOffset = 0;
  reader->onOverrun = nullptr;
  reader->context = nullptr;
}

void KUBC_bitstream_InitWriter(KUBC_bitwriter* writer, uint8_t* data, size_t size) noexcept {
  if (writer == nullptr) return;
  writer->cur = data;
  writer->end = data != nullptr ? data + size : nullptr;
  writer->bitOffset = 0;
}

uint64_t KUBC_bitstream_BitsLeft(const KUBC_bitreader* reader) noexcept {
  // This test must precede the one on end: a reader bound to null data has both pointers null and
  // counts as empty, not as unbounded.
  if (reader->cur == nullptr) return 0;
  if (reader->end == nullptr) return kUnbounded;
  if (reader->cur >= reader->end) return 0;
  return static_cast<uint64_t>(reader->end - reader->cur) * 8u - reader->bitOffset;
}

uint64_t KUBC_bitstream_Room(const KUBC_bitwriter* writer) noexcept {
  if (writer->cur == nullptr) return 0;
  if (writer->end == nullptr) return kUnbounded;
  if (writer->cur >= writer->end) return 0;
  return static_cast<uint64_t>(writer->end - writer->cur) * 8u - writer->bitOffset;
}

uint32_t KUBC_bitstream_Read(KUBC_bitreader* reader, unsigned n) noexcept {
  return readBits(reader, std::min(n, 24u), true);
}

uint32_t KUBC_bitstream_ReadUnsafe(KUBC_bitreader* reader, unsigned n) noexcept {
  return readBits(reader, std::min(n, 24u), false);
}

void KUBC_bitstream_Skip(KUBC_bitreader* reader, uint64_t n) noexcept {
  if (n == 0 || reader->cur == nullptr) return;
  const uint64_t left = KUBC_bitstream_BitsLeft(reader);
  if (left < n) {
    if (reader->onOverrun != nullptr) reader->onOverrun(reader->context);
    reader->cur = reader->end;
    reader->bitOffset = 0;
    return;
  }
  // Counts from the start of the current byte: offset 5 and n 12 give 17, so cur moves 2 bytes and
  // the offset becomes 1.
  const uint64_t bits = reader->bitOffset + n;
  reader->cur += bits / 8u;
  reader->bitOffset = static_cast<uint32_t>(bits % 8u);
}

void KUBC_bitstream_Unread(KUBC_bitreader* reader, unsigned n) noexcept {
  if (reader->cur == nullptr) return;
  if (n <= reader->bitOffset) {
    reader->bitOffset -= n;
    return;
  }
  const unsigned rest = n - reader->bitOffset;
  // Steps back by whole bytes, rounded up. At offset 3 with n 5, rest is 2, so cur moves back 1
  // byte and the offset becomes 6.
  reader->cur -= (rest + 7u) / 8u;
  reader->bitOffset = (8u - rest % 8u) % 8u;
}

unsigned KUBC_bitstream_ByteAlign(KUBC_bitreader* reader) noexcept {
  const unsigned skip = (8u - reader->bitOffset) % 8u;
  KUBC_bitstream_Skip(reader, skip);
  return skip;
}

void KUBC_bitstream_Write(KUBC_bitwriter* writer, unsigned n, uint32_t value) noexcept {
  if (writer->cur == nullptr || n == 0) return;
  if (n > 32) n = 32;
  // Tested before any bit is stored, so a field is written whole or not at all. Room is 0 once cur
  // is null, which lets a caller issue several writes and test cur once at the end.
  if (KUBC_bitstream_Room(writer) < n) {
    writer->cur = nullptr;
    return;
  }
  unsigned remaining = n;
  while (remaining > 0) {
    const unsigned space = 8 - writer->bitOffset;
    const unsigned step = std::min(space, remaining);
    const unsigned shift = space - step;
    const uint32_t mask = (1u << step) - 1u;
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(value) >> (remaining - step)) & mask;
    *writer->cur = static_cast<uint8_t>((*writer->cur & ~(mask << shift)) | (bits << shift));
    remaining -= step;
    writer->bitOffset += step;
    if (writer->bitOffset == 8) {
      writer->bitOffset = 0;
      ++writer->cur;
    }
  }
}

void KUBC_bitstream_WriteAlign(KUBC_bitwriter* writer) noexcept {
  KUBC_bitstream_Write(writer, (8u - writer->bitOffset) % 8u, 0);
}

uint64_t KUBC_bitstream_Copy(KUBC_bitreader* reader, KUBC_bitwriter* writer, uint64_t n) noexcept {
  // With the count limited up front, the reads below cannot trigger the overrun handler and the
  // writes cannot null the writer.
  const uint64_t count = std::min({n, KUBC_bitstream_BitsLeft(reader), KUBC_bitstream_Room(writer)});
  uint64_t remaining = count;
  if (reader->bitOffset == writer->bitOffset) {
    // Same phase: the head up to the byte boundary as one field, whole bytes by memcpy, the tail.
    const unsigned head = static_cast<unsigned>(std::min<uint64_t>((8u - reader->bitOffset) % 8u, remaining));
    KUBC_bitstream_Write(writer, head, KUBC_bitstream_Read(reader, head));
    remaining -= head;
    if (reader->bitOffset == 0 && remaining >= 8) {
      const uint64_t bytes = remaining / 8u;
      // Both cursors are on a byte boundary here. From offset 5 with 30 bits to copy, the head
      // takes 3 bits, this moves 3 bytes, and 3 bits remain for the loop.
      std::memmove(writer->cur, reader->cur, static_cast<size_t>(bytes));
      writer->cur += bytes;
      reader->cur += bytes;
      remaining -= bytes * 8u;
    }
  }
  // Copies the tail, or the whole range when the two offsets differ, in the largest fields Read
  // delivers.
  while (remaining > 0) {
    const unsigned step = static_cast<unsigned>(std::min<uint64_t>(remaining, 24u));
    KUBC_bitstream_Write(writer, step, KUBC_bitstream_Read(reader, step));
    remaining -= step;
  }
  return count;
}
