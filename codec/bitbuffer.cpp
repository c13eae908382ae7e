// Bit writer and reader, bounded to the caller's array.
#include "bitbuffer.h"

namespace vekaudiocodec {
namespace {

constexpr int kUnitBits = 8;

// mask[n] = 2^n - 1 for n = 0 to 32.
constexpr uint32_t mask(int n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

// Bytes that may be touched: 0 for an unbound buffer.
uint32_t limit(const BitBuffer* bs) {
  return (bs->data != nullptr && bs->size > 0) ? static_cast<uint32_t>(bs->size) : 0u;
}

// True when the current byte lies inside the buffer (and the state is sane).
bool inRange(const BitBuffer* bs) {
  return bs->position < limit(bs) && bs->bitsLeft >= 1 && bs->bitsLeft <= kUnitBits;
}

// The current byte is used up: move to the next one. At the end the position stays at the end.
void advance(BitBuffer* bs) {
  if (bs->position < limit(bs)) {
    ++bs->position;
  }
  ++bs->bytesDone;
  bs->bitsLeft = kUnitBits;
}

// Writes the n (0..32) low bits of value.
void put(BitBuffer* bs, int n, uint32_t value) {
  value &= mask(n);
  int remaining = n;
  while (remaining > 0) {
    if (!inRange(bs)) {
      bs->overrun = true;  // the rest of the field is dropped
      return;
    }
    const int take = remaining < bs->bitsLeft ? remaining : bs->bitsLeft;
    const uint32_t chunk = (value >> (remaining - take)) & mask(take);
    const int shift = bs->bitsLeft - take;
    uint8_t& byte = bs->data[bs->position];
    byte = static_cast<uint8_t>((byte & ~(mask(take) << shift)) | (chunk << shift));
    bs->bitsLeft = static_cast<int16_t>(bs->bitsLeft - take);
    remaining -= take;
    if (bs->bitsLeft == 0) {
      advance(bs);
    }
  }
}

// Reads n (0..32) bits; bits past the end read as zero.
uint32_t get(BitBuffer* bs, int n) {
  uint32_t result = 0;
  int remaining = n;
  while (remaining > 0) {
    if (!inRange(bs)) {
      bs->overrun = true;
      return remaining >= 32 ? 0u : (result << remaining);
    }
    const int take = remaining < bs->bitsLeft ? remaining : bs->bitsLeft;
    const int shift = bs->bitsLeft - take;
    const uint32_t chunk = (static_cast<uint32_t>(bs->data[bs->position]) >> shift) & mask(take);
    result = (take >= 32 ? 0u : (result << take)) | chunk;
    bs->bitsLeft = static_cast<int16_t>(bs->bitsLeft - take);
    remaining -= take;
    if (bs->bitsLeft == 0) {
      advance(bs);
    }
  }
  return result;
}

}  // namespace

void bs_init(BitBuffer* bs, uint8_t* data, int32_t size) {
  if (bs == nullptr) {
    return;
  }
  bs->data = data;
  bs->unitBits = kUnitBits;
  bs->size = size;
  bs->wrapLength = size > 0 ? static_cast<uint32_t>(size) : 0u;
  bs_reset(bs);
}

void bs_reset(BitBuffer* bs) {
  if (bs == nullptr) {
    return;
  }
  bs->unitBits = kUnitBits;
  bs->bitsLeft = kUnitBits;
  bs->position = 0;
  bs->bytesDone = 0;
  bs->bitsDone = 0;
  bs->overrun = false;
}

void bs_putbits(BitBuffer* bs, int n, uint32_t value) {
  if (bs == nullptr || n <= 0) {
    return;
  }
  bs->bitsDone += static_cast<uint32_t>(n);
  // A field wider than 32 bits: leading zero bits, then the value.
  while (n > 32) {
    const int zeros = n - 32 < 32 ? n - 32 : 32;
    put(bs, zeros, 0);
    n -= zeros;
  }
  put(bs, n, value);
}

int bs_write_byte_align(BitBuffer* bs) {
  if (bs == nullptr) {
    return 0;
  }
  const int n = bs->bitsLeft % kUnitBits;
  bs_putbits(bs, n, 0);
  return n;
}

uint32_t bs_getbits(BitBuffer* bs, int n) {
  if (bs == nullptr || n <= 0) {
    return 0;
  }
  bs->bitsDone += static_cast<uint32_t>(n);
  while (n > 32) {
    const int skip = n - 32 < 32 ? n - 32 : 32;
    get(bs, skip);
    n -= skip;
  }
  return get(bs, n);
}

void bs_skipbits(BitBuffer* bs, int32_t n) {
  if (bs == nullptr || n <= 0) {
    return;
  }
  bs->bitsDone += static_cast<uint32_t>(n);
  const uint64_t end = static_cast<uint64_t>(limit(bs)) * kUnitBits;
  uint64_t cursor;
  if (inRange(bs)) {
    cursor =
        static_cast<uint64_t>(bs->position) * kUnitBits + static_cast<uint64_t>(kUnitBits - bs->bitsLeft);
  } else {
    cursor = end;  // already at (or past) the end
  }
  const uint64_t target = cursor + static_cast<uint64_t>(n);
  const uint64_t stop = target > end ? end : target;
  const uint32_t newPosition = static_cast<uint32_t>(stop / kUnitBits);
  bs->bytesDone += newPosition - static_cast<uint32_t>(cursor / kUnitBits);
  if (target > end) {
    bs->overrun = true;
    bs->bytesDone += static_cast<uint32_t>((target - end) / kUnitBits);
  }
  bs->position = newPosition;
  bs->bitsLeft = static_cast<int16_t>(kUnitBits - static_cast<int>(stop % kUnitBits));
}

int bs_read_byte_align(BitBuffer* bs) {
  if (bs == nullptr) {
    return 0;
  }
  const int n = bs->bitsLeft % kUnitBits;
  if (n != 0) {
    bs->bitsDone += static_cast<uint32_t>(n);
    advance(bs);
  }
  return n;
}

uint32_t bs_bits_processed(const BitBuffer* bs) { return bs == nullptr ? 0u : bs->bitsDone; }

bool bs_overrun(const BitBuffer* bs) { return bs != nullptr && bs->overrun; }

}  // namespace vekaudiocodec
