#include "matroska_scan.h"

#include "adts_stream.h"

namespace vekdemo {
namespace {

constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kCluster = 0x1F43B675;

// The element IDs a Segment holds (Matroska's level 1, and Void and CRC-32 anywhere).
bool SegmentChild(uint32_t id) {
  switch (id) {
    case 0x114D9B74:  // SeekHead
    case 0x1549A966:  // Info
    case 0x1654AE6B:  // Tracks
    case 0x1C53BB6B:  // Cues
    case kCluster:
    case 0x1254C367:  // Tags
    case 0x1043A770:  // Chapters
    case 0x1941A469:  // Attachments
    case 0xEC:        // Void
    case 0xBF:        // CRC-32
      return true;
    default:
      return false;
  }
}

// An element header: its ID (with the length marker) and payload size; size -1 for an unknown size.
struct Header {
  uint32_t id = 0;
  int64_t size = 0;
  uint64_t payload = 0;  // its first byte
};

class Elements {
 public:
  bool Open(const std::string& path) {
    std::string error;
    return file_.Open(path, error);
  }
  uint64_t size() const { return file_.size(); }

  // The element header at `at`; false where none starts there (a zero byte, a number past the
  // file's end, an ID of more than four bytes or a size of more than eight).
  bool Read(uint64_t at, Header& h) {
    int bytes = 0;
    uint64_t id = 0;
    if (!Number(at, true, 4, id, bytes)) return false;
    uint64_t size = 0;
    int sizeBytes = 0;
    if (!Number(at + uint64_t(bytes), false, 8, size, sizeBytes)) return false;
    h.id = uint32_t(id);
    // All ones: unknown.
    h.size = size == (uint64_t(1) << (7 * sizeBytes)) - 1 ? -1 : int64_t(size & ((uint64_t(1) << 62) - 1));
    h.payload = at + uint64_t(bytes + sizeBytes);
    return true;
  }

 private:
  // An EBML variable-size number of at most `most` bytes at `at`, with its length marker (an ID) or
  // without (a size).
  bool Number(uint64_t at, bool marker, int most, uint64_t& value, int& bytes) {
    if (at >= file_.size()) return false;
    const uint8_t first = *file_.At(at, 1);
    bytes = 1;
    while (bytes <= most && !(first & (0x80 >> (bytes - 1)))) ++bytes;
    if (bytes > most || at + uint64_t(bytes) > file_.size()) return false;
    const uint8_t* p = file_.At(at, size_t(bytes));
    value = marker ? p[0] : p[0] & (0xFFu >> bytes);
    for (int i = 1; i < bytes; ++i) value = value << 8 | p[i];
    return true;
  }

  FileWindow file_;
};

}  // namespace

MatroskaScan ScanMatroska(const std::string& path) {
  MatroskaScan scan;
  Elements e;
  Header h;
  if (!e.Open(path) || !e.Read(0, h) || h.id != kEbml || h.size < 0) return scan;
  const uint64_t fileSize = e.size();
  uint64_t at = h.payload + uint64_t(h.size);
  if (!e.Read(at, h) || h.id != kSegment) return scan;
  uint64_t end = fileSize;
  if (h.size >= 0) {
    if (h.payload + uint64_t(h.size) > fileSize)
      scan.cut = true;
    else
      end = h.payload + uint64_t(h.size);
  }
  bool cluster = false;
  for (at = h.payload; at < end;) {
    if (!e.Read(at, h) || !SegmentChild(h.id)) {
      if (!cluster) scan.lostStart = int64_t(at);
      return scan;
    }
    cluster = cluster || h.id == kCluster;
    if (h.size >= 0) {
      if (h.payload + uint64_t(h.size) > fileSize) {
        scan.cut = true;
        return scan;
      }
      at = h.payload + uint64_t(h.size);
      continue;
    }
    // A cluster of unknown size lasts up to the next element of the Segment: its blocks and the
    // other elements it holds, each of known size.
    for (at = h.payload; at < end && e.Read(at, h) && !SegmentChild(h.id) && h.size >= 0;) {
      if (h.payload + uint64_t(h.size) > fileSize) {
        scan.cut = true;
        return scan;
      }
      at = h.payload + uint64_t(h.size);
    }
    if (at < end && !e.Read(at, h)) return scan;  // damaged inside: what follows cannot be told
  }
  return scan;
}

}  // namespace vekdemo
