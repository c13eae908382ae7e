// Builds container and control-record bytes by hand, field by field, so that the tests compare
// the writers and readers with the byte layout rather than with each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capturetest {

struct Bytes {
  std::vector<unsigned char> b;

  Bytes& u16(uint16_t v) { return le(v, 2); }
  Bytes& u32(uint32_t v) { return le(v, 4); }
  Bytes& u64(uint64_t v) { return le(v, 8); }
  Bytes& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& fill(size_t n, unsigned char v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  // A 256-byte description field: the text, then zero bytes.
  Bytes& description(const std::string& s) {
    text(s);
    return fill(256 - s.size(), 0);
  }
  // A whole control record: each line gets its newline.
  Bytes& record(const std::string& desc, const std::vector<std::string>& lines,
                const std::vector<unsigned char>& blob = {}) {
    description(desc).u32(static_cast<uint32_t>(lines.size()));
    for (const std::string& line : lines) text(line).text("\n");
    u16(static_cast<uint16_t>(blob.size()));
    b.insert(b.end(), blob.begin(), blob.end());
    return *this;
  }
  // Audio bytes whose value depends on their offset in the audio.
  Bytes& audio(size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(audioByte(i));
    return *this;
  }
  static unsigned char audioByte(size_t i) { return static_cast<unsigned char>((i * 131 + i / 256) & 0xFF); }

 private:
  Bytes& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
};

}  // namespace capturetest
