/*
 * Binds the bit reader to a caller's bytes and moves it to byte boundaries.
 */
#include "aacdec_bitstream.h"

void CBitstream::InitBits(const unsigned char* buffer, size_t length) {
  start_ = buffer;
  length_ = buffer ? length : 0;
  pos_ = 0;
}

int CBitstream::ByteAlign() {
  const int skip = static_cast<int>((8 - (pos_ & 7)) & 7);
  pos_ += skip;
  return skip;
}
