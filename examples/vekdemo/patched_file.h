// The patch layer of the MP4 reader (mp4_reader.h): the file served to libavformat through an
// AVIOContext of its own, up to the size it had when first looked at, with the 4-byte fields the
// scans found damaged (mp4_scan.h) read as the values that libavformat reads around.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libav.h"
#include "mp4_scan.h"

namespace vekdemo::mp4 {

// The file as libavformat reads it through reads of its own: up to the size it had when first
// looked at (a file that grows while it is read is read as it was; one that shrinks, up to where a
// read finds its end), with the 4-byte fields of `patches` read as their values (ScanSampleTables,
// ScanFragments). Read-only; libavformat's reads and seeks land here.
class PatchedFile {
 public:
  PatchedFile(const LibAv& av, std::vector<Patch> patches, int64_t size);
  ~PatchedFile();
  PatchedFile(const PatchedFile&) = delete;
  PatchedFile& operator=(const PatchedFile&) = delete;

  // The context libavformat reads through; null when the file cannot be opened (errno set) or
  // there is no memory. A size below 0 is the file's now.
  AVIOContext* Open(const std::string& path);
  // The size it is read up to: the size when first looked at, or where a read found the file to
  // end before it (shrunkTo).
  int64_t size() const { return size_; }
  int64_t opened() const { return opened_; }
  // -1, or the size a read found the file to have shrunk to (it ended before the size it had).
  int64_t shrunkTo() const { return shrunkTo_; }
  // The file's size now (-1 when it cannot be told).
  int64_t SizeNow() const;

 private:
  static int Read(void* opaque, uint8_t* to, int bytes);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const LibAv& av_;
  std::vector<Patch> patches_;  // in the order of their first bytes
  int fd_ = -1;
  int64_t size_ = 0, opened_ = 0, at_ = 0;
  int64_t shrunkTo_ = -1;
  AVIOContext* io_ = nullptr;
};

}  // namespace vekdemo::mp4
