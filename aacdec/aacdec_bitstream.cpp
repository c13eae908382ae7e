#include "aacdec_bitstream.h"

void CBitstream::InitBits(const unsigned char* buffer, size_t length) {
  start_ = buffer;
  length_ = buffer ? length : 0;
  pos_ = 0;
}

uint32_t CBitstream::PeekBits(int n) const {
  if (n <= 0) return 0;
  // Five bytes hold any 32-bit field at any bit offset; bytes outside the buffer are zero.
  uint64_t window = 0;
  const int64_t first = pos_ >> 3;
  for (int i = 0; i < 5; ++i) {
    const int64_t at = first + i;
    const uint64_t byte = (at >= 0 && at < static_cast<int64_t>(length_)) ? start_[at] : 0;
    window = (window << 8) | byte;
  }
  const int offset = static_cast<int>(pos_ & 7);
  return static_cast<uint32_t>((window >> (40 - offset - n)) & ((uint64_t{1} << n) - 1));
}

uint32_t CBitstream::GetBits(int n) {
  const uint32_t value = PeekBits(n);
  if (n > 0) pos_ += n;
  return value;
}

void CBitstream::SkipBits(int64_t n) {
  if (n > 0) pos_ += n;
}

int CBitstream::ByteAlign() {
  const int skip = static_cast<int>((8 - (pos_ & 7)) & 7);
  pos_ += skip;
  return skip;
}
