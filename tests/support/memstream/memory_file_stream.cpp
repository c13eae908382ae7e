/*
 * Keeps one position that reading, writing, seeking and line reading share, so a read after a
 * write carries on where the write ended. Transfers never throw for bad arguments: they report 0
 * and leave the position alone.
 */
#include "memory_file_stream.h"

#include <algorithm>

namespace memstream {

unsigned long MemoryFileStream::write(const void* data, unsigned long length) {
  // The position is tested before the subtraction, which would wrap around if it lay beyond
  // kMaxBytes. A write that does not fit is refused whole, never shortened.
  if (!writable || data == nullptr || length == 0 || position > kMaxBytes || length > kMaxBytes - position) {
    return 0;
  }
  const uint64_t end = position + length;
  if (end > bytes.size()) {
    bytes.resize(end, 0);
  }
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::copy_n(in, length, bytes.begin() + static_cast<std::ptrdiff_t>(position));
  position = end;
  return length;
}

unsigned long MemoryFileStream::read(void* data, unsigned long length) {
  ++reads;
  if (data == nullptr || position >= bytes.size()) {
    return 0;
  }
  const uint64_t n = std::min<uint64_t>(length, bytes.size() - position);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), n, static_cast<unsigned char*>(data));
  position += n;
  return static_cast<unsigned long>(n);
}

bool MemoryFileStream::seek(uint64_t to, int origin) {
  if (!seekable) {
    return false;
  }
  if (origin == 0) {
    position = to;
    return true;
  }
  // Here `to` counts backwards from the end: with 10 bytes, 0 gives position 10 and 4 gives
  // position 6.
  if (origin == 2 && to <= bytes.size()) {
    position = bytes.size() - to;
    return true;
  }
  return false;
}

int MemoryFileStream::readLine(char* buffer, unsigned long capacity) {
  if (buffer == nullptr || capacity < 2 || position >= bytes.size()) {
    return 0;
  }
  unsigned long n = 0;
  // One byte stays free for the terminator, so a long line comes in pieces: capacity 4 turns
  // "abcdef\n" into "abc", "def" and "\n".
  while (n < capacity - 1 && position < bytes.size()) {
    const char c = static_cast<char>(bytes[position++]);
    buffer[n++] = c;
    if (c == '\n') {
      break;
    }
  }
  buffer[n] = '\0';
  return 1;
}

}  // namespace memstream
