// The box reader of the MP4 reader (mp4_reader.h): the boxes of an MP4 file walked by their sizes
// (Mp4Boxes), and what the reader asks of them: what the top level holds, what the moov box states
// of a track (its timescales, its edit list), the fragment a frame belongs to.
//
//   vekdemo::mp4::Mp4Boxes boxes;
//   vekdemo::mp4::Mp4Boxes::Span box;
//   if (boxes.Open(path) && boxes.Find({{"moov", 0}, {"trak", 1}}, box)) ...  // the second track
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "adts_stream.h"

namespace vekdemo::mp4 {

// Four characters of text, as every box type is.
bool BoxType(const char tag[4]);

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

  bool Open(const std::string& path);
  Span file() const { return Span{0, file_.size(), 0}; }

  // The payload of the box that `path` leads to from the top of the file: each step the index-th
  // box of its type among the boxes of the one before ({{"moov", 0}, {"trak", 1}} is the second
  // track). False when a step finds none, or a box before it does not fit in the file or is less
  // than its header; inside a box, one that runs past its end is read as ending there, as
  // libavformat reads it.
  bool Find(std::initializer_list<std::pair<const char*, int>> path, Span& box);
  bool Child(const Span& parent, const char* type, int index, Span& box);
  enum Step { kFits, kNone, kPastEnd };
  // The box at `at` of parent (its type into tag, its payload into box), `at` moved behind it:
  // kFits; kNone at the parent's end or where a box is not one (a size below its header);
  // kPastEnd where it runs past the parent's end (tag holds its type).
  Step Next(const Span& parent, uint64_t& at, char tag[4], Span& box);
  // From here on the box at `at` is read as `size` bytes long (a damaged size read as the file's
  // reader is to read it); `at` after every box resized before.
  void Resize(uint64_t at, uint64_t size) { resized_.emplace_back(at, size); }
  // The first moof box that begins at or after `from`: its type, and an mfhd box first in it (its
  // own size may be damaged too). The file's end when there is none. It reads the file once, from
  // `from` to where it finds one.
  uint64_t FindMoof(uint64_t from);
  // [from, to) of the file holds only zeros (padding).
  bool Zeros(uint64_t from, uint64_t to);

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

TopLevel ReadTopLevel(const std::string& path);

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

TrackBoxes ReadTrackBoxes(const std::string& path, int track);

// The fragment (counted from 1) whose trun boxes hold frame `frame` of track `trackId`, and the
// first byte of its moof box; 0 when none does (frame -1: none), with the frames of the fragments
// walked into *frames where it is given.
int FragmentOf(const std::string& path, uint64_t trackId, int64_t frame, uint64_t* moofAt,
               uint64_t* frames = nullptr);

}  // namespace vekdemo::mp4
