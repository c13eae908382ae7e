#include "container_fuzz_entry.h"

#include <sys/mman.h>
#include <unistd.h>

#include "decode_report.h"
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
    // The report the commands lay the output out by and count with, over the file's presentation;
    // at the rate the decoder would give (the container's, where it names one it could be).
    const int rate = reader.info().sampleRate >= 7350 && reader.info().sampleRate <= 96000
                         ? reader.info().sampleRate
                         : 48000;
    vekdemo::DecodeReport report(vekdemo::DecodeReport::kPrefixed, "container_fuzz", rate, 1024,
                                 reader.info().skipSamples, reader.info().keepSamples);
    vekdemo::CodedItem item;
    while (reader.Next(item, o.error)) {
      const int64_t slot = report.slots();
      long slots = 1;
      switch (item.kind) {
        case vekdemo::CodedItem::kFrame:
          for (size_t i = 0; i < item.size; ++i) o.checksum += item.data[i];
          ++o.frames;
          report.Decoded();
          break;
        case vekdemo::CodedItem::kSilent:
          o.silent += item.frames;
          report.Damaged(item.frames, item.note);
          slots = item.frames;
          break;
        case vekdemo::CodedItem::kGap:
          o.gaps += item.frames;
          report.Gap(item.frames, item.lateSamples, item.note);
          slots = item.frames;
          break;
        case vekdemo::CodedItem::kLost:
          ++o.lost;
          report.Lost(item.note);
          slots = 0;
          break;
        case vekdemo::CodedItem::kNote:
          slots = 0;
          break;
      }
      // The samples of each slot that the commands write, as they ask for them.
      for (long k = 0; k < slots && k < 4; ++k) {
        int first = 0, end = 0;
        report.Span(slot + k, &first, &end);
        o.checksum += unsigned(end - first);
      }
    }
    o.unread = reader.unread();
    report.Unread(reader.unread());
    report.Finish();
    // The summary and the notes and warnings the commands print after the end.
    o.checksum += unsigned((report.Counts() + report.Silence() + reader.shortEnd() + reader.grew() +
                            reader.timingNote() + reader.timingWarning())
                               .size());
  }
  close(fd);
  return o;
}

}  // namespace containerfuzz
