// A FileWriterReader over a byte vector, with the semantics of a file opened for reading and
// writing: seeking behind the end is allowed, reading there gives nothing, writing there fills
// the gap with zero bytes. Switches make writes or seeks fail, as on a read-only or broken file.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vekaudioencoder/file_reader.h"

namespace memstream {

class MemoryFileStream : public vekaudioencoder::FileWriterReader {
 public:
  // Writes that would grow the stream beyond this are refused (a test never needs more).
  static constexpr uint64_t kMaxBytes = uint64_t{1} << 28;

  MemoryFileStream() = default;
  explicit MemoryFileStream(std::vector<unsigned char> bytes) : bytes(std::move(bytes)) {}

  unsigned long write(const void* data, unsigned long length) override;
  unsigned long read(void* data, unsigned long length) override;
  bool seek(uint64_t position, int origin) override;
  int readLine(char* buffer, unsigned long capacity) override;
  uint64_t tell() override { return position; }

  std::vector<unsigned char> bytes;
  uint64_t position = 0;
  bool writable = true;   // false: every write returns 0
  bool seekable = true;   // false: every seek fails
  unsigned long reads = 0;  // read() calls, to see a reader's caching
};

}  // namespace memstream
