// Bit writer and reader: bit fields, most significant bit first, in a caller-owned
// byte array.
//
// Bounds: the module never touches memory outside [data, data + size). A read past the end
// yields zero bits, a write past the end is dropped, and either sets `overrun` (test it with
// bs_overrun). The processed-bit count still grows by every requested field, so callers that
// compare bs_bits_processed with 8 * size see the overrun as before. A buffer bound with a null
// pointer or a size <= 0 never reads or writes. Position does not wrap.
#ifndef VEKAUDIOCODEC_BITBUFFER_H_
#define VEKAUDIOCODEC_BITBUFFER_H_

#include <cstdint>

namespace vekaudiocodec {

struct BitBuffer {
  uint8_t* data = nullptr;  // the caller's buffer; not owned
  int16_t unitBits = 8;     // bits per storage unit, always 8
  int32_t size = 0;         // buffer size in bytes passed to bs_init
  int16_t bitsLeft = 8;     // bits still free (writing) or unread (reading) in the current byte
  uint32_t position = 0;    // index of the current byte (size when at or past the end)
  uint32_t wrapLength = 0;  // set to size by bs_init; kept for layout, position never wraps
  uint32_t bytesDone = 0;   // bytes completed
  uint32_t bitsDone = 0;    // bits written, read or skipped since bs_init or bs_reset
  bool overrun = false;     // a read, write or skip ran past the end since bs_init or bs_reset
};

// Binds data/size and rewinds. A null state is ignored by every function.
void bs_init(BitBuffer* bs, uint8_t* data, int32_t size);
// Rewinds, keeping data and sizes; clears the overrun flag.
void bs_reset(BitBuffer* bs);
// Writes the n low bits of value (n 0 to 32; wider fields write leading zero bits; n < 0 is
// ignored).
void bs_putbits(BitBuffer* bs, int n, uint32_t value);
// Writes zero bits up to the next byte boundary; returns their count (0 at a boundary).
int bs_write_byte_align(BitBuffer* bs);
// Reads n bits (0 to 32; wider fields keep the low 32 bits), right-aligned; 0 for n <= 0.
uint32_t bs_getbits(BitBuffer* bs, int n);
// Advances n bits; nothing for n <= 0.
void bs_skipbits(BitBuffer* bs, int32_t n);
// Skips to the next byte boundary; returns the bits skipped (0 at a boundary).
int bs_read_byte_align(BitBuffer* bs);
// Bits written, read or skipped since bs_init or bs_reset.
uint32_t bs_bits_processed(const BitBuffer* bs);
// True when an operation ran past the end of the buffer since bs_init or bs_reset.
bool bs_overrun(const BitBuffer* bs);

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_BITBUFFER_H_
