// Shared helpers of the AAC decoder tests: a bit writer for crafted frames and headers, the
// Huffman codewords of the shared table module, and decoder handles.
#ifndef VEK_TESTS_AACDEC_AACDEC_TEST_UTIL_H_
#define VEK_TESTS_AACDEC_AACDEC_TEST_UTIL_H_

#include <cstdint>
#include <vector>

#include "aac_tables.h"
#include "aacdec/aac_decoder.h"
#include "aacdec_decoder.h"

namespace aacdectest {

using Bytes = std::vector<uint8_t>;

// Most-significant-bit-first writer.
class BitWriter {
 public:
  void Put(int n, uint32_t value) {
    for (int i = n - 1; i >= 0; --i) PutBit(i < 32 ? (value >> i) & 1 : 0);  // wide: zeros
  }
  void PutBit(uint32_t bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  void PutCode(const AacHuffCode& code) { Put(static_cast<int>(code.length), code.codeword); }
  void PutBytes(const Bytes& bytes) {
    for (uint8_t b : bytes) Put(8, b);
  }
  void Align() {
    while (bits_ % 8) PutBit(0);
  }
  int64_t bits() const { return bits_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int64_t bits_ = 0;
};

// Codeword of a scalefactor difference (-60..60).
inline const AacHuffCode& ScalefactorCode(int difference) {
  return aac_scalefactor_codes[difference + kAacScalefactorIndexOffset];
}

// Codeword of a tuple of spectral book `book` (values as the book holds them: signed for books
// 1, 2, 5, 6, magnitudes otherwise).
inline const AacHuffCode& SpectralCode(int book, const std::vector<int>& values) {
  const AacSpectrumBook& b = aac_spectrum_book[book];
  int index = 0;
  for (int v : values) index = index * b.modulus + v + b.offset;
  return b.codes[index];
}

// Fields of a new-syntax ADTS header without CRC.
struct AdtsFields {
  int id = 0;
  int layer = 0;
  int profile = 1;
  int sf_index = 3;
  int private_bit = 0;
  int channel_configuration = 2;
  int frame_length = 7;
  int raw_blocks = 0;
};

inline void PutAdtsHeader(BitWriter* w, const AdtsFields& f) {
  w->Put(12, 0xFFF);
  w->Put(1, f.id);
  w->Put(2, f.layer);
  w->Put(1, 1);  // protection_absent
  w->Put(2, f.profile);
  w->Put(4, f.sf_index);
  w->Put(1, f.private_bit);
  w->Put(3, f.channel_configuration);
  w->Put(2, 0);  // original_copy, home
  w->Put(2, 0);  // copyright identification bit and start
  w->Put(13, f.frame_length);
  w->Put(11, 0x7FF);
  w->Put(2, f.raw_blocks);
}

// A created decoder, released at scope end.
class Decoder {
 public:
  Decoder() { AACCD_CreateDecoder(&decoder_); }
  ~Decoder() { AACCD_ReleaseDecoder(&decoder_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  IDecoder* operator->() const { return decoder_; }
  IDecoder* get() const { return decoder_; }
  // The object behind the interface, for inspecting parsed records.
  CDecoder* impl() const { return static_cast<CDecoder*>(decoder_); }

 private:
  IDecoder* decoder_ = nullptr;
};

// Configures a raw stream from an AudioSpecificConfig; returns Init's result.
inline int InitRaw(const Decoder& d, Bytes asc, unsigned long* rate = nullptr,
                   unsigned long* channels = nullptr, int* frame_length = nullptr) {
  unsigned long r = 0, c = 0;
  int fl = 0;
  const int result = d->Init(asc.data(), asc.size(), rate ? rate : &r, channels ? channels : &c,
                             frame_length ? frame_length : &fl);
  return result;
}

// AudioSpecificConfig of AAC-LC: sampling-frequency index, channel configuration, frame-length
// flag.
inline Bytes LcConfig(int sf_index, int channel_configuration, int frame_length_flag = 0) {
  BitWriter w;
  w.Put(5, 2);
  w.Put(4, sf_index);
  w.Put(4, channel_configuration);
  w.Put(1, frame_length_flag);
  w.Put(2, 0);  // dependsOnCoreCoder, extensionFlag
  return w.bytes();
}

}  // namespace aacdectest

#endif  // VEK_TESTS_AACDEC_AACDEC_TEST_UTIL_H_
