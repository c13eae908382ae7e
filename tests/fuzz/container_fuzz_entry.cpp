#include "container_fuzz_entry.h"

#include <sys/mman.h>
#include <unistd.h>

#include "mp4_reader.h"

namespace containerfuzz {

Outcome runOne(const uint8_t* data, size_t size) {
  Outcome o;
  const int fd = memfd_create("container_fuzz", MFD_CLOEXEC);
  if (fd < 0) return o;
  for (size_t written = 0; written < size;) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) {
      close(fd);
      return o;
    }
    written += size_t(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  vekdemo::CodedReader reader;
  o.opened = reader.Open(path, o.error);
  if (o.opened) {
    o.container = reader.info().container;
    vekdemo::CodedItem item;
    while (reader.Next(item, o.error)) {
      switch (item.kind) {
        case vekdemo::CodedItem::kFrame:
          for (size_t i = 0; i < item.size; ++i) o.checksum += item.data[i];
          ++o.frames;
          break;
        case vekdemo::CodedItem::kSilent:
          o.silent += item.frames;
          break;
        case vekdemo::CodedItem::kLost:
          ++o.lost;
          break;
        case vekdemo::CodedItem::kNote:
          break;
      }
      // The samples of the last frame that the commands write, as they ask for them.
      if (o.frames + o.silent == 0) continue;
      int first = 0, end = 0;
      vekdemo::PresentedSpan(reader.info(), size_t(o.frames + o.silent - 1), 1024, &first, &end);
      o.checksum += unsigned(end - first);
    }
    // The notes and warnings the commands print after the end.
    o.checksum +=
        unsigned((reader.shortEnd() + reader.grew() + reader.timingNote() + reader.timingWarning()).size());
  }
  close(fd);
  return o;
}

}  // namespace containerfuzz
