// Bit reader of the AAC decoder: fields most significant bit first over a caller's byte range.
//
// Bounds: nothing outside [buffer, buffer + length) is read. Bits at or past the end read as
// zero; the position and the processed-bit count keep advancing, so a caller compares
// GetProcessedBits() with 8 * length (or asks Overrun()) to see that it ran past the end.
#ifndef AACDEC_AACDEC_BITSTREAM_H_
#define AACDEC_AACDEC_BITSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

class CBitstream {
 public:
  // Binds the reader to length bytes at buffer (a null buffer reads as empty) and rewinds.
  void InitBits(const unsigned char* buffer, size_t length);
  // Reads n bits (0..32), right-aligned.
  uint32_t GetBits(int n);
  // The next n bits (0..32) without consuming them.
  uint32_t PeekBits(int n) const;
  uint32_t GetBit() { return GetBits(1); }
  // The next bits, left-aligned, without consuming them: the first *valid (32 to 64) are the
  // stream's, bytes past the end read as zero. Lets a loop take several short fields from one
  // load.
  uint64_t PeekWindow(int* valid) const;
  // Advances n bits (n >= 0).
  void SkipBits(int64_t n);
  // Bits consumed since InitBits.
  int64_t GetProcessedBits() const { return pos_; }
  // Skips to the next multiple of 8 of the processed-bit count (alignment is relative to the
  // buffer start); returns the bits skipped.
  int ByteAlign();
  // Bits between the position and the end (negative once past the end).
  int64_t BitsLeft() const { return static_cast<int64_t>(length_) * 8 - pos_; }
  // True once the position has passed the end of the buffer.
  bool Overrun() const { return BitsLeft() < 0; }
  // Escape of AAC spectral codebook 11: a value other than +-16 comes back unchanged; for +-16
  // reads the escape (N ones, a zero, an (N + 4)-bit word w) and returns 2^(N+4) + w with the
  // value's sign, held in 16 bits.
  int16_t huffman_getescape(int16_t value);

 private:
  const unsigned char* start_ = nullptr;
  size_t length_ = 0;
  int64_t pos_ = 0;  // bits consumed since InitBits
};

// The next bits of a reader, left-aligned in 64 bits, for loops of short codewords: one load
// serves several of them. After Refill at least 32 bits are known (bytes past the end read as
// zero); Skip consumes bits of the window and the reader alike. A read through the reader itself
// must Clear the window. Meant for a reader that is a local copy, whose position then stays in a
// register.
struct BitWindow {
  uint64_t bits = 0;
  int valid = 0;
  void Refill(const CBitstream& r);
  // The next n bits (1..32), right-aligned.
  uint32_t Top(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
  void Skip(CBitstream& r, int n);
  void Clear() { valid = 0; }
};

// The field functions sit on every path of the parse: inline.
// Eight bytes at p, the first one the most significant.
inline uint64_t LoadBigEndian64(const unsigned char* p) {
  uint64_t window;
  std::memcpy(&window, p, sizeof(window));
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(window);
#else
  uint64_t big = 0;
  for (int i = 0; i < 8; ++i) big = (big << 8) | p[i];
  return big;
#endif
}

inline uint32_t CBitstream::PeekBits(int n) const {
  if (n <= 0) return 0;
  const int64_t first = pos_ >> 3;
  const int offset = static_cast<int>(pos_ & 7);
  if (first >= 0 && first + 8 <= static_cast<int64_t>(length_)) {
    // Eight whole bytes inside the buffer: one load.
    return static_cast<uint32_t>((LoadBigEndian64(start_ + first) << offset) >> (64 - n));
  }
  // Near the end: five bytes hold any 32-bit field at any bit offset; bytes outside the buffer
  // are zero.
  uint64_t window = 0;
  for (int i = 0; i < 5; ++i) {
    const int64_t at = first + i;
    const uint64_t byte = (at >= 0 && at < static_cast<int64_t>(length_)) ? start_[at] : 0;
    window = (window << 8) | byte;
  }
  return static_cast<uint32_t>((window >> (40 - offset - n)) & ((uint64_t{1} << n) - 1));
}

inline uint64_t CBitstream::PeekWindow(int* valid) const {
  const int64_t first = pos_ >> 3;
  const int offset = static_cast<int>(pos_ & 7);
  if (first >= 0 && first + 8 <= static_cast<int64_t>(length_)) {
    *valid = 64 - offset;
    return LoadBigEndian64(start_ + first) << offset;
  }
  *valid = 32;
  return uint64_t{PeekBits(32)} << 32;
}

inline uint32_t CBitstream::GetBits(int n) {
  const uint32_t value = PeekBits(n);
  if (n > 0) pos_ += n;
  return value;
}

inline void CBitstream::SkipBits(int64_t n) {
  if (n > 0) pos_ += n;
}

inline void BitWindow::Refill(const CBitstream& r) {
  if (valid < 32) bits = r.PeekWindow(&valid);
}

inline void BitWindow::Skip(CBitstream& r, int n) {
  r.SkipBits(n);
  bits <<= n;
  valid -= n;
}

#endif  // AACDEC_AACDEC_BITSTREAM_H_
