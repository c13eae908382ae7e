/*
 * Walks an MP4 file's boxes by their size fields and draws a few facts from them. Next decodes one
 * header and moves a cursor behind the box; Child repeats it to find the index-th box of a type,
 * and Find chains Child from the top of the file down a path. Positions are absolute in the file,
 * while Field counts from a payload's start. ReadTopLevel, ReadTrackBoxes and FragmentOf each open
 * an Mp4Boxes of their own, so a size set by Resize on another object does not reach them.
 */
#include "mp4_boxes.h"

#include <algorithm>
#include <cstring>

namespace vekdemo::mp4 {
namespace {

// The timescale of a movie or media header box (mvhd, mdhd: version 1 has 64-bit times); -1 when
// the box is not there whole.
int64_t Timescale(Mp4Boxes& boxes, const Mp4Boxes::Span& header) {
  uint64_t version = 0, scale = 0;
  // After the version byte and three flag bytes come two times: 4 + 2 * 4 = 12 bytes lead to the
  // scale in version 0, 4 + 2 * 8 = 20 in version 1.
  if (!boxes.Field(header, 0, 1, version) || !boxes.Field(header, version == 1 ? 20 : 12, 4, scale))
    return -1;
  return int64_t(scale);
}

}  // namespace

bool BoxType(const char tag[4]) {
  return std::all_of(tag, tag + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool Mp4Boxes::Open(const std::string& path) {
  std::string error;
  return file_.Open(path, error);
}

// The local span is both parent and result of each step. The caller's box is written only when the
// whole path is found, so a failed search leaves it as it was.
bool Mp4Boxes::Find(std::initializer_list<std::pair<const char*, int>> path, Span& box) {
  Span within = file();
  for (const auto& step : path)
    if (!Child(within, step.first, step.second, within)) return false;
  box = within;
  return true;
}

bool Mp4Boxes::Child(const Span& parent, const char* type, int index, Span& box) {
  char tag[4];
  Span child;
  // Inside a box, one that runs past its end ends there, as libavformat reads it; at the top level
  // it is a box the end of the file cuts.
  const bool inBox = parent.begin > 0;
  for (uint64_t at = parent.begin;;) {
    const uint64_t here = at;
    const Step step = Next(parent, at, tag, child);
    // Next returned without moving at or filling child, so the payload is built here: in a parent
    // ending at 1000, a box at 900 stating 500 bytes gets 908 to 1000. The min keeps begin from
    // passing the end when a 16-byte header does not fit.
    if (step == kPastEnd && inBox && parent.end - here >= 8) {
      const uint64_t header = Be(here, 4) == 1 ? 16 : 8;
      child = Span{std::min(here + header, parent.end), parent.end, here};
      // Leaves no room for another header, so the next round ends the search.
      at = parent.end;
    } else if (step != kFits) {
      return false;
    }
    // The index falls only on a box of the right type: for index 1 the first match lowers it to 0
    // and the second is returned.
    if (std::memcmp(tag, type, 4) == 0 && index-- == 0) {
      box = child;  // parent may be box
      return true;
    }
  }
}

Mp4Boxes::Step Mp4Boxes::Next(const Span& parent, uint64_t& at, char tag[4], Span& box) {
  // The first test keeps the unsigned subtraction from wrapping.
  if (at > parent.end || parent.end - at < 8) return kNone;
  uint64_t size = Be(at, 4), header = 8;
  std::memcpy(tag, file_.At(at + 4, 4), 4);
  if (size == 1) {
    if (parent.end - at < 16) return kPastEnd;
    size = Be(at + 8, 8);
    header = 16;
  } else if (size == 0) {
    size = parent.end - at;  // to the end of its parent
  }
  // The binary search needs resized_ in rising order of position, which holds as long as Resize is
  // called front to back.
  const auto resized = std::lower_bound(
      resized_.begin(), resized_.end(), at,
      [](const std::pair<uint64_t, uint64_t>& r, uint64_t where) { return r.first < where; });
  if (resized != resized_.end() && resized->first == at) size = resized->second;
  // A smaller size would end the payload before it begins. The check also makes a kFits step move
  // at forward by at least 8 bytes, so a walk cannot stand still.
  if (size < header) return kNone;
  // Compared with the room left, since at + size could overflow for a large 64-bit size.
  if (size > parent.end - at) return kPastEnd;
  box = Span{at + header, at + size, at};
  at += size;
  return kFits;
}

uint64_t Mp4Boxes::FindMoof(uint64_t from) {
  const uint64_t end = file_.size();
  for (uint64_t x = from; x < end && end - x >= 16;) {
    const size_t n = size_t(std::min<uint64_t>(FileWindow::kBytes, end - x));
    const uint8_t* p = file_.At(x, n);
    for (size_t i = 0; i + 16 <= n;) {
      // The type sits 4 bytes into a header, so the search starts at i + 4 and the hit less 4 is
      // the box's start, never before i.
      const void* hit = memmem(p + i + 4, n - i - 4, "moof", 4);
      const size_t box = hit ? size_t(static_cast<const uint8_t*>(hit) - p) - 4 : n;
      if (box + 16 > n) break;
      if (std::memcmp(p + box + 12, "mfhd", 4) == 0) return x + box;
      i = box + 1;
    }
    if (n < FileWindow::kBytes) break;
    x += n - 15;  // a box header across the window's end is read in the next
  }
  return end;
}

bool Mp4Boxes::Zeros(uint64_t from, uint64_t to) {
  for (uint64_t x = from; x < to;) {
    const size_t n = size_t(std::min<uint64_t>(FileWindow::kBytes, to - x));
    const uint8_t* p = file_.At(x, n);
    if (std::any_of(p, p + n, [](uint8_t b) { return b != 0; })) return false;
    x += n;
  }
  return true;
}

TopLevel ReadTopLevel(const std::string& path) {
  TopLevel top;
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return top;
  char tag[4];
  Mp4Boxes::Span box;
  Mp4Boxes::Step step;
  // A cut box still has its type in tag, so a cut mdat or moof counts as present while a cut moov
  // does not. Trailing bytes too few for a header end the walk without marking the file cut.
  for (uint64_t at = 0; (step = boxes.Next(boxes.file(), at, tag, box)) != Mp4Boxes::kNone;) {
    top.mdat = top.mdat || std::memcmp(tag, "mdat", 4) == 0;
    top.moov = top.moov || (std::memcmp(tag, "moov", 4) == 0 && step == Mp4Boxes::kFits);
    top.moof = top.moof || std::memcmp(tag, "moof", 4) == 0;
    if (step == Mp4Boxes::kPastEnd) {
      top.cut = true;
      break;
    }
  }
  return top;
}

TrackBoxes ReadTrackBoxes(const std::string& path, int track) {
  TrackBoxes t;
  Mp4Boxes boxes;
  Mp4Boxes::Span box, edts;
  if (!boxes.Open(path)) return t;
  t.trak = boxes.Find({{"moov", 0}, {"trak", track}}, box);
  if (boxes.Find({{"moov", 0}, {"mvhd", 0}}, box)) t.movieTimescale = Timescale(boxes, box);
  if (boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}, {"mdhd", 0}}, box)) {
    t.mediaTimescale = Timescale(boxes, box);
  } else if (boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}}, box)) {
    // Its first box, where the mdhd box belongs.
    char tag[4] = {'?', '?', '?', '?'};
    uint64_t at = box.begin;
    Mp4Boxes::Span first;
    const bool any = boxes.Next(box, at, tag, first) == Mp4Boxes::kFits;
    t.mediaHeader = "its mdhd box cannot be read (" +
                    (any ? "the first box of its mdia box is of type '" +
                               std::string(tag, 4).substr(0, BoxType(tag) ? 4 : 0) + "'"
                         : std::string("its mdia box holds none")) +
                    ")";
  }
  if (!boxes.Find({{"moov", 0}, {"trak", track}, {"edts", 0}}, edts)) return t;
  while (boxes.Child(edts, "elst", t.elstBoxes, box)) ++t.elstBoxes;
  uint64_t version = 0, count = 0;
  if (t.elstBoxes == 0) {
    // An elst box whose size leaves no room for its own header.
    uint64_t size = 0, type = 0;
    // Child does not return such a box, so its header is read as plain fields of the edts payload.
    if (boxes.Field(edts, 0, 4, size) && boxes.Field(edts, 4, 4, type) && type == 0x656C7374)  // "elst"
      t.damagedEdit = "its elst box states a size of " + std::to_string(size) + " bytes";
    return t;
  }
  // The counting loop left box on the last elst box; the edits are taken from the first.
  boxes.Child(edts, "elst", 0, box);
  if (!boxes.Field(box, 0, 1, version) || !boxes.Field(box, 4, 4, count)) {
    t.damagedEdit = "its elst box of " + std::to_string(box.end - box.at) + " bytes holds no entry count";
    return t;
  }
  // Entries: segment duration, media time (-1: an empty edit), rate (4 bytes).
  const int field = version == 1 ? 8 : 4;
  const uint64_t entryBytes = 2 * uint64_t(field) + 4;
  uint64_t duration = 0, time = 0, read = 0;
  // Both the count and the box's end bound the loop, so an overstated count reads no further than
  // the box. Entries follow 8 bytes of version, flags and count, and take 12 bytes each in version
  // 0, 20 in version 1.
  for (uint64_t at = 8; read < count && boxes.Field(box, at, field, duration) &&
                        boxes.Field(box, at + uint64_t(field), field, time);
       ++read, at += entryBytes) {
    // A 32-bit time is sign-extended, so 0xFFFFFFFF becomes -1 as its 64-bit form does.
    const int64_t media = field == 8 ? int64_t(time) : int64_t(int32_t(uint32_t(time)));
    if (media == -1) {
      if (t.edits == 0) t.emptyBefore += duration;
      continue;
    }
    // Later edits are counted but not kept: an empty edit of 500, then media times 1024 and 0,
    // give emptyBefore 500, editStart 1024 and edits 2.
    if (t.edits++ > 0) continue;
    t.edit = true;
    t.editStart = media;
    t.editDuration = duration;
  }
  if (read == 0 && count > 0)
    t.damagedEdit = "its elst box of " + std::to_string(box.end - box.at) + " bytes has no room for its " +
                    std::to_string(count) + (count == 1 ? " entry" : " entries");
  return t;
}

int FragmentOf(const std::string& path, uint64_t trackId, int64_t frame, uint64_t* moofAt, uint64_t* frames) {
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return 0;
  char tag[4];
  Mp4Boxes::Span moof, traf, box;
  uint64_t first = 0;  // the fragment's first frame
  int fragment = 0;
  for (uint64_t at = 0; boxes.Next(boxes.file(), at, tag, moof) == Mp4Boxes::kFits;) {
    if (std::memcmp(tag, "moof", 4) != 0) continue;
    ++fragment;
    for (int j = 0; boxes.Child(moof, "traf", j, traf); ++j) {
      uint64_t id = 0, count = 0;
      if (!boxes.Child(traf, "tfhd", 0, box) || !boxes.Field(box, 4, 4, id) || id != trackId) continue;
      for (int k = 0; boxes.Child(traf, "trun", k, box); ++k)
        if (boxes.Field(box, 4, 4, count)) first += count;
      // The sum now includes this track fragment, and the earlier ones did not reach the frame:
      // with 30 frames per fragment, frame 30 fails against 30 and is found at 60, in fragment 2.
      if (frame >= 0 && uint64_t(frame) < first) {
        *moofAt = moof.at;
        return fragment;
      }
    }
  }
  if (frames) *frames = first;
  return 0;
}

}  // namespace vekdemo::mp4
