#include "mp4_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "adts_stream.h"
#include "asc_reader.h"
#include "command.h"
#include "frame_clock.h"
#include "libav.h"
#include "matroska_scan.h"
#include "mp4_writer.h"
#include "vekaudiodecoder/multi_track_decoder.h"

namespace vekdemo {
namespace {

constexpr int kFrameLength = 1024;  // samples per channel of an AAC-LC frame
// The longest gap in a stream's times that is read as silence where its container states no
// length: a minute, well past a lost cluster or fragment (a few seconds each).
constexpr int64_t kMaxGapSeconds = 60;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// Four characters of text, as every box type is.
bool BoxType(const char tag[4]) {
  return std::all_of(tag, tag + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A box type found at the top level among fragments.
bool FragmentLevel(const char tag[4]) {
  static const char* const kTypes[] = {"moof", "mdat", "free", "skip", "sidx", "ssix",
                                       "styp", "emsg", "prft", "mfra", "uuid", "meta"};
  return std::any_of(std::begin(kTypes), std::end(kTypes),
                     [tag](const char* type) { return std::memcmp(tag, type, 4) == 0; });
}

// The bytes of the ChannelLayout tag's hexadecimal text; empty when it is not whole hex bytes.
std::vector<uint8_t> ChannelLayoutTag(const AVDictionary* metadata) {
  std::vector<uint8_t> bytes;
  const AVDictionaryEntry* tag = av_dict_get(metadata, kChannelLayoutTag, nullptr, 0);
  if (!tag || !tag->value) return bytes;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const std::string text = tag->value;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(uint8_t(high << 4 | low));
  }
  if (text.size() % 2 != 0) bytes.clear();
  return bytes;
}

struct InputCloser {
  const LibAv* av;
  void operator()(AVFormatContext* c) const { av->avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// The skip at the start that libavformat gives the first packet (AV_PKT_DATA_SKIP_SAMPLES: 32-bit
// little-endian samples to skip, then samples to discard at the end); 0 without one.
int64_t SkipSamples(const LibAv& av, const AVPacket* packet) {
  size_t bytes = 0;
  const uint8_t* side = av.av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &bytes);
  if (!side || bytes < 4) return 0;
  return int64_t(uint32_t(side[0]) | uint32_t(side[1]) << 8 | uint32_t(side[2]) << 16 | uint32_t(side[3]) << 24);
}

// The boxes of an MP4 file, read for what libavformat's reading does not tell: an edit list it
// passed over, a timescale it replaced, a table too long for its box, a file without its index or
// cut short, the fragment a frame belongs to. Every read stays inside the box that holds it.
class Mp4Boxes {
 public:
  struct Span {
    uint64_t begin = 0, end = 0;  // a box's payload
    uint64_t at = 0;              // its header's first byte
    uint64_t size() const { return end - begin; }
  };

  bool Open(const std::string& path) {
    std::string error;
    return file_.Open(path, error);
  }
  Span file() const { return Span{0, file_.size(), 0}; }

  // The payload of the box that `path` leads to from the top of the file: each step the index-th
  // box of its type among the boxes of the one before ({{"moov", 0}, {"trak", 1}} is the second
  // track). False when a step finds none, or a box before it does not fit in its parent.
  bool Find(std::initializer_list<std::pair<const char*, int>> path, Span& box) {
    Span within = file();
    for (const auto& step : path)
      if (!Child(within, step.first, step.second, within)) return false;
    box = within;
    return true;
  }
  bool Child(const Span& parent, const char* type, int index, Span& box) {
    char tag[4];
    Span child;
    for (uint64_t at = parent.begin; Next(parent, at, tag, child) == kFits;)
      if (std::memcmp(tag, type, 4) == 0 && index-- == 0) {
        box = child;  // parent may be box
        return true;
      }
    return false;
  }
  enum Step { kFits, kNone, kPastEnd };
  // The box at `at` of parent (its type into tag, its payload into box), `at` moved behind it:
  // kFits; kNone at the parent's end or where a box is not one (a size below its header);
  // kPastEnd where it runs past the parent's end (tag holds its type).
  Step Next(const Span& parent, uint64_t& at, char tag[4], Span& box) {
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
    const auto resized = std::lower_bound(
        resized_.begin(), resized_.end(), at,
        [](const std::pair<uint64_t, uint64_t>& r, uint64_t where) { return r.first < where; });
    if (resized != resized_.end() && resized->first == at) size = resized->second;
    if (size < header) return kNone;
    if (size > parent.end - at) return kPastEnd;
    box = Span{at + header, at + size, at};
    at += size;
    return kFits;
  }
  // From here on the box at `at` is read as `size` bytes long (a damaged size read as the file's
  // reader is to read it); `at` after every box resized before.
  void Resize(uint64_t at, uint64_t size) { resized_.emplace_back(at, size); }
  // The first moof box that begins at or after `from`: its type, and an mfhd box first in it (its
  // own size may be damaged too). The file's end when there is none. It reads the file once, from
  // `from` to where it finds one.
  uint64_t FindMoof(uint64_t from) {
    const uint64_t end = file_.size();
    for (uint64_t x = from; x < end && end - x >= 16;) {
      const size_t n = size_t(std::min<uint64_t>(FileWindow::kBytes, end - x));
      const uint8_t* p = file_.At(x, n);
      for (size_t i = 0; i + 16 <= n;) {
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
  // [from, to) of the file holds only zeros (padding).
  bool Zeros(uint64_t from, uint64_t to) {
    for (uint64_t x = from; x < to;) {
      const size_t n = size_t(std::min<uint64_t>(FileWindow::kBytes, to - x));
      const uint8_t* p = file_.At(x, n);
      if (std::any_of(p, p + n, [](uint8_t b) { return b != 0; })) return false;
      x += n;
    }
    return true;
  }

  // The big-endian field of `bytes` (1 to 8) at `offset` into the box; false when the box ends
  // before it.
  bool Field(const Span& box, uint64_t offset, int bytes, uint64_t& value) {
    if (offset > box.size() || box.size() - offset < uint64_t(bytes)) return false;
    value = Be(box.begin + offset, bytes);
    return true;
  }

 private:
  uint64_t Be(uint64_t at, int bytes) {
    const uint8_t* p = file_.At(at, size_t(bytes));
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
  }

  FileWindow file_;
  std::vector<std::pair<uint64_t, uint64_t>> resized_;  // Resize's: where, the size read there
};

// What the top level of an MP4 file holds: media data, its index, and whether its last box runs
// past the end of the file (a file cut short).
struct TopLevel {
  bool mdat = false, moov = false, cut = false;
  bool moof = false;  // a fragment: without a moov box, a media segment of HLS, DASH or CMAF
};

TopLevel ReadTopLevel(const std::string& path) {
  TopLevel top;
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return top;
  char tag[4];
  Mp4Boxes::Span box;
  Mp4Boxes::Step step;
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

// The timescale of a movie or media header box (mvhd, mdhd: version 1 has 64-bit times); -1 when
// the box is not there whole.
int64_t Timescale(Mp4Boxes& boxes, const Mp4Boxes::Span& header) {
  uint64_t version = 0, scale = 0;
  if (!boxes.Field(header, 0, 1, version) || !boxes.Field(header, version == 1 ? 20 : 12, 4, scale))
    return -1;
  return int64_t(scale);
}

// What the moov box states of track `track` (its trak boxes counted in order, as libavformat
// numbers its streams).
struct TrackBoxes {
  bool trak = false;            // its trak box is there whole
  int64_t mediaTimescale = -1;  // mdhd; -1 when it cannot be read
  int64_t movieTimescale = -1;  // mvhd
  bool edit = false;            // its edit list holds an edit that is not empty, the first of them:
  int64_t editStart = 0;        // its media time, in the media timescale
  uint64_t editDuration = 0;    // its duration, in the movie timescale
  uint64_t emptyBefore = 0;     // the empty edits before it (the track starts that much later than
                                // the file's presentation), in the movie timescale
  int edits = 0;                // edits that are not empty
  int elstBoxes = 0;            // in its edts box
  std::string damagedEdit;      // "" or why its elst box cannot be read
  std::string mediaHeader;      // "" or why its mdhd box cannot be read (its mdia box holds none)
};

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
    if (boxes.Field(edts, 0, 4, size) && boxes.Field(edts, 4, 4, type) && type == 0x656C7374)  // "elst"
      t.damagedEdit = "its elst box states a size of " + std::to_string(size) + " bytes";
    return t;
  }
  boxes.Child(edts, "elst", 0, box);
  if (!boxes.Field(box, 0, 1, version) || !boxes.Field(box, 4, 4, count)) {
    t.damagedEdit = "its elst box of " + std::to_string(box.end - box.at) + " bytes holds no entry count";
    return t;
  }
  // Entries: segment duration, media time (-1: an empty edit), rate (4 bytes).
  const int field = version == 1 ? 8 : 4;
  const uint64_t entryBytes = 2 * uint64_t(field) + 4;
  uint64_t duration = 0, time = 0, read = 0;
  for (uint64_t at = 8; read < count && boxes.Field(box, at, field, duration) &&
                        boxes.Field(box, at + uint64_t(field), field, time);
       ++read, at += entryBytes) {
    const int64_t media = field == 8 ? int64_t(time) : int64_t(int32_t(uint32_t(time)));
    if (media == -1) {
      if (t.edits == 0) t.emptyBefore += duration;
      continue;
    }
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

// The fragment (counted from 1) whose trun boxes hold frame `frame` of track `trackId`, and the
// first byte of its moof box; 0 when none does (frame -1: none), with the frames of the fragments
// walked into *frames where it is given.
int FragmentOf(const std::string& path, uint64_t trackId, int64_t frame, uint64_t* moofAt,
               uint64_t* frames = nullptr) {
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
      if (frame >= 0 && uint64_t(frame) < first) {
        *moofAt = moof.at;
        return fragment;
      }
    }
  }
  if (frames) *frames = first;
  return 0;
}

// The text of a table that announces more entries than its box has room for.
std::string Overlong(const char* type, uint64_t count, uint64_t room) {
  return std::string("the ") + type + " table announces " + std::to_string(count) +
         " entries, more than the file holds (its box has room for " + std::to_string(room) + ")";
}

// A table of the file's sample tables that announces more entries than its box has room for, in
// words ("its sample tables are damaged: ..."); "" when none does. libavformat fails such a file as
// out of memory or invalid. (A fragment's trun table is ScanFragments' to find.)
std::string OverlongTable(const std::string& path) {
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return "";
  const struct {
    const char* type;
    uint64_t countAt;  // bytes into the payload
    uint64_t entryBytes;
  } tables[] = {{"stts", 4, 8}, {"ctts", 4, 8}, {"stsc", 4, 12}, {"stsz", 8, 4},
                {"stco", 4, 4}, {"co64", 4, 8}, {"stss", 4, 4}};
  Mp4Boxes::Span stbl, box;
  for (int track = 0; boxes.Find({{"moov", 0}, {"trak", track}}, box); ++track) {
    if (!boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}}, stbl)) continue;
    for (const auto& table : tables) {
      uint64_t count = 0, sampleSize = 0;
      if (!boxes.Child(stbl, table.type, 0, box) || !boxes.Field(box, table.countAt, 4, count)) continue;
      // An stsz box of one size for every sample lists no sizes.
      if (std::strcmp(table.type, "stsz") == 0 && (!boxes.Field(box, 4, 4, sampleSize) || sampleSize != 0))
        continue;
      const uint64_t entries = table.countAt + 4,
                     room = box.size() > entries ? (box.size() - entries) / table.entryBytes : 0;
      if (count > room) return "its sample tables are damaged: " + Overlong(table.type, count, room);
    }
  }
  return "";
}

// A 4-byte field of the file that libavformat is to read as another value (big-endian).
struct Patch {
  uint64_t at = 0;  // its first byte
  uint32_t value = 0;
};

// The frames of a track that a damaged size or offset in its tables leaves without a place of
// their own: the frame whose size is larger than the file and the frames the tables place behind
// it (the rest of its chunk, or of its fragment's trun box), [first, last] counted from the
// track's first frame in its sample tables, then its fragments; `bytes` the first one's size as
// the tables state it.
struct UnplacedFrames {
  uint64_t trackId = 0;
  int64_t first = 0, last = 0;
  uint64_t bytes = 0;
};

// libavformat refuses a packet of 512 MiB or more (out of memory, a sample table it stops reading,
// an invalid file); no AAC frame comes near it.
constexpr uint64_t kLargestPacket = (uint64_t(1) << 29) - 1;
// The chunk offset a co64 entry past it is read as (libavformat takes one of 2^63 for a negative
// offset and stops its sample tables at an offset that overflows): still past any file's end.
constexpr uint64_t kFarOffset = uint64_t(1) << 62;

// A sample size that libavformat cannot read as one: larger than the file, or than it takes.
bool Oversized(uint64_t bytes, uint64_t fileSize) { return bytes > fileSize || bytes > kLargestPacket; }

// The ID of each track (tkhd: version and flags, creation and modification time (8 bytes each in
// version 1), track ID) and the frames its sample size table lists, in trak order; 0 where it
// cannot be read.
std::vector<std::pair<uint64_t, uint64_t>> TrackFrames(Mp4Boxes& boxes) {
  std::vector<std::pair<uint64_t, uint64_t>> tracks;
  Mp4Boxes::Span box;
  for (int track = 0; boxes.Find({{"moov", 0}, {"trak", track}}, box); ++track) {
    uint64_t version = 0, id = 0, count = 0;
    if (boxes.Find({{"moov", 0}, {"trak", track}, {"tkhd", 0}}, box) && boxes.Field(box, 0, 1, version))
      boxes.Field(box, version == 1 ? 20 : 12, 4, id);
    if (boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stsz", 0}}, box))
      boxes.Field(box, 8, 4, count);
    tracks.emplace_back(id, count);
  }
  return tracks;
}

// The damage of a file's sample tables that libavformat cannot read around: sample sizes larger
// than the file (or than a packet libavformat takes), read as 1 byte, and chunk offsets too far
// past its end for libavformat's sums, read as kFarOffset (past the end: PastEndFrame's). A size
// read as 1 makes libavformat place the frames behind it in its chunk inside the file, at no
// place of theirs: Next writes all of them as silence (`unplaced`), as libavformat's reading of
// a smaller size past the end would leave them. Every read stays inside the tables' boxes.
struct TableScan {
  std::vector<Patch> patches;
  std::vector<UnplacedFrames> unplaced;
};

TableScan ScanSampleTables(const std::string& path) {
  TableScan scan;
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return scan;
  const uint64_t fileSize = boxes.file().end;
  const std::vector<std::pair<uint64_t, uint64_t>> tracks = TrackFrames(boxes);
  Mp4Boxes::Span stbl, box;
  for (int track = 0; track < int(tracks.size()); ++track) {
    if (!boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}}, stbl)) continue;
    // co64: version and flags, entry count, 8-byte offsets.
    uint64_t count = 0, value = 0, chunks = 0;
    if (boxes.Child(stbl, "co64", 0, box) && boxes.Field(box, 4, 4, chunks))
      for (uint64_t i = 0; i < chunks && boxes.Field(box, 8 + 8 * i, 8, value); ++i)
        if (value > kFarOffset) {
          scan.patches.push_back(Patch{box.begin + 8 + 8 * i, uint32_t(kFarOffset >> 32)});
          scan.patches.push_back(Patch{box.begin + 12 + 8 * i, 0});
        }
    if (!boxes.Child(stbl, "stco", 0, box) || !boxes.Field(box, 4, 4, chunks))
      if (!boxes.Child(stbl, "co64", 0, box) || !boxes.Field(box, 4, 4, chunks)) chunks = 0;
    // stsz: version and flags, the size of every sample (0: each has its own), sample count, sizes.
    Mp4Boxes::Span stsz, stsc;
    uint64_t constant = 0;
    if (!boxes.Child(stbl, "stsz", 0, stsz) || !boxes.Field(stsz, 4, 4, constant) || constant != 0 ||
        !boxes.Field(stsz, 8, 4, count))
      continue;
    // stsc: version and flags, entry count, then first chunk (from 1), samples per chunk and
    // description index; each entry's chunks run up to the next entry's first chunk.
    uint64_t runs = 0;
    if (!boxes.Child(stbl, "stsc", 0, stsc) || !boxes.Field(stsc, 4, 4, runs)) runs = 0;
    const auto entry = [&](uint64_t r, uint64_t& firstChunk, uint64_t& perChunk) {
      return r < runs && boxes.Field(stsc, 8 + 12 * r, 4, firstChunk) &&
             boxes.Field(stsc, 12 + 12 * r, 4, perChunk);
    };
    // The entry that holds sample k: its first sample and its samples (the rest of the track where
    // the tables do not say), perChunk of them a chunk.
    uint64_t run = 0, runChunk = 0, perChunk = 0, runFirst = 0, runSamples = count;
    const auto enter = [&](uint64_t r) {
      uint64_t nextChunk = 0, nextPer = 0;
      const bool more = entry(r + 1, nextChunk, nextPer);
      const uint64_t runChunks = more ? (nextChunk > runChunk ? nextChunk - runChunk : 0)
                                      : (chunks >= runChunk ? chunks - runChunk + 1 : 0);
      // Tables that disagree (no samples per chunk, more chunks than samples): the rest of the track.
      runSamples = perChunk == 0 || runChunks > count ? count : std::min(runChunks * perChunk, count);
    };
    const bool tabled = entry(0, runChunk, perChunk);
    if (tabled) enter(0);
    int64_t unplacedTo = -1;  // the last frame of the last unplaced run
    for (uint64_t k = 0; k < count && boxes.Field(stsz, 12 + 4 * k, 4, value); ++k) {
      if (!Oversized(value, fileSize)) continue;
      scan.patches.push_back(Patch{stsz.begin + 12 + 4 * k, 1});
      if (int64_t(k) <= unplacedTo) continue;
      uint64_t nextChunk = 0, nextPer = 0;
      while (tabled && k >= runFirst + runSamples && entry(run + 1, nextChunk, nextPer)) {
        runFirst += runSamples;
        runChunk = nextChunk;
        perChunk = nextPer;
        enter(++run);
      }
      unplacedTo = int64_t(count) - 1;
      if (tabled && perChunk > 0 && k >= runFirst && k < runFirst + runSamples)
        unplacedTo = int64_t(std::min(runFirst + ((k - runFirst) / perChunk + 1) * perChunk, count)) - 1;
      scan.unplaced.push_back(UnplacedFrames{tracks[size_t(track)].first, int64_t(k), unplacedTo, value});
    }
  }
  return scan;
}

// What a fragment's damage costs, as ScanFragments finds it.
struct FragmentScan {
  std::vector<Patch> patches;  // fields libavformat is to read otherwise: trun sample counts read as
                               // 0, sizes past the file as 1 (`unplaced`), box sizes that lead
                               // nowhere as ending at the next moof box
  std::vector<UnplacedFrames> unplaced;
  std::vector<uint64_t> emptied;  // the trun sample counts among the patches read as 0
  std::string refusal;  // "" or the first damaged trun box: "its fragments are damaged: ..."
  std::string damage;   // "" or the warning: the damaged fragments, data their tables do not list
  std::string cut;      // "" or the moof box the end of the file cuts: "fragment N (its moof box ...)"
  int fragments = 0;    // moof boxes
  int lastCut = -1;     // after a box size read otherwise: whether the last box runs past the end
};

// The fragments (moof boxes) of a fragmented MP4 file, read for what libavformat cannot read past
// or passes over without a word. A trun box (version and flags, sample count, the data offset and
// the first sample's flags where its flags say, then per sample its duration, size, flags and time
// offset where they say) whose count is more than its box lists, or (listing no sizes) more than
// the file holds, or whose data offset places its frames before the start of the file, makes
// libavformat refuse the file or fail at its frames: its count is read as 0, so that libavformat
// reads the other fragments and the next fragment's time leaves a gap of the frames lost. A sample
// size larger than the file is read as 1 byte, its frame and the ones behind it in the trun box
// unplaced (as in ScanSampleTables). A fragment whose mdat box (the box behind it) holds more than
// its trun boxes list has frames that no table names: a warning. The data offsets are read as
// libavformat reads them: from the tfhd's base data offset, else the moof box where its flags say
// so, else the end of the data before.
// Among the fragments, a box size that leads to bytes that are no box (or a fragment box's own size
// past the end of the file, with more behind, or less than its header) leaves libavformat nothing
// to read behind it: that box is read as ending at the next moof box, so that the fragments behind it are
// read (their times show the frames lost). Without a moof box behind, a warning names the bytes left unread;
// a moof box that runs past the end of the file is where the file is cut short (`cut`). The search for the
// next moof box reads each byte once.
FragmentScan ScanFragments(const std::string& path) {
  FragmentScan scan;
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return scan;
  const int64_t fileSize = int64_t(boxes.file().end);
  // Each track's default sample size (trex: version and flags, track ID, description index,
  // duration, size), for a fragment that states none.
  std::vector<std::pair<uint64_t, uint64_t>> trexSizes;
  Mp4Boxes::Span mvex, box;
  if (boxes.Find({{"moov", 0}, {"mvex", 0}}, mvex))
    for (int i = 0; boxes.Child(mvex, "trex", i, box); ++i) {
      uint64_t id = 0, size = 0;
      if (boxes.Field(box, 4, 4, id) && boxes.Field(box, 16, 4, size)) trexSizes.emplace_back(id, size);
    }
  // Each track's frames before the fragment's: those its sample tables list, then the fragments'.
  std::vector<std::pair<uint64_t, uint64_t>> framesBefore = TrackFrames(boxes);
  const auto counted = [&framesBefore](uint64_t id) -> uint64_t& {
    for (auto& track : framesBefore)
      if (track.first == id) return track.second;
    framesBefore.emplace_back(id, 0);
    return framesBefore.back().second;
  };
  char tag[4], behindTag[4];
  Mp4Boxes::Span moof, traf, data, last;  // last: the box before
  bool haveLast = false;
  int fragment = 0, damaged = 0, unlisted = 0, resized = 0;
  std::string firstDamaged, firstUnlisted, firstResized, unread;
  uint64_t unlistedAt = UINT64_MAX;  // the last mdat box that holds more than its tables list
  for (uint64_t at = 0;;) {
    const uint64_t here = at;
    const Mp4Boxes::Step step = boxes.Next(boxes.file(), at, tag, moof);
    if (step != Mp4Boxes::kFits || !BoxType(tag)) {
      // Where the fragments have begun: bytes that are no box, or a box whose size runs past the
      // end of the file or is less than its header.
      if (fragment == 0 || here >= uint64_t(fileSize)) break;
      // Only a box of a type found among fragments has a size of its own to blame: bytes of
      // another type (frame data behind a size too large) are where the box before leads.
      const bool typed = uint64_t(fileSize) - here >= 8 && FragmentLevel(tag);
      const bool pastEnd = typed && step == Mp4Boxes::kPastEnd;
      const bool own = pastEnd || (typed && step == Mp4Boxes::kNone);  // this box's size is wrong
      if (!own && !haveLast) break;
      // The box whose size leads there: this one where its own size is wrong, else the one before.
      uint64_t stated = 0;
      const Mp4Boxes::Span whole{here, uint64_t(fileSize), here};
      boxes.Field(whole, 0, 4, stated);
      // A size of 1 (a 64-bit size behind the type) before a moof box's mfhd box is the damage.
      uint64_t child = 0;
      const bool mfhd = boxes.Field(whole, 12, 4, child) && child == 0x6d666864;
      const uint64_t header = stated == 1 && uint64_t(fileSize) - here >= 16 && !mfhd ? 16 : 8;
      if (header == 16) boxes.Field(whole, 8, 8, stated);
      const Mp4Boxes::Span wrong = own ? Mp4Boxes::Span{here + header, uint64_t(fileSize), here} : last;
      const uint64_t next = boxes.FindMoof(own ? here + 8 : last.begin);
      if (next >= uint64_t(fileSize)) {
        const std::string type = own ? std::string(tag, 4) : "";
        if (pastEnd && type == "moof")
          scan.cut = "fragment " + std::to_string(fragment + 1) + " (its moof box at byte " +
                     std::to_string(here) + " runs past the end of the file)";
        else if (own && !pastEnd)
          unread = "bytes " + std::to_string(here) + " to " + std::to_string(fileSize - 1) +
                   " (behind fragment " + std::to_string(fragment) + ") begin with a '" + type +
                   "' box that states a size of " + std::to_string(stated) +
                   (stated == 1 ? " byte" : " bytes") + ", less than its header: not read";
        else if (!pastEnd && !boxes.Zeros(here, uint64_t(fileSize)))
          unread = "bytes " + std::to_string(here) + " to " + std::to_string(fileSize - 1) +
                   " (behind fragment " + std::to_string(fragment) + ") hold no box: not read";
        if (resized > 0) scan.lastCut = pastEnd ? 1 : 0;
        break;
      }
      // Its size field (4 bytes, or 8 behind them for a box of a 64-bit size), read as ending at
      // the next moof box.
      const uint64_t size = next - wrong.at;
      const bool large = wrong.begin - wrong.at == 16;
      if (!large && size > UINT32_MAX) break;
      if (large) {
        scan.patches.push_back(Patch{wrong.at + 8, uint32_t(size >> 32)});
        scan.patches.push_back(Patch{wrong.at + 12, uint32_t(size)});
      } else {
        scan.patches.push_back(Patch{wrong.at, uint32_t(size)});
      }
      boxes.Resize(wrong.at, size);
      // An mdat box of a damaged size is no box that holds more than its tables list.
      if (wrong.at == unlistedAt && --unlisted == 0) firstUnlisted.clear();
      if (resized++ == 0) {
        char type[4];
        uint64_t probe = wrong.at;
        Mp4Boxes::Span ignored;
        boxes.Next(boxes.file(), probe, type, ignored);
        const std::string name = std::string(type, 4);
        firstResized =
            "the size of " +
            (name == "moof"   ? "fragment " + std::to_string(own ? fragment + 1 : fragment) + "'s moof box"
             : name == "mdat" ? "fragment " + std::to_string(fragment) + "'s mdat box"
                              : "its '" + name + "' box") +
            " (at byte " + std::to_string(wrong.at) + ") " +
            (own && stated < header
                 ? "states " + std::to_string(stated) + (stated == 1 ? " byte" : " bytes") +
                       ", less than its header"
                 : "leads to byte " + std::to_string(pastEnd ? wrong.at + stated : wrong.end) +
                       (pastEnd ? ", past the end of the file" : ", where no box begins")) +
            ": read as ending at the next moof box (byte " + std::to_string(next) + ")";
      }
      // A box of a wrong size of its own is read now with its new one; the box before was read
      // already.
      at = own ? here : next;
      haveLast = false;
      continue;
    }
    last = moof;
    haveLast = true;
    if (std::memcmp(tag, "moof", 4) != 0) continue;
    scan.fragments = ++fragment;
    const std::string which =
        "fragment " + std::to_string(fragment) + " (its moof box at byte " + std::to_string(moof.at) + ")";
    uint64_t behind = at;
    const bool mdat = boxes.Next(boxes.file(), behind, behindTag, data) == Mp4Boxes::kFits &&
                      std::memcmp(behindTag, "mdat", 4) == 0;
    int64_t implicit = int64_t(moof.at), listedEnd = -1;  // the end of the data listed in that mdat
    bool implicitUnplaced = false;  // the data before ends at no place of its own (a size past the file)
    bool sound = true;
    for (int j = 0; boxes.Child(moof, "traf", j, traf); ++j) {
      // tfhd: version and flags, track ID, then the base data offset (8 bytes), the description
      // index, and the default duration, size and flags, where its flags say.
      uint64_t tfhdFlags = 0, id = 0, value = 0, defaultSize = 0;
      if (!boxes.Child(traf, "tfhd", 0, box) || !boxes.Field(box, 0, 4, tfhdFlags) ||
          !boxes.Field(box, 4, 4, id)) {
        sound = false;
        continue;
      }
      uint64_t& frames = counted(id);
      int64_t base = tfhdFlags & 0x20000 ? int64_t(moof.at) : implicit;
      bool baseUnplaced = !(tfhdFlags & 0x20000) && implicitUnplaced;
      uint64_t field = 8;
      if (tfhdFlags & 0x1) {
        if (boxes.Field(box, field, 8, value)) base = int64_t(std::min<uint64_t>(value, uint64_t(1) << 62));
        baseUnplaced = false;
        field += 8;
      }
      field += (tfhdFlags & 0x2 ? 4 : 0) + (tfhdFlags & 0x8 ? 4 : 0);
      if (!(tfhdFlags & 0x10) || !boxes.Field(box, field, 4, defaultSize))
        for (const auto& trex : trexSizes)
          if (trex.first == id) defaultSize = trex.second;
      for (int k = 0; boxes.Child(traf, "trun", k, box); ++k) {
        uint64_t flags = 0, count = 0, offset = 0;
        if (!boxes.Field(box, 0, 4, flags) || !boxes.Field(box, 4, 4, count)) continue;
        const uint64_t entryBytes = 4 * uint64_t(__builtin_popcount(unsigned(flags & 0xF00)));
        const uint64_t entries = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
        const uint64_t room =
            entryBytes > 0 && box.size() > entries ? (box.size() - entries) / entryBytes : 0;
        const int64_t start =
            base + (flags & 0x1 && boxes.Field(box, 8, 4, offset) ? int64_t(int32_t(uint32_t(offset))) : 0);
        std::string why;
        if (entryBytes > 0 && count > room)
          why = Overlong("trun", count, room);
        else if (start < 0)
          why = "its trun box places its frames at byte " + std::to_string(start) +
                ", before the start of the file";
        else if (!(flags & 0x200) && count > uint64_t(std::max<int64_t>(fileSize - start, 0)) /
                                                 std::max<uint64_t>(defaultSize, 1))
          why = "the trun table announces " + std::to_string(count) + " frames of " +
                std::to_string(defaultSize) + " bytes, more than the file holds";
        if (!why.empty()) {
          scan.patches.push_back(Patch{box.begin + 4, 0});
          scan.emptied.push_back(box.begin + 4);
          if (damaged++ == 0) firstDamaged = which + ": " + why;
          sound = false;
          implicit = start;
          continue;
        }
        // The end of its data: inside the file where it lists no sizes (above), else its sizes (at
        // most 2^32 bytes each) from a start below 2^62. A size past the file is read as 1 byte:
        // its frame and the ones behind it have no place (nor has the data behind them).
        bool unplaced = baseUnplaced;
        if (unplaced && count > 0)
          scan.unplaced.push_back(UnplacedFrames{id, int64_t(frames), int64_t(frames + count - 1), 0});
        int64_t end = start + (flags & 0x200 ? 0 : int64_t(count * defaultSize));
        const uint64_t sizeAt = entries + (flags & 0x100 ? 4 : 0);
        for (uint64_t i = 0, size = 0; flags & 0x200 && i < count; ++i, end += int64_t(size)) {
          boxes.Field(box, sizeAt + i * entryBytes, 4, size);
          if (!Oversized(size, uint64_t(fileSize))) continue;
          scan.patches.push_back(Patch{box.begin + sizeAt + i * entryBytes, 1});
          if (!unplaced)
            scan.unplaced.push_back(
                UnplacedFrames{id, int64_t(frames + i), int64_t(frames + count - 1), size});
          unplaced = true;
        }
        frames += count;
        implicit = end;
        implicitUnplaced = unplaced;
        if (mdat && start >= int64_t(data.begin) && start <= int64_t(data.end))
          listedEnd = std::max(listedEnd, end);
      }
    }
    if (sound && listedEnd >= 0 && listedEnd < int64_t(data.end)) {
      unlistedAt = data.at;
      if (unlisted++ == 0)
        firstUnlisted = which + ": its mdat box holds " + std::to_string(int64_t(data.end) - listedEnd) +
                        " bytes more than its trun tables list, which are not decoded";
    }
  }
  const auto others = [](int n) {
    return n > 1 ? "; " + std::to_string(n - 1) + (n == 2 ? " other fragment is" : " other fragments are") +
                       " damaged too"
                 : std::string();
  };
  if (damaged > 0) {
    scan.refusal = "its fragments are damaged: " + firstDamaged;
    scan.damage = scan.refusal + ": its frames are not read (silence in their time)" + others(damaged);
  }
  const auto add = [&scan](const std::string& what) {
    if (!what.empty()) scan.damage += (scan.damage.empty() ? "its fragments are damaged: " : "; ") + what;
  };
  if (unlisted > 0) add(firstUnlisted + others(unlisted));
  if (resized > 0)
    add(firstResized +
        (resized > 1 ? "; " + std::to_string(resized - 1) +
                           (resized == 2 ? " other box size is" : " other box sizes are") + " damaged too"
                     : ""));
  add(unread);
  return scan;
}

// The file as libavformat reads it through reads of its own: up to the size it had when first
// looked at (a file that grows while it is read is read as it was), with the 4-byte fields of
// `patches` read as their values (ScanSampleTables, ScanFragments). Read-only; libavformat's reads
// and seeks land here.
class PatchedFile {
 public:
  PatchedFile(const LibAv& av, std::vector<Patch> patches, int64_t size)
      : av_(av), patches_(std::move(patches)), size_(size) {
    std::sort(patches_.begin(), patches_.end(), [](const Patch& a, const Patch& b) { return a.at < b.at; });
  }
  ~PatchedFile() {
    if (io_) {
      av_freep(&io_->buffer);
      av_.avio_context_free(&io_);
    }
    if (fd_ >= 0) close(fd_);
  }
  PatchedFile(const PatchedFile&) = delete;
  PatchedFile& operator=(const PatchedFile&) = delete;

  // The context libavformat reads through; null when the file cannot be opened (errno set) or
  // there is no memory. A size below 0 is the file's now.
  AVIOContext* Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return nullptr;
    if (size_ < 0) size_ = int64_t(st.st_size);
    constexpr int kBufferBytes = 1 << 16;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
    if (!buffer) return nullptr;
    io_ = av_.avio_alloc_context(buffer, kBufferBytes, 0, this, &Read, nullptr, &Seek);
    if (!io_) av_free(buffer);
    return io_;
  }
  int64_t size() const { return size_; }
  // The file's size now (-1 when it cannot be told).
  int64_t SizeNow() const {
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
  }

 private:
  static int Read(void* opaque, uint8_t* to, int bytes) {
    PatchedFile& f = *static_cast<PatchedFile*>(opaque);
    if (f.at_ >= f.size_) return AVERROR_EOF;
    const size_t want = size_t(std::min<int64_t>(bytes, f.size_ - f.at_));
    ssize_t got;
    do {
      got = pread(f.fd_, to, want, off_t(f.at_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    // The patches that overlap [at_, at_ + got), in the order of their first bytes.
    const int64_t end = f.at_ + got;
    auto p = std::lower_bound(f.patches_.begin(), f.patches_.end(), f.at_ - 3,
                              [](const Patch& patch, int64_t at) { return int64_t(patch.at) < at; });
    for (; p != f.patches_.end() && int64_t(p->at) < end; ++p)
      for (int i = 0; i < 4; ++i) {
        const int64_t byte = int64_t(p->at) + i;
        if (byte >= f.at_ && byte < end) to[byte - f.at_] = uint8_t(p->value >> (24 - 8 * i));
      }
    f.at_ = end;
    return int(got);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    PatchedFile& f = *static_cast<PatchedFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return f.size_;
      case SEEK_SET: break;
      case SEEK_CUR: offset += f.at_; break;
      case SEEK_END: offset += f.size_; break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    return f.at_ = offset;
  }

  const LibAv& av_;
  std::vector<Patch> patches_;  // in the order of their first bytes
  int fd_ = -1;
  int64_t size_ = 0, at_ = 0;
  AVIOContext* io_ = nullptr;
};

// How the container libavformat opened is named; true into mp4 for the ISO base media family.
std::string ContainerName(const AVInputFormat* format, bool* mp4) {
  const std::string name = format && format->name ? format->name : "";
  *mp4 = name.rfind("mov,mp4", 0) == 0;
  if (*mp4) return "MP4";
  if (name.rfind("matroska", 0) == 0) return "Matroska";
  if (name == "mpegts") return "MPEG-TS";
  return format && format->long_name ? format->long_name : name;
}

}  // namespace

// An MP4 file through libavformat, packets read as Next asks for them.
struct CodedReader::Mp4 {
  const LibAv* av = nullptr;
  std::vector<Patch> patches;            // fields read otherwise (ScanSampleTables, ScanFragments)
  std::vector<uint64_t> emptied;         // of them, the trun sample counts read as 0
  int64_t openedSize = -1;               // the file's size when first looked at: all that is read
  std::unique_ptr<PatchedFile> patched;  // declared before input, which reads through it
  Input input{nullptr, InputCloser{nullptr}};
  AVPacket* packet = nullptr;
  bool holding = false;  // heldRc, read ahead, is still to be handed out (a frame in packet, or the end)
  int heldRc = 0;
  int index = -1;
  bool mp4 = true;  // an ISO base media file; else frames are placed by their timestamps only
  bool fragmented = false;  // an MP4 file whose frames (after any its sample tables list) are in fragments
  std::string container = "MP4";
  MatroskaScan matroska;      // a Matroska file's start and end
  int64_t frameDuration = 0;  // of every frame but the last, in time base units (0: not stated)
  bool editList = false;      // the presentation is an edit list's (else the frames' durations)
  long double editLasts = 0;  // its duration in samples, the longer of libavformat's and its elst box's
  std::string editSuffix;     // "" or what its elst box states where that is the longer
  std::optional<FrameClock> clock;   // the timing rule over the frames' times (none: a time base that
                                     // cannot time a frame)
  int64_t lastDts = AV_NOPTS_VALUE;  // of the frame before
  int64_t frames = 0;                // read (index entries of an MP4 file's tables or fragments)
  int64_t gaps = 0;                  // frames of silence put in for gaps in the frames' times
  int64_t due = 0;                   // where the frames before place the packet's frame (time base units)
  int64_t statedEnd = AV_NOPTS_VALUE;  // where the container states the stream ends (time base units)
  int64_t statedSamples = -1;          // the length it states, in samples (-1: none)
  int64_t fileSize = -1;
  int cut = -1;                           // the file's last box runs past its end: 1, 0, -1 not read yet
  int64_t entries = -1, lastInside = -1;  // the index entries seen, the last of them inside the file
  std::vector<long> pastEnd;              // frames the tables place past the end of a file not cut short
  std::vector<UnplacedFrames> unplaced;   // as the scans found them (of every track until the first frame)
  int64_t unplacedFrom = -1;              // the first of them not behind the frames read (-1: not sorted)
  std::string fragmentCut;                // "" or the fragment whose moof box the end of the file cuts
  std::string shortEnd;                   // why the frames end before the sample tables do, or ""

  ~Mp4() {
    if (av) av->av_packet_free(&packet);
  }

  // Opens the file with the edit list applied by libavformat or ignored; false with the reason.
  bool OpenInput(const std::string& path, bool applyEditList, std::string& error) {
    input.reset();
    patched.reset();
    AVFormatContext* raw = nullptr;
    {
      patched = std::make_unique<PatchedFile>(*av, patches, openedSize);
      errno = 0;
      AVIOContext* io = patched->Open(path);
      if (!io) {
        error = errno ? "cannot read '" + path + "': " + std::strerror(errno) : "out of memory";
        return false;
      }
      if (!(raw = av->avformat_alloc_context())) {
        error = "out of memory";
        return false;
      }
      raw->pb = io;
      raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary* options = nullptr;
    if (!applyEditList) av_dict_set(&options, "ignore_editlist", "1", 0);
    int rc = av->avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
      error = OpenRefusal(path, rc);
      return false;
    }
    input = Input(raw, InputCloser{av});
    // libavformat's raw ADTS reader takes bytes in which the splitter found no stream (noise, with
    // a sync word here and there): there is none to read, whatever it probes.
    if (raw->iformat && std::strcmp(raw->iformat->name, "aac") == 0) {
      error = "'" + path + "' is neither an MP4 nor an ADTS file (no run of ADTS frame headers in it)";
      return false;
    }
    container = ContainerName(raw->iformat, &mp4);
    rc = av->avformat_find_stream_info(raw, nullptr);
    if (rc < 0) {
      error = ReadFailure(path, "cannot read its streams (" + AvError(rc) + ")");
      return false;
    }
    fileSize = av->avio_size(raw->pb);
    lastDts = AV_NOPTS_VALUE;
    clock.reset();
    frames = gaps = 0;
    holding = false;
    return true;
  }

  // Why reading the file failed: an MP4 table longer than its box, where there is one (libavformat
  // reads it as out of memory or invalid), else `otherwise`; "'PATH': " in front.
  std::string ReadFailure(const std::string& path, const std::string& otherwise) const {
    const std::string overlong = mp4 ? OverlongTable(path) : "";
    return "'" + path + "': " + (overlong.empty() ? otherwise : overlong);
  }
  // A fragmented file's fragments time and place its frames (its sample tables, if any, the first).
  const char* Damaged() const {
    return fragmented ? "its fragments are damaged" : "its sample tables are damaged";
  }
  // The frames the sample tables list (0: a fragmented file, whose frames are counted as they come).
  int64_t Tabled() const { return fragmented ? 0 : stream()->nb_frames; }

  // Why libavformat cannot open the file: a table longer than its box, an MP4 file without its
  // index, or no file it knows.
  static std::string OpenRefusal(const std::string& path, int rc) {
    const std::string overlong = OverlongTable(path);
    if (!overlong.empty()) return "'" + path + "': " + overlong;
    const TopLevel top = ReadTopLevel(path);
    if (top.moof && !top.moov)
      return "'" + path +
             "' is a media segment without its init segment (a moof box and no moov box): put the init "
             "segment in front of it (cat init.mp4 '" + path + "' > whole.mp4)";
    if (top.mdat && !top.moov)
      return "'" + path +
             "' is an MP4 file without its index (no whole moov box): cut short, or its recording "
             "was interrupted";
    return "'" + path + "' is neither an MP4 nor an ADTS file (" + AvError(rc) + ")";
  }

  // Takes the first AAC audio stream of `kind` (or of the kind the encoder tag names), else the
  // first; the note names it and the other audio streams. False when there is no AAC stream.
  bool Choose(const std::string& path, const std::string& kind, std::string& note, bool& spatialElsewhere) {
    const AVFormatContext* raw = input.get();
    std::string want = kind, source = "--track " + kind;
    if (want.empty()) {
      const AVDictionaryEntry* tag = av_dict_get(raw->metadata, kEncoderTag, nullptr, 0);
      const std::string encoder = tag && tag->value ? tag->value : "";
      want = encoder == "vekaudio"                         ? "spatial"
             : encoder == "ambisonics"                     ? "foa"
             : encoder == "ls" || encoder == "enhancement" ? "loudspeaker"
                                                           : "";
      source = "its encoder tag (" + encoder + ")";
    }
    const auto isAac = [](const AVCodecParameters* par) { return par->codec_id == AV_CODEC_ID_AAC; };
    const auto spatial = [](const AVCodecParameters* par) {
      return vekaudiodecoder::detectVekAudio("aac", par->extradata,
                                             par->extradata_size > 0 ? size_t(par->extradata_size) : 0);
    };
    const auto quad = [](const AVCodecParameters* par) {
      return CodedAsQuad(par->extradata, par->extradata_size > 0 ? size_t(par->extradata_size) : 0);
    };
    // Of the kind; with `second`, of it at least: an ambisonic track is coded as quad loudspeakers
    // are, so loudspeaker takes a track coded otherwise before one coded as quad, and foa the other
    // way round.
    const auto ofKind = [&](const AVCodecParameters* par, bool second) {
      if (!isAac(par)) return false;
      if (want == "spatial") return spatial(par);
      if (want == "foa") return !spatial(par) && par->ch_layout.nb_channels == 4 && (second || quad(par));
      return want == "loudspeaker" && !spatial(par) && (second || !quad(par));
    };
    int first = -1, second = -1, audio = 0;
    index = -1;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      const AVCodecParameters* par = raw->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      ++audio;
      if (first < 0 && isAac(par)) first = int(i);
      if (index < 0 && ofKind(par, false)) index = int(i);
      if (second < 0 && ofKind(par, true)) second = int(i);
    }
    if (index < 0) index = second;
    const bool found = index >= 0;
    if (!found) index = first;
    if (index < 0 || audio < 2) return index >= 0;
    // Track numbers count the file's audio tracks.
    std::string taken, others;
    int number = 0;
    for (unsigned i = 0, n = 0; i < raw->nb_streams; ++i) {
      const AVCodecParameters* par = raw->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      const int channels = par->ch_layout.nb_channels;
      const std::string what =
          "(" +
          (isAac(par) ? "AAC, " + std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                            (spatial(par) ? ", announces spatial metadata" : quad(par) ? ", coded as quad" : "")
                      : std::string("not AAC")) +
          ")";
      ++n;
      if (int(i) == index) {
        number = int(n);
        taken = what;
      } else {
        others += (others.empty() ? "track " : ", track ") + std::to_string(n) + " " + what;
        spatialElsewhere = spatialElsewhere || (isAac(par) && spatial(par));
      }
    }
    note = "'" + path + "': track " + std::to_string(number) + " of its " + std::to_string(audio) +
           " audio tracks is decoded " + taken +
           (want.empty() ? ""
            : found      ? ", the first of the kind " + source + " names"
                         : ", the first AAC track: none is of the kind " + source + " names") +
           "; not decoded: " + others;
    return true;
  }

  // Reads the next packet of the stream into `packet`; 0, AVERROR_EOF or another error.
  int Read() {
    av->av_packet_unref(packet);
    int rc;
    while ((rc = av->av_read_frame(input.get(), packet)) >= 0 && packet->stream_index != index)
      av->av_packet_unref(packet);
    return rc;
  }

  const AVStream* stream() const { return input->streams[index]; }
  // Index entry i of the stream (an MP4 file's sample tables or fragments, a frame each); null
  // past the last.
  const AVIndexEntry* Entry(int64_t i) const {
    return i >= 0 && i < av->avformat_index_get_entries_count(stream())
               ? av->avformat_index_get_entry(input->streams[index], int(i))
               : nullptr;
  }
  bool PastEnd(const AVIndexEntry* e) const { return e && fileSize >= 0 && e->pos >= fileSize; }
  bool Cut(const std::string& path) {
    if (cut < 0) cut = ReadTopLevel(path).cut ? 1 : 0;
    return cut == 1;
  }
  // Every entry from frame on lies at or past the end of the file.
  bool RestPastEnd(int64_t frame) {
    const int64_t n = av->avformat_index_get_entries_count(stream());
    if (n != entries) {
      entries = n;
      lastInside = -1;
      for (int64_t i = n - 1; i >= 0 && lastInside < 0; --i)
        if (!PastEnd(Entry(i))) lastInside = i;
    }
    return lastInside < frame;
  }

  // The next frame of an MP4 file is one its tables place past the end of the file, which is
  // whole or holds more frames inside: libavformat, which gave the end (rc) or passed over it to
  // the packet read, has taken it. Into item as silence.
  bool PastEndFrame(const std::string& path, int rc, CodedItem& item) {
    if (!mp4) return false;
    const AVIndexEntry* e = Entry(frames);
    if (!PastEnd(e)) return false;
    if (rc >= 0) {
      // Passed over: the packet is that of a later entry, all of those before it past the end.
      int64_t j = frames + 1;
      for (const AVIndexEntry* f; (f = Entry(j)) && f->pos != packet->pos; ++j)
        if (!PastEnd(f)) return false;
      if (!Entry(j)) return false;
      holding = true;
      heldRc = rc;
    } else if (rc != AVERROR_EOF || (Cut(path) && RestPastEnd(frames))) {
      return false;
    }
    item.kind = CodedItem::kSilent;
    item.note = "byte " + std::to_string(e->pos) + ": past the end of the file (" + std::to_string(fileSize) +
                " bytes)";
    if (!Cut(path)) pastEnd.push_back(long(frames));
    lastDts = e->timestamp;
    ++frames;
    return true;
  }

  // After the end: "" or, for a fragmented file that ends inside a moof box, where it ends.
  std::string CutFragment(const std::string& path) const {
    if (fragmentCut.empty()) return "";
    return "'" + path + "': the file ends inside " + fragmentCut + ": it is cut short " +
           (frames + gaps > 0 ? "after frame " + std::to_string(frames + gaps - 1)
                              : "before its first frame");
  }

  // The next frame is one that a size past the file leaves without a place of its own
  // (ScanSampleTables, ScanFragments: libavformat read it, or the bytes behind it that are not the
  // next frame's, as the 1 byte its size is read as): into item as silence, as a frame its tables
  // place past the end of the file is.
  bool UnplacedFrame(int rc, CodedItem& item) {
    if (!mp4 || rc < 0 || unplaced.empty()) return false;
    if (unplacedFrom < 0) {
      // The stream's, in frame order (the scans list them so, track by track).
      const uint64_t id = uint64_t(stream()->id);
      unplaced.erase(std::remove_if(unplaced.begin(), unplaced.end(),
                                    [id](const UnplacedFrames& u) { return u.trackId != id; }),
                     unplaced.end());
      std::stable_sort(unplaced.begin(), unplaced.end(),
                       [](const UnplacedFrames& a, const UnplacedFrames& b) { return a.first < b.first; });
      unplacedFrom = 0;
    }
    while (size_t(unplacedFrom) < unplaced.size() && unplaced[size_t(unplacedFrom)].last < frames)
      ++unplacedFrom;
    if (size_t(unplacedFrom) == unplaced.size() || unplaced[size_t(unplacedFrom)].first > frames)
      return false;
    const UnplacedFrames& u = unplaced[size_t(unplacedFrom)];
    const std::string past = "past the end of the file (" + std::to_string(fileSize) + " bytes)";
    item.kind = CodedItem::kSilent;
    item.note = frames == u.first && u.bytes > 0
                    ? "byte " + std::to_string(packet->pos) + ": its size of " + std::to_string(u.bytes) +
                          " bytes runs " + past
                    : "placed behind " +
                          (u.bytes > 0 ? "frame " + std::to_string(u.first) + ", whose" : "data whose") +
                          " size runs " + past;
    pastEnd.push_back(long(frames));
    lastDts = packet->dts;
    ++frames;
    return true;
  }

  // The timing rule over the frames' times, once the container's stated end is known: a gap is
  // silence up to the length it states (without one, kMaxGapSeconds) and before its end.
  void StartClock() { clock = MakeClock(); }
  std::optional<FrameClock> MakeClock() const {
    const AVStream* s = stream();
    const int rate = s->codecpar->sample_rate;
    if (rate <= 0 || frameDuration <= 0)
      return std::nullopt;  // a time base that cannot time a frame places none
    return FrameClock(s->time_base.num, s->time_base.den, rate, kFrameLength,
                      statedSamples >= 0 ? statedSamples : kMaxGapSeconds * rate,
                      statedEnd == AV_NOPTS_VALUE ? FrameClock::kNoTime : statedEnd);
  }
  // The frames of silence before the packet's frame, which starts at dts (a gap in the times); 0 for
  // none. Every frame is read in the order the file holds it, whatever its time.
  int64_t Place(int64_t dts) {
    if (!clock) return 0;
    due = clock->Due(frames + gaps);
    return clock->Place(dts == AV_NOPTS_VALUE ? FrameClock::kNoTime : dts, frames + gaps, packet->pos);
  }
  // " starts at DTS time units of N/D s, where the frames before place it at DUE".
  std::string StartsAt(int64_t dts, int64_t place) const {
    const AVRational base = stream()->time_base;
    return " starts at " + std::to_string(dts) + " time units of " + std::to_string(base.num) + "/" +
           std::to_string(base.den) + " s, where the frames before place it at " + std::to_string(place);
  }
  std::string Seconds(int64_t samples) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(samples) / stream()->codecpar->sample_rate);
    return seconds;
  }
  // What a gap of `gap` frames before the packet's frame is, in words.
  std::string GapNote(int64_t gap) const {
    return "no frames for " + Seconds(gap * kFrameLength) + " s: the next one (byte " +
           std::to_string(packet->pos) + ")" + StartsAt(packet->dts, due);
  }
  // After the end: "" or the note on frames whose times stray from the count of frames.
  std::string IrregularNote(const std::string& path) const {
    if (!clock || clock->irregular().count == 0) return "";
    const FrameClock::Event& e = clock->irregular();
    const bool one = e.count == 1;
    return "'" + path + "': the " + (one ? "timestamp" : "timestamps") + " of " + std::to_string(e.count) +
           " of its " + std::to_string(frames) + " frames " + (one ? "strays" : "stray") +
           " from the count of frames (" + (one ? "" : "the first, ") + "frame " + std::to_string(e.slot) +
           (e.byte >= 0 ? " at byte " + std::to_string(e.byte) : std::string()) + "," +
           StartsAt(e.units, e.due) + "): every frame is decoded in the order the file holds it";
  }
  // After the end: "" or the warning on jumps of whole frames past the limit of a gap.
  std::string PastLimitWarning(const std::string& path) const {
    if (!clock || clock->pastLimit().count == 0) return "";
    const FrameClock::Event& e = clock->pastLimit();
    const std::string limit =
        statedEnd != AV_NOPTS_VALUE && e.units >= statedEnd ? "past the end its container states"
        : statedSamples >= 0 ? "more than the " + Seconds(statedSamples) + " s its container states"
                             : "more than a minute";
    return "'" + path + "': its timestamps jump " + Seconds(e.frames * kFrameLength) + " s at frame " +
           std::to_string(e.slot) + (e.byte >= 0 ? " (byte " + std::to_string(e.byte) + ")" : std::string()) +
           ": it" + StartsAt(e.units, e.due) + ", " + limit +
           " for a gap: no silence is put in, every frame is "
           "decoded in the order the file holds it" +
           (e.count > 1 ? " (and " + std::to_string(e.count - 1) + " more jumps like it)" : "");
  }

  // The presentation time of the first frame: the packet's, or, where libavformat passed over the
  // frames before it (placed past the end of the file), the first index entry's.
  int64_t FirstPts() const {
    const AVIndexEntry* first = Entry(0);
    return first && first->pos != packet->pos && PastEnd(first) ? first->timestamp : packet->pts;
  }

  // Why libavformat's reading of the edit list cannot be applied, or "": the first packet, its skip
  // and the stream's duration against the frames the file holds (and the duration its elst box
  // states: libavformat ends one that runs past the media at the media's end); the presentation
  // into info.
  std::string ReadEditList(const TrackBoxes& t, CodedInfo& info) {
    const AVStream* stream = this->stream();
    const int rate = stream->codecpar->sample_rate;
    if (frameDuration <= 0) {
      // libavformat reads a timescale of 0 as 1: the file's own is named.
      return "the track's timescale of " +
             std::to_string(t.mediaTimescale >= 0 ? t.mediaTimescale : int64_t(stream->time_base.den)) +
             " per second cannot time its " + std::to_string(kFrameLength) + "-sample frames";
    }
    const AVRational samples{1, rate};
    if (fragmented && t.edit) {
      // libavformat applies no edit list to fragments: the decoders apply it to the frames as they
      // come; a duration of 0 reaches to the end of the media.
      editList = true;
      info.skipSamples = av_rescale_q(t.editStart, stream->time_base, samples);
      info.keepSamples =
          t.editDuration > 0 && t.movieTimescale > 0
              ? av_rescale_q(int64_t(std::min<uint64_t>(t.editDuration, INT64_MAX)),
                             AVRational{1, int(std::min<int64_t>(t.movieTimescale, INT32_MAX))}, samples)
              : -1;
      return info.keepSamples == 0 ? "it presents nothing" : "";
    }
    // The presentation starts -pts into the first packet, after the empty edits before it (a later
    // start beside another track, passed over: the output starts with the track); libavformat gives
    // that packet the same skip.
    const int64_t empty =
        t.emptyBefore > 0 && t.movieTimescale > 0
            ? av_rescale_q(int64_t(std::min<uint64_t>(t.emptyBefore, INT64_MAX)),
                           AVRational{1, int(std::min<int64_t>(t.movieTimescale, INT32_MAX))},
                           stream->time_base)
            : 0;
    const int64_t start =
        FirstPts() == AV_NOPTS_VALUE ? 0 : -av_rescale_q(FirstPts() - empty, stream->time_base, samples);
    // libavformat states an edit list's skip in the track's time base (a timescale of 44100 for a
    // 48 kHz track too).
    const int64_t skip = av_rescale_q(SkipSamples(*av, packet), stream->time_base, samples),
                  coded = Tabled() * kFrameLength;
    if (std::llabs(std::max<int64_t>(start, 0) - skip) > 1 || (coded > 0 && skip >= coded))
      return "its start lies outside the " + std::to_string(coded) + " samples of the coded frames";
    int64_t keep = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
      keep = av_rescale_q(stream->duration, stream->time_base, samples);
    if (keep == 0) return "it presents nothing";
    // The duration its elst box states, at the movie's timescale as libavformat reads it (0 as 1).
    const long double stated =
        t.edit && t.movieTimescale >= 0
            ? (long double)t.editDuration * rate / (long double)std::max<int64_t>(t.movieTimescale, 1)
            : 0;
    // Behind an empty edit libavformat's duration is the media's, and so it is where the media's
    // length (mdhd) is not the edit's: the edit's own is the one stated.
    const int64_t read = keep;
    if (stated > 0 && (empty > 0 || std::fabs((long double)keep - stated) > MovieUnit(t)))
      keep = int64_t(std::llround(stated));
    editList = t.edit;
    editLasts = std::max<long double>(keep, stated);
    editSuffix = empty == 0 && stated > read
                     ? " (its elst box states " + std::to_string(t.editDuration) +
                           " at the movie's timescale of " + std::to_string(t.movieTimescale) + " per second)"
                     : "";
    // An edit list is held against the frames' places (EndByTimes), which a gap in their times moves.
    const std::string past = coded > 0 && !editList ? PastFrames(editLasts, coded - skip, editSuffix) : "";
    if (!past.empty()) {
      info.warning = past;
      keep = -1;
    }
    info.skipSamples = skip;
    info.keepSamples = keep;
    return "";
  }

  // libavformat reads a track whose mdhd box cannot be read (its type damaged) at the movie's
  // timescale and drops the end of its edit list without a word: that end is the duration its elst
  // box states at the movie's timescale (mvhd), applied here, with the warning that says so.
  void MediaHeaderLost(const TrackBoxes& t, CodedInfo& info) const {
    if (t.mediaHeader.empty() || !t.edit || t.editDuration == 0 || t.movieTimescale <= 0) return;
    const long double keep =
        (long double)t.editDuration * stream()->codecpar->sample_rate / (long double)t.movieTimescale;
    if (keep < 1 || keep > (long double)(INT64_MAX / 2)) return;
    info.keepSamples = int64_t(std::llround(keep));
    info.warning = t.mediaHeader +
                   ": libavformat reads the track without it and drops the end of its edit list, "
                   "which is applied as its elst box states it (" +
                   std::to_string(info.keepSamples) + " samples)";
  }

  // One unit of the movie's timescale, in samples (at least 1).
  int64_t MovieUnit(const TrackBoxes& t) const {
    const int rate = stream()->codecpar->sample_rate;
    return t.movieTimescale > 0 ? std::max<int64_t>((rate + t.movieTimescale - 1) / t.movieTimescale, 1) : 1;
  }

  // The presentation that info states (an edit list's) ended through the frames' times, as
  // libavformat applies an edit list: in the last frame of the sample tables (in the order they
  // list them) that starts before the edit's end, at most one frame after its start, so that frames
  // timed closer together than their length (squashed at a join) are all presented; an end within
  // one unit of a coarse movie timescale of the frames' end is their end. The keep into info.
  // The index entries placed by the timing rule over their times, as Next places the frames: the
  // slots they and the gaps between them take, and the slot and start of the last one (in the order
  // they are listed) that starts before `end` (time base units).
  struct Places {
    int64_t slots = 0, endSlot = 0, endStart = 0;
  };
  Places PlaceEntries(int64_t end) const {
    Places p;
    std::optional<FrameClock> places = MakeClock();
    const int64_t n = av->avformat_index_get_entries_count(stream());
    for (int64_t i = 0; i < n; ++i, ++p.slots) {
      const AVIndexEntry* e = Entry(i);
      if (places) p.slots += places->Place(e->timestamp, p.slots, e->pos);
      if (i == 0 || e->timestamp < end) {
        p.endSlot = p.slots;
        p.endStart = e->timestamp;
      }
    }
    return p;
  }

  // The frames' places are their count and the gaps between them (the timing rule over the times
  // of the sample tables, as Next reads them); the keep into info, or a warning where the edit lasts
  // past the frames (by more than a frame: the rounding of a coarse movie timescale), which are then
  // decoded to their end.
  void EndByTimes(const TrackBoxes& t, CodedInfo& info) const {
    const int64_t n = av->avformat_index_get_entries_count(stream());
    if (!editList || info.keepSamples < 0 || fragmented || n <= 0 || t.editStart > INT64_MAX / 4) return;
    const AVRational base = stream()->time_base, samples{1, stream()->codecpar->sample_rate};
    // The edit's end in the track's time base, held within the range of its times.
    const long double endUnits = (long double)t.editStart + (long double)info.keepSamples * base.den /
                                                                ((long double)samples.den * base.num);
    const int64_t end = int64_t(std::min<long double>(endUnits, (long double)(INT64_MAX / 4)));
    const Places p = PlaceEntries(end);
    const int64_t endSlot = p.endSlot, endStart = p.endStart,
                  coded = p.slots * kFrameLength - info.skipSamples;
    const std::string past = PastFrames(editLasts, coded, editSuffix);
    if (!past.empty()) {
      info.warning = past;
      info.keepSamples = -1;
      return;
    }
    const long double into = ((long double)end - (long double)endStart) * samples.den * base.num / base.den;
    const int64_t within = std::llround(std::min<long double>(std::max<long double>(into, 0), kFrameLength));
    int64_t keep = std::max<int64_t>(endSlot * kFrameLength + within - info.skipSamples, 0);
    if (t.movieTimescale > 0 && t.movieTimescale < samples.den && keep < coded && coded - keep < MovieUnit(t))
      keep = coded;
    if (keep > 0) info.keepSamples = keep;
  }

  // The length the container states for the stream as libavformat reads it (mdhd, a fragmented
  // file's segment index, mehd or fragments) against the frames, `frames` of them: "" or the warning
  // giving both where they differ by more than a frame (by the frames' times where libavformat has
  // indexed them all, else by their count). Where no edit list states the presentation, that length
  // ends it only within the last frame (the end of the input, as ffmpeg states it in the last frame's
  // duration): one that ends before, or that libavformat reads before it has indexed every frame,
  // leaves every frame in the output. The keep into info.
  std::string StatedLength(int64_t frames, CodedInfo& info) const {
    const AVStream* s = stream();
    const int64_t n = av->avformat_index_get_entries_count(s);
    if (s->duration == AV_NOPTS_VALUE || s->duration < 0 || frames <= 0) return "";
    const AVRational samples{1, s->codecpar->sample_rate};
    const int64_t stated = av_rescale_q(s->duration, s->time_base, samples);
    const int64_t lastStart =
        n == frames ? av_rescale_q(Entry(n - 1)->timestamp - Entry(0)->timestamp, s->time_base, samples) : -1;
    if (!editList && info.keepSamples >= 0)
      info.keepSamples =
          lastStart >= 0 && stated > lastStart
              ? (PlaceEntries(INT64_MAX).slots - 1) * kFrameLength + stated - lastStart - info.skipSamples
              : -1;
    // Against their count, and their times where they are all indexed (frames timed closer together
    // than a frame, at a join, hold more than the times span).
    if (std::llabs(stated - frames * kFrameLength) <= kFrameLength ||
        (lastStart >= 0 && std::llabs(stated - lastStart - kFrameLength) <= kFrameLength))
      return "";
    return "it states a length of " + Seconds(stated) + " s (" + std::to_string(stated) +
           " samples), where its " + std::to_string(frames) + " frames last " +
           Seconds(frames * kFrameLength) + " s (" + std::to_string(frames * kFrameLength) +
           " samples): every frame is decoded";
  }

  // Why the presentation, `lasts` samples (`stated`: where the file states it), is not the
  // output: it runs past the `held` samples of the coded frames (by more than the rounding of a
  // coarse movie timescale, where an edit list states it), and the output ends with them; or "".
  std::string PastFrames(long double lasts, int64_t held, const std::string& stated) const {
    if (lasts <= held + (editList ? kFrameLength : 0)) return "";
    return std::string(editList      ? "its edit list lasts "
                       : !fragmented ? "its sample tables last "
                                     : "its fragments last ") +
           std::to_string((long long)lasts) + " samples" + stated + ", past the " + std::to_string(held) +
           " that its coded frames hold: decoded to their end";
  }

  // The presentation read (ReadEditList) skips the start of the frames, or ends before their end
  // by more than the rounding of the timescale that states it (the movie's for an edit list, else
  // the media's); a fragmented file's frames are counted only at the end, so only a skip counts.
  bool StatesPresentation(const TrackBoxes& t, const CodedInfo& info) const {
    if (info.skipSamples > 0) return true;
    const int64_t coded = Tabled() * kFrameLength;
    if (info.keepSamples < 0 || coded <= 0) return false;
    const int rate = stream()->codecpar->sample_rate;
    const int64_t timescale = t.edit ? t.movieTimescale : int64_t(stream()->time_base.den);
    const int64_t unit = timescale > 0 ? (rate + timescale - 1) / timescale : 0;
    return info.keepSamples + unit < coded;
  }

  // libavformat passes over an edit list that does not fit the sample tables without a word, and
  // reads the file as if it had none: when the file's own edit list states a presentation (a
  // start, or an end before the coded frames') and the stream, now read without the edit list,
  // is what it was with it (no skip; appliedDuration), what the output holds for want of it; else "".
  std::string DroppedEditList(const TrackBoxes& t, int64_t appliedDuration) const {
    const AVStream* stream = this->stream();
    if (appliedDuration != stream->duration || stream->duration == AV_NOPTS_VALUE) return "";
    if (!t.edit) return "";
    if (t.editStart > 0) return "so the output starts with the encoder's delay";
    const long double seconds = (long double)stream->duration * stream->time_base.num / stream->time_base.den;
    // Shorter by more than the rounding of the movie's timescale.
    if (t.movieTimescale > 0 && t.editDuration > 0 &&
        (long double)(t.editDuration + 1) / t.movieTimescale <= seconds)
      return "so the output lasts every coded frame";
    return "";
  }
};

// An ADTS stream through the splitter.
struct CodedReader::Adts {
  AdtsSplitter split;
  long frames = 0;
  std::string shortEnd;  // after the end: the file shrank while it was read, or ""
};

CodedReader::CodedReader() = default;
CodedReader::~CodedReader() = default;

bool CodedReader::Open(const std::string& path, std::string& error, const std::string& kind) {
  path_ = path;
  info_ = CodedInfo{};
  mp4_.reset();
  adts_.reset();
  int64_t size = 0;  // when first looked at
  {
    FileWindow probe;
    if (!probe.Open(path, error)) return false;
    if (probe.size() == 0) {
      error = "'" + path + "' is empty";
      return false;
    }
    size = int64_t(probe.size());
    if (LooksLikeAdts(probe)) {
      adts_ = std::make_unique<Adts>();
    }
  }
  if (adts_) {
    if (!adts_->split.Open(path, error)) {
      error = "'" + path + "': " + error;
      return false;
    }
    const AdtsStream& s = adts_->split.stream();
    if (s.blocks != 1) {
      error = "'" + path + "': its frames hold " + std::to_string(s.blocks) +
              " raw data blocks each; one per frame is supported";
      return false;
    }
    const std::string refused = AudioConfigRefusal(s.config);
    if (!refused.empty()) {
      error = "'" + path + "': " + refused;
      return false;
    }
    info_.config = s.config;
    if (!s.elements.empty()) info_.elements = "'" + path + "': " + s.elements;
    info_.sampleRate = s.sampleRate;
    info_.channels = s.channels;
    info_.adts = true;
    info_.container = "ADTS";
    info_.note = TagNote(s);
    return true;
  }

  mp4_ = std::make_unique<Mp4>();
  Mp4& m = *mp4_;
  m.av = LoadLibAv(error);
  if (!m.av) return false;
  av_log_set_level(AV_LOG_QUIET);
  m.packet = m.av->av_packet_alloc();
  if (!m.packet) {
    error = "out of memory";
    return false;
  }
  // Fragments that libavformat cannot read past are read as empty, and sizes and offsets it
  // refuses as ones it reads around.
  const FragmentScan fragments = ScanFragments(path);
  const TableScan tables = ScanSampleTables(path);
  m.openedSize = size;
  m.patches = tables.patches;
  m.patches.insert(m.patches.end(), fragments.patches.begin(), fragments.patches.end());
  m.unplaced = tables.unplaced;
  m.unplaced.insert(m.unplaced.end(), fragments.unplaced.begin(), fragments.unplaced.end());
  m.emptied = fragments.emptied;
  m.fragmentCut = fragments.cut;
  if (fragments.lastCut >= 0) m.cut = fragments.lastCut;
  // The edit list as libavformat reads it: the first packet as it places it, and the duration.
  if (!m.OpenInput(path, true, error)) return false;
  info_.container = m.container;
  m.fragmented = m.mp4 && fragments.fragments > 0;
  if (!m.Choose(path, kind, info_.trackNote, info_.spatialElsewhere)) {
    error = "'" + path + "' has no AAC audio stream";
    return false;
  }
  const AVCodecParameters* par = m.stream()->codecpar;
  m.frameDuration = par->sample_rate > 0
                        ? av_rescale_q(kFrameLength, AVRational{1, par->sample_rate}, m.stream()->time_base)
                        : 0;
  const TrackBoxes t = m.mp4 ? ReadTrackBoxes(path, m.index) : TrackBoxes{};
  int rc = m.Read();
  // A first frame placed past the end of the file (libavformat takes it): the next one.
  for (int64_t i = 0, n = m.mp4 ? m.av->avformat_index_get_entries_count(m.stream()) : 0;
       rc == AVERROR_EOF && i < n && m.PastEnd(m.Entry(i)); ++i)
    rc = m.Read();
  if (rc < 0 && rc != AVERROR_EOF) {
    error = m.ReadFailure(path, "reading failed (" + AvError(rc) + ")");
    return false;
  }
  std::string refusal, consequence = "so the output starts with the encoder's delay";
  if (!m.mp4) {
    // No edit list: the skip libavformat gives, if any, and every frame.
    info_.skipSamples = rc >= 0 ? SkipSamples(*m.av, m.packet) : 0;
    info_.warning =
        "its " + m.container +
        " container states neither the encoder's delay nor the input's length, as an MP4 file's edit "
        "list does: every coded frame is written" +
        (info_.skipSamples > 0 ? " after the " + std::to_string(info_.skipSamples) + "-sample delay it skips"
                               : ", the delay included");
  } else if (rc == AVERROR_EOF) {
    refusal = "it presents none of the coded frames";
  } else {
    refusal = m.ReadEditList(t, info_);
    if (refusal.empty()) m.MediaHeaderLost(t, info_);
    if (refusal.empty() && t.edit && t.emptyBefore > 0 && t.movieTimescale > 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", double(t.emptyBefore) / double(t.movieTimescale));
      info_.note = "'" + path + "': its edit list starts the track " + seconds +
                   " s into the file's presentation (an empty edit, as beside a video that starts first): "
                   "the output starts with the track, without that time";
    }
  }
  const int64_t appliedDuration = m.stream()->duration;
  // The frames: every packet as the sample tables hold it, from the first (libavformat would
  // trim the last packet's duration to the edit list's end, and drop the packets past it).
  if (!m.OpenInput(path, false, error)) return false;
  rc = m.Read();
  if (rc < 0 && rc != AVERROR_EOF) {
    error = m.ReadFailure(path, "reading failed (" + AvError(rc) + ")");
    return false;
  }
  // No frame to read: none, or the first is placed past the end (a silent one when the file is
  // whole or holds others).
  if (rc == AVERROR_EOF && !m.PastEnd(m.Entry(0))) {
    error = "'" + path +
            "': " + (fragments.refusal.empty() ? "its AAC stream holds no frames" : fragments.refusal);
    return false;
  }
  if (!fragments.damage.empty()) info_.damage = "'" + path + "': " + fragments.damage;
  // The end the container states: an MP4 file's sample tables (not its fragments, whose end libavformat
  // moves as it reads them), another container's header (not an estimate from the bitrate).
  const AVStream* read = m.stream();
  const AVFormatContext* c = m.input.get();
  if (m.mp4 && !m.fragmented && read->duration != AV_NOPTS_VALUE && read->duration > 0) {
    m.statedEnd = (read->start_time != AV_NOPTS_VALUE ? read->start_time : 0) + read->duration;
    m.statedSamples =
        av_rescale_q(read->duration, read->time_base, AVRational{1, read->codecpar->sample_rate});
  } else if (!m.mp4 && c->duration > 0 && c->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    m.statedEnd = av_rescale_q((c->start_time != AV_NOPTS_VALUE ? c->start_time : 0) + c->duration,
                               AVRational{1, AV_TIME_BASE}, read->time_base);
    m.statedSamples =
        av_rescale_q(c->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, read->codecpar->sample_rate});
  }
  m.StartClock();
  if (m.container == "Matroska") {
    m.matroska = ScanMatroska(path);
    // A lost first cluster: the frames read start late, and the time before them is a gap from the
    // segment's start.
    if (m.matroska.lostStart >= 0) {
      info_.damage =
          "'" + path + "': its start is missing: byte " + std::to_string(m.matroska.lostStart) +
          ", where its first cluster is to be, is no Matroska element (the frames before the first "
          "one read are lost)";
      if (m.clock) m.clock->StartAt(0);
    }
  }
  if (m.mp4) {
    // The frames the file holds: its sample tables', and those of its fragments where it has them
    // (libavformat indexes the fragments a segment index lists, and finds the others as it reads).
    int64_t frameCount = m.Tabled();
    if (m.fragmented) {
      uint64_t moofAt = 0, fragmentFrames = 0;
      FragmentOf(path, uint64_t(m.stream()->id), -1, &moofAt, &fragmentFrames);
      // Less those of the trun boxes read as empty (ScanFragments), which libavformat does not index.
      Mp4Boxes boxes;
      uint64_t count = 0;
      if (boxes.Open(path))
        for (const uint64_t at : m.emptied)
          if (boxes.Field(Mp4Boxes::Span{at, at + 4, at}, 0, 4, count))
            fragmentFrames -= std::min(count, fragmentFrames);
      frameCount = std::max<int64_t>(m.av->avformat_index_get_entries_count(m.stream()),
                                     std::max<int64_t>(m.stream()->nb_frames, 0) +
                                         int64_t(std::min<uint64_t>(fragmentFrames, INT32_MAX)));
    }
    // Without its mdhd box the length libavformat states is the movie's, not the media's: the edit
    // list's end is applied (MediaHeaderLost), and said so, in its place.
    const std::string length =
        t.mediaHeader.empty() || !t.edit ? m.StatedLength(frameCount, info_) : std::string();
    if (!length.empty()) info_.length = "'" + path + "': " + length;
    m.EndByTimes(t, info_);
  }
  if (rc == AVERROR_EOF && m.Cut(path) && m.RestPastEnd(0)) {
    error = "'" + path + "': the file ends before its first frame (it is cut short)";
    return false;
  }
  m.holding = true;
  m.heldRc = rc;
  if (m.mp4 && refusal.empty()) {
    // An edit list the decoders cannot apply as libavformat reads it, or that it drops.
    if (t.elstBoxes > 1)
      refusal = "its edts box holds " + std::to_string(t.elstBoxes) + " elst boxes";
    else if (t.edits > 1)
      refusal = "it holds " + std::to_string(t.edits) + " edits, and the decoders apply one";
    else if (!t.damagedEdit.empty())
      refusal = t.damagedEdit;
    if (!refusal.empty() && !(t.edit && t.editStart > 0))
      consequence = "so the output lasts every coded frame";
    if (refusal.empty() && info_.skipSamples == 0) {
      consequence = m.DroppedEditList(t, appliedDuration);
      if (!consequence.empty()) refusal = "libavformat drops it when reading the file";
    }
    if (!refusal.empty()) {
      info_.warning.clear();
      info_.skipSamples = 0;
      info_.keepSamples = -1;
    }
  }
  if (!refusal.empty())
    info_.warning = "its edit list cannot be applied (" + refusal + "): ignored, " + consequence;
  else if (m.mp4 && info_.warning.empty() && t.edit && info_.skipSamples == 0 &&
           !av_dict_get(m.input->metadata, kEncoderTag, nullptr, 0) && m.StatesPresentation(t, info_))
    // A tool that stated the input's length and no delay may have dropped the delay's frames (our
    // own writers state the delay where the frames hold it).
    info_.warning =
        "its edit list presents the coded frames from the first, so it states no encoder's delay: "
        "the output starts with the first frame, and the delay may be included (a tool before may "
        "have dropped its frames)";
  else if (m.mp4 && info_.warning.empty() && !m.StatesPresentation(t, info_))
    info_.warning = std::string(t.edit ? "its edit list presents every coded frame from the first, so it states "
                                         "neither the encoder's delay nor the input's length"
                                       : "it has no edit list to state the encoder's delay and the input's length") +
                    ": every coded frame is written, the delay included";
  if (!info_.warning.empty()) info_.warning = "'" + path + "': " + info_.warning;
  const AVStream* stream = m.stream();
  par = stream->codecpar;
  if (!par->extradata || par->extradata_size <= 0) {
    error = "'" + path + "': its AAC stream has no decoder configuration";
    // Another container (MPEG-TS) may carry ADTS frames, whose headers stand in for it; a remux to
    // MP4 builds it from them.
    const bool adts =
        rc >= 0 && m.packet->size >= 2 && m.packet->data[0] == 0xFF && (m.packet->data[1] & 0xF6) == 0xF0;
    if (!m.mp4)
      error +=
          std::string(adts ? " (its frames in " + m.container + " carry ADTS headers in its place)" : "") +
          ": make an MP4 file of it (ffmpeg -i IN -c copy OUT.m4a: that states no encoder's delay, which then "
          "stays in, and announces no spatial metadata, which decode finds in a spatial track's frames)";
    return false;
  }
  info_.config.assign(par->extradata, par->extradata + par->extradata_size);
  const std::string refused = AudioConfigRefusal(info_.config);
  if (!refused.empty()) {
    error = "'" + path + "': " + refused;
    return false;
  }
  // The channel elements of the first frame against those the configuration lists, as an ADTS
  // stream's.
  if (rc >= 0) {
    ElementCheck elements = CheckFrameElements(
        info_.config, m.packet->data, size_t(std::max(m.packet->size, 0)), "its AudioSpecificConfig states");
    if (!elements.refusal.empty()) {
      error = "'" + path + "': " + elements.refusal;
      return false;
    }
    if (!elements.warning.empty()) {
      info_.config = std::move(elements.config);
      info_.elements = "'" + path + "': " + elements.warning;
    }
  }
  if (const AVDictionaryEntry* tag = av_dict_get(m.input->metadata, kEncoderTag, nullptr, 0))
    info_.encoder = tag->value;
  info_.channelLayout = ChannelLayoutTag(m.input->metadata);
  info_.sampleRate = par->sample_rate;
  info_.channels = par->ch_layout.nb_channels;
  // The progress line's total: the presentation, else every coded frame.
  SetProgressTotal(info_.keepSamples >= 0 ? info_.keepSamples : m.Tabled() * kFrameLength - info_.skipSamples,
                   info_.sampleRate);
  return true;
}

bool CodedReader::Next(CodedItem& item, std::string& error) {
  item = CodedItem{};
  error.clear();
  if (adts_) {
    AdtsSpan span;
    const uint8_t* bytes = nullptr;
    if (!adts_->split.Next(span, &bytes)) {
      if (adts_->split.failed()) error = adts_->split.error();
      adts_->shortEnd = adts_->split.shortEnd();
      return false;
    }
    const auto at = [&span] { return "byte " + std::to_string(span.offset) + ": " + span.problem; };
    switch (span.kind) {
      case AdtsSpan::kFrame:
        item.data = bytes + span.headerBytes;
        item.size = size_t(span.bytes) - span.headerBytes;
        if (!span.problem.empty()) item.note = at();
        break;
      case AdtsSpan::kDamaged:
        item.kind = CodedItem::kSilent;
        item.frames = span.frames;
        item.note = at();
        break;
      case AdtsSpan::kLost:
        item.kind = CodedItem::kLost;
        item.note = "bytes " + std::to_string(span.offset) + " to " + std::to_string(span.offset + span.bytes - 1) +
                    ": " + span.problem;
        return true;
      case AdtsSpan::kChange:
        error = ChangeRefusal(path_, adts_->frames, span);
        return false;
      case AdtsSpan::kTag:
        item.kind = CodedItem::kNote;
        item.note = TagNote(span);
        return true;
    }
    adts_->frames += item.frames;
    return true;
  }

  Mp4& m = *mp4_;
  const int rc = m.holding ? m.heldRc : m.Read();
  m.holding = false;
  if (m.PastEndFrame(path_, rc, item) || m.UnplacedFrame(rc, item)) return true;
  const AVStream* stream = m.stream();
  const char* const damaged = m.Damaged();
  if (rc >= 0) {
    // Every frame in the order the file holds it; a gap in the times (FrameClock) is silence of its
    // length before it.
    const int64_t gap = m.Place(m.packet->dts);
    if (gap > 0) {
      item.kind = CodedItem::kSilent;
      item.frames = long(gap);
      item.note = m.GapNote(gap);
      m.gaps += gap;
      m.holding = true;  // the frame after it comes next
      m.heldRc = rc;
      return true;
    }
    m.lastDts = m.packet->dts;
    if (m.packet->flags & AV_PKT_FLAG_CORRUPT) {
      // Cut short by the end of the file, or otherwise damaged: nothing of it is trusted.
      item.kind = CodedItem::kSilent;
      item.note = "byte " + std::to_string(m.packet->pos) + ": libavformat reads it corrupt or incomplete";
      // Its size runs past the end of a file that is whole.
      const AVIndexEntry* e = m.mp4 ? m.Entry(m.frames) : nullptr;
      if (e && e->pos == m.packet->pos && m.fileSize >= 0 && e->pos + e->size > m.fileSize && !m.Cut(path_))
        m.pastEnd.push_back(long(m.frames));
      ++m.frames;
      return true;
    }
    ++m.frames;
    item.data = m.packet->data;
    item.size = size_t(m.packet->size);
    return true;
  }
  if (rc != AVERROR_EOF) {
    error = m.ReadFailure(path_, "reading failed after " + std::to_string(m.frames) + " frames (" +
                                     AvError(rc) + ")");
    return false;
  }
  if (!m.mp4) {
    // A container without frame tables: its header's duration (not an estimate from the bitrate)
    // against the frames read.
    const AVFormatContext* c = m.input.get();
    const int rate = stream->codecpar->sample_rate;
    const int64_t slots = m.frames + m.gaps;
    // Matroska's duration is the segment's (a longer video's, from a first time past 0): only a file
    // that ends inside its last element is cut.
    const bool stated =
        c->duration > 0 && c->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE && rate > 0;
    if (m.container == "Matroska" && m.matroska.cut && !stated) {
      m.shortEnd = "'" + path_ + "': the file ends after frame " + std::to_string(slots - 1) +
                   ", inside its last element (it is cut short)";
    } else if (stated && (m.container == "Matroska" ? m.matroska.cut
                                                    : (long double)(slots + 1) * kFrameLength / rate <
                                                          (long double)c->duration / AV_TIME_BASE)) {
      char times[64];
      std::snprintf(times, sizeof times, "%.3f s of the %.3f s", double(slots) * kFrameLength / rate,
                    double(c->duration) / AV_TIME_BASE);
      m.shortEnd = "'" + path_ + "': the file ends after frame " + std::to_string(slots - 1) + ", at " +
                   times + " its " + m.container + " header states";
    }
    return false;
  }
  // The time table's frame count against the frames the size table gave (a time table that times
  // fewer is no damage: libavformat times the frames past it by its last entry). A file that ends before
  // the frames its tables place in it (cut short: its last box runs past its end, and every frame
  // not read lies at or past it) is read up to its end. Where reading stops with more of the file
  // behind, a fragmented file's fragments are damaged, and so are a plain file's sample tables.
  const int64_t indexed = m.av->avformat_index_get_entries_count(stream);  // the tables' frames
  const bool cut = m.frames < indexed && m.RestPastEnd(m.frames) && m.Cut(path_);
  const std::string last = std::to_string(m.frames - 1), of = " of the " + std::to_string(indexed);
  if (!m.fragmented && stream->nb_frames > 0 && stream->nb_frames > (cut ? indexed : m.frames)) {
    error = "'" + path_ + "': " + damaged + ": they announce " + std::to_string(stream->nb_frames) +
            " frames and hold " + std::to_string(m.frames);
    return false;
  }
  if (cut) {
    m.shortEnd = "'" + path_ + "': the file ends after frame " + last + of + " its tables announce";
  } else if (!m.pastEnd.empty()) {
    // Whole, but its tables place frames past its end: name the fragment of the first.
    std::string where = "they place";
    uint64_t moofAt = 0;
    if (m.fragmented) {
      const int fragment = FragmentOf(path_, uint64_t(stream->id), m.pastEnd.front(), &moofAt);
      where = fragment > 0 ? "fragment " + std::to_string(fragment) + " (its moof box at byte " +
                                 std::to_string(moofAt) + ") places"
                           : "they place";
    }
    m.shortEnd = "'" + path_ + "': " + damaged + ": " + where +
                 (m.pastEnd.size() == 1 ? " frame " : " frames ") + FrameRanges(m.pastEnd) +
                 " past the end of the file";
  } else if (m.frames < indexed) {
    m.shortEnd = "'" + path_ + "': " + damaged + ": reading stops after frame " + last + of + " they announce";
  } else if (m.fragmented && info_.keepSamples >= 0) {
    // A fragmented file, whose frames are counted only now.
    const std::string past =
        m.PastFrames(info_.keepSamples, (m.frames + m.gaps) * kFrameLength - info_.skipSamples, "");
    if (!past.empty()) m.shortEnd = "'" + path_ + "': " + past;
  }
  if (m.shortEnd.empty()) m.shortEnd = m.CutFragment(path_);
  return false;
}

std::string CodedReader::grew() const {
  if (adts_) return adts_->split.grew();
  if (mp4_ && mp4_->patched)
    return GrewWarning(path_, uint64_t(mp4_->patched->size()), mp4_->patched->SizeNow());
  return "";
}

std::string CodedReader::timingNote() const { return mp4_ ? mp4_->IrregularNote(path_) : ""; }

std::string CodedReader::timingWarning() const { return mp4_ ? mp4_->PastLimitWarning(path_) : ""; }

const std::string& CodedReader::shortEnd() const {
  static const std::string none;
  return mp4_ ? mp4_->shortEnd : adts_ ? adts_->shortEnd : none;
}

std::string AudioConfigRefusal(const std::vector<uint8_t>& config) {
  // The reader sets the object type and the rate index before it refuses another object type
  // (the core's, behind explicit SBR signalling); an empty configuration is object type 0.
  vekaudiocodec::MP4AudioConfig asc;
  std::memset(&asc, 0, sizeof asc);
  asc.objectType = -1;
  vekaudiocodec::ReadMP4AudioConfig(config.data(), config.size(), &asc);
  const int objectType = asc.objectType + 1, rateIndex = asc.samplingFrequencyIndex;
  if (objectType != 2) {
    static const char* const kNames[] = {"", "AAC Main", "AAC-LC", "AAC SSR", "AAC LTP"};
    return std::string("not an AAC-LC stream (") +
           (objectType < 5 && objectType > 0 ? kNames[objectType]
                                             : "audio object type " + std::to_string(objectType)) +
           ")";
  }
  // An explicit rate (index 15) is mapped to the index of its tables.
  return rateIndex > 11 && rateIndex < 15 ? RateIndexRefusal(rateIndex) : "";
}

bool CodedAsQuad(const uint8_t* config, size_t size) {
  vekaudiocodec::MP4AudioConfig asc;
  std::memset(&asc, 0, sizeof asc);
  if (!config || vekaudiocodec::ReadMP4AudioConfig(config, size, &asc) != 1 || asc.channelConfiguration != 0)
    return false;
  const vekaudiocodec::MP4ElementList& pair = asc.back.count == 1 ? asc.back : asc.side;
  return asc.front.count == 1 && asc.front.flags[0] == 1 && asc.side.count + asc.back.count == 1 &&
         pair.flags[0] == 1 && asc.lfe.count == 0;
}

void PrintReadNotes(const char* command, const CodedReader& reader) {
  if (!reader.shortEnd().empty())
    std::fprintf(stderr, "%s: warning: %s\n", command, reader.shortEnd().c_str());
  const std::string grew = reader.grew();
  if (!grew.empty()) std::fprintf(stderr, "%s: warning: %s\n", command, grew.c_str());
  if (!reader.info().length.empty())
    std::fprintf(stderr, "%s: warning: %s\n", command, reader.info().length.c_str());
  const std::string note = reader.timingNote(), warning = reader.timingWarning();
  if (!note.empty()) std::fprintf(stderr, "%s: note: %s\n", command, note.c_str());
  if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", command, warning.c_str());
}

void PresentedSpan(const CodedInfo& info, size_t frame, int frameLength, int* first, int* end) {
  const int64_t start = int64_t(frame) * frameLength;
  const auto within = [&](int64_t at) { return int(std::min<int64_t>(std::max<int64_t>(at - start, 0), frameLength)); };
  *first = within(info.skipSamples);
  *end = info.keepSamples < 0 ? frameLength : std::max(*first, within(info.skipSamples + info.keepSamples));
}

}  // namespace vekdemo
