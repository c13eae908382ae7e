// Helpers of the data-stream editor tests: an independent bit writer for crafted frames, builders
// of small raw data blocks, and an element list that frees itself.
#ifndef VEK_TESTS_CODEC_KUBC_TEST_UTIL_H_
#define VEK_TESTS_CODEC_KUBC_TEST_UTIL_H_

#include <cstdint>
#include <vector>

#include "kubc_parser.h"

namespace kubctest {

using Bytes = std::vector<uint8_t>;

// Element list of the parser that frees itself.
struct ElementList {
  KUBC_array a{nullptr, sizeof(KUBC_element), 0, 0};
  ElementList() = default;
  ElementList(const ElementList&) = delete;
  ElementList& operator=(const ElementList&) = delete;
  ~ElementList() {
    a.count = 0;
    KUBC_array_ShrinkToFit(&a);
  }
  const KUBC_element& operator[](uint32_t i) const { return static_cast<const KUBC_element*>(a.data)[i]; }
};

// Most-significant-bit-first writer over a growing byte vector.
class Bits {
 public:
  Bits& put(unsigned n, uint32_t value) {
    for (unsigned i = n; i-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  Bits& align() {
    while (bits_ % 8 != 0) put(1, 0);
    return *this;
  }
  size_t bits() const { return bits_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// Reads n bits (n <= 32) at bit position pos of bytes.
inline uint32_t bitsAt(const Bytes& bytes, size_t pos, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i, ++pos) v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1u);
  return v;
}

// individual_channel_stream of a silent long window: global_gain, ics_info with max_sfb 0, no
// sections, no pulse, TNS or gain control data (22 bits).
inline void silentIcs(Bits& b) {
  b.put(8, 100);                           // global_gain
  b.put(1, 0).put(2, 0).put(1, 0);          // reserved, ONLY_LONG, window shape
  b.put(6, 0).put(1, 0);                    // max_sfb 0, predictor_data_present 0
  b.put(1, 0).put(1, 0).put(1, 0);          // pulse, tns, gain control absent
}
inline void sce(Bits& b) { b.put(3, 0).put(4, 0); silentIcs(b); }
inline void lfe(Bits& b) { b.put(3, 3).put(4, 0); silentIcs(b); }
inline void cpe(Bits& b) { b.put(3, 1).put(4, 0).put(1, 0); silentIcs(b); silentIcs(b); }
inline void dse(Bits& b, unsigned tag, const Bytes& payload, bool alignFlag) {
  b.put(3, 4).put(4, tag).put(1, alignFlag ? 1 : 0);
  if (payload.size() >= 255) {
    b.put(8, 255).put(8, static_cast<uint32_t>(payload.size() - 255));
  } else {
    b.put(8, static_cast<uint32_t>(payload.size()));
  }
  if (alignFlag) b.align();
  for (uint8_t v : payload) b.put(8, v);
}
inline void fil(Bits& b, unsigned count, unsigned type) {
  b.put(3, 6).put(4, count);
  if (count > 0) {
    b.put(4, type);
    for (unsigned i = 0; i < 8 * count - 4; ++i) b.put(1, i & 1u);
  }
}
inline void end(Bits& b) { b.put(3, 7).align(); }

}  // namespace kubctest

#endif  // VEK_TESTS_CODEC_KUBC_TEST_UTIL_H_
