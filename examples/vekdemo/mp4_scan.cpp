#include "mp4_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "mp4_boxes.h"

namespace vekdemo::mp4 {
namespace {

// A box type found at the top level among fragments.
bool FragmentLevel(const char tag[4]) {
  static const char* const kTypes[] = {"moof", "mdat", "free", "skip", "sidx", "ssix",
                                       "styp", "emsg", "prft", "mfra", "uuid", "meta"};
  return std::any_of(std::begin(kTypes), std::end(kTypes),
                     [tag](const char* type) { return std::memcmp(tag, type, 4) == 0; });
}

// The text of a table that announces more entries than its box has room for.
std::string Overlong(const char* type, uint64_t count, uint64_t room) {
  return std::string("the ") + type + " table announces " + std::to_string(count) +
         " entries, more than the file holds (its box has room for " + std::to_string(room) + ")";
}

// The text of a table that announces more frames of one size than the file holds.
std::string Uncounted(const char* type, uint64_t count, uint64_t size) {
  return std::string("the ") + type + " table announces " + std::to_string(count) + " frames of " +
         std::to_string(size) + " bytes, more than the file holds";
}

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

// A track's chunk table (stco: 4-byte offsets; co64: 8-byte ones, read as libavformat is to read
// them: one past kFarOffset as kFarOffset): version and flags, entry count, the offsets.
struct ChunkTable {
  Mp4Boxes::Span box;
  int width = 0;  // 0: none
  uint64_t chunks = 0;

  ChunkTable(Mp4Boxes& boxes, const Mp4Boxes::Span& stbl) {
    if (boxes.Child(stbl, "stco", 0, box) && boxes.Field(box, 4, 4, chunks))
      width = 4;
    else if (boxes.Child(stbl, "co64", 0, box) && boxes.Field(box, 4, 4, chunks))
      width = 8;
    else
      chunks = 0;
  }
  // Chunk i's offset (from 0); false past the box's end.
  bool Offset(Mp4Boxes& boxes, uint64_t i, uint64_t& offset) const {
    if (width == 0 || i >= chunks || !boxes.Field(box, 8 + uint64_t(width) * i, width, offset)) return false;
    offset = std::min(offset, kFarOffset);
    return true;
  }
};

// The media data that holds byte `at` of the file: the payload of its top-level mdat box, which
// fits in the file; false where none does.
bool MediaData(Mp4Boxes& boxes, uint64_t at, Mp4Boxes::Span& mdat) {
  char tag[4];
  Mp4Boxes::Span box;
  for (uint64_t next = 0; next <= at && boxes.Next(boxes.file(), next, tag, box) == Mp4Boxes::kFits;)
    if (std::memcmp(tag, "mdat", 4) == 0 && at >= box.begin && at < box.end) {
      mdat = box;
      return true;
    }
  return false;
}

// Where damage leaves the frames of a run laid out back to back from `start` (a chunk, or a trun
// box's frames) that reach `end`, the end of the media data that holds them (the run is its last):
// their sizes size(i), i in [0, count), as the table states them. A size larger than the file (or
// than a packet libavformat takes), or the first that runs past the end of the file, is damaged;
// the frames behind the last damaged one are placed back from `end` by their own sizes, which are
// intact. The frames from the first damaged one to the last are unplaced ([first, last]) and share
// the bytes between them: the first damaged one is read as the bytes left, the others as 1 byte
// (`sizes`: the frames read otherwise, and as how many bytes). first -1: none is damaged, or the
// sizes behind leave no room for those (then the run is read as any other).
struct BackPlaced {
  int64_t first = -1, last = -1;
  uint64_t bytes = 0;  // the first damaged frame's size as the table states it
  std::vector<std::pair<uint64_t, uint32_t>> sizes;
};

template <class Size>
BackPlaced PlaceBack(uint64_t count, uint64_t start, uint64_t end, uint64_t fileSize, const Size& size) {
  BackPlaced placed;
  uint64_t at = start;  // where the first damaged frame starts
  int64_t first = -1, last = -1;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t bytes = size(i);
    if (first < 0 && !Oversized(bytes, fileSize) && at + bytes <= fileSize) {
      at += bytes;
    } else if (first < 0 || Oversized(bytes, fileSize)) {
      if (first < 0) {
        first = int64_t(i);
        placed.bytes = bytes;
      }
      last = int64_t(i);
    }
  }
  if (first < 0) return placed;
  // The bytes behind the last damaged frame, and those of the intact frames between the damaged ones.
  uint64_t behind = 0, between = 0, damaged = 0;
  for (uint64_t i = uint64_t(first); i < count; ++i) {
    const uint64_t bytes = size(i);
    if (int64_t(i) > last)
      behind += bytes;
    else if (int64_t(i) == first || Oversized(bytes, fileSize))
      ++damaged;
    else
      between += bytes;
  }
  if (at > end || end - at < behind || end - at - behind < between + damaged) return placed;
  const uint64_t left = end - at - behind - between - (damaged - 1);
  if (left > kLargestPacket) return placed;
  placed.first = first;
  placed.last = last;
  placed.sizes.emplace_back(uint64_t(first), uint32_t(left));
  for (uint64_t i = uint64_t(first) + 1; int64_t(i) <= last; ++i)
    if (Oversized(size(i), fileSize)) placed.sizes.emplace_back(i, 1u);
  return placed;
}

}  // namespace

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
      // An stsz box of one size for every sample lists no sizes (ScanSampleTables).
      if (std::strcmp(table.type, "stsz") == 0 && (!boxes.Field(box, 4, 4, sampleSize) || sampleSize != 0))
        continue;
      const uint64_t entries = table.countAt + 4,
                     room = box.size() > entries ? (box.size() - entries) / table.entryBytes : 0;
      if (count > room) return "its sample tables are damaged: " + Overlong(table.type, count, room);
    }
  }
  return "";
}

TableScan ScanSampleTables(const std::string& path) {
  TableScan scan;
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return scan;
  const uint64_t fileSize = boxes.file().end;
  const std::vector<std::pair<uint64_t, uint64_t>> tracks = TrackFrames(boxes);
  Mp4Boxes::Span stbl, box;
  // The chunks of every track, by offset: where the data behind a chunk begins.
  std::vector<uint64_t> starts;
  for (int track = 0; track < int(tracks.size()); ++track)
    if (boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}}, stbl)) {
      const ChunkTable table(boxes, stbl);
      for (uint64_t i = 0, offset = 0; table.Offset(boxes, i, offset); ++i) starts.push_back(offset);
    }
  std::sort(starts.begin(), starts.end());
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
    const ChunkTable table(boxes, stbl);
    chunks = table.chunks;
    // stsz: version and flags, the size of every sample (0: each has its own), sample count, sizes.
    Mp4Boxes::Span stsz, stsc;
    uint64_t constant = 0;
    if (!boxes.Child(stbl, "stsz", 0, stsz) || !boxes.Field(stsz, 4, 4, constant) ||
        !boxes.Field(stsz, 8, 4, count))
      continue;
    if (constant != 0) {
      // One size for every frame: no sizes to read, but a count libavformat indexes in full.
      if (scan.refusal.empty() && count > fileSize / constant)
        scan.refusal = "its sample tables are damaged: " + Uncounted("stsz", count, constant);
      continue;
    }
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
    const auto size = [&](uint64_t k) {
      uint64_t bytes = 0;
      boxes.Field(stsz, 12 + 4 * k, 4, bytes);
      return bytes;
    };
    // The track's last chunk (of the largest offset inside the file), where it is the last data of
    // the mdat box that holds it: its frames ([chunkFirst, chunkFirst + chunkFrames)) are placed
    // back from the box's end behind a damaged size.
    uint64_t lastChunk = 0, lastOffset = 0, chunkFirst = 0, chunkFrames = 0;
    for (uint64_t i = 0, offset = 0; table.Offset(boxes, i, offset); ++i)
      if (offset >= lastOffset && offset < fileSize) {
        lastOffset = offset;
        lastChunk = i + 1;
      }
    Mp4Boxes::Span mdat;
    const auto behind = std::upper_bound(starts.begin(), starts.end(), lastOffset);
    if (lastChunk > 0 && MediaData(boxes, lastOffset, mdat) &&
        (behind == starts.end() || *behind >= mdat.end))
      for (uint64_t r = 0, firstChunk = 0, per = 0, from = 0; from < count && entry(r, firstChunk, per);
           ++r) {
        uint64_t nextChunk = 0, nextPer = 0;
        const uint64_t upTo = entry(r + 1, nextChunk, nextPer) ? nextChunk : chunks + 1;
        if (lastChunk >= firstChunk && lastChunk < upTo) {
          chunkFirst = from + (lastChunk - firstChunk) * per;
          chunkFrames = chunkFirst < count ? std::min(per, count - chunkFirst) : 0;
          break;
        }
        // Tables that disagree (entries out of order, chunks of no samples): no chunk of its own.
        if (upTo <= firstChunk || lastChunk < firstChunk || per == 0 ||
            (upTo - firstChunk) > (count - from) / per)
          break;
        from += (upTo - firstChunk) * per;
      }
    const BackPlaced placed = PlaceBack(chunkFrames, lastOffset, mdat.end, fileSize,
                                        [&](uint64_t i) { return size(chunkFirst + i); });
    if (placed.first >= 0) {
      for (const auto& read : placed.sizes)
        scan.patches.push_back(Patch{stsz.begin + 12 + 4 * (chunkFirst + read.first), read.second});
      scan.unplaced.push_back(UnplacedFrames{tracks[size_t(track)].first, int64_t(chunkFirst) + placed.first,
                                             int64_t(chunkFirst) + placed.last, placed.bytes});
    }
    const bool tabled = entry(0, runChunk, perChunk);
    if (tabled) enter(0);
    int64_t unplacedTo = -1;  // the last frame of the last unplaced run
    for (uint64_t k = 0; k < count && boxes.Field(stsz, 12 + 4 * k, 4, value); ++k) {
      if (!Oversized(value, fileSize)) continue;
      if (placed.first >= 0 && k >= chunkFirst && k < chunkFirst + chunkFrames) continue;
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
  bool cutFragment = false;          // the fragment read is the one the end of the file cuts
  for (uint64_t at = 0;;) {
    const uint64_t here = at;
    const Mp4Boxes::Step step = boxes.Next(boxes.file(), at, tag, moof);
    // A box that runs to the end of the file past the moof boxes behind it (a size of 0, or one too
    // long by them) leaves libavformat none of them.
    const bool framing = FragmentLevel(tag) && (fragment > 0 || std::memcmp(tag, "moof", 4) == 0);
    const uint64_t ahead = step == Mp4Boxes::kFits && moof.end == uint64_t(fileSize) && framing
                               ? boxes.FindMoof(here + 8)
                               : uint64_t(fileSize);
    const bool toEnd = ahead < uint64_t(fileSize);
    // Before the fragments, a box of any type that fits is passed over, as libavformat passes it.
    if (step != Mp4Boxes::kFits || (!BoxType(tag) && fragment > 0) || toEnd) {
      // Where the fragments have begun: bytes that are no box, or a box whose size runs past the
      // end of the file or is less than its header.
      if ((fragment == 0 && !toEnd) || here >= uint64_t(fileSize)) break;
      // Only a box of a type found among fragments has a size of its own to blame: bytes of
      // another type (frame data behind a size too large) are where the box before leads.
      const bool typed = uint64_t(fileSize) - here >= 8 && FragmentLevel(tag);
      const bool pastEnd = typed && step == Mp4Boxes::kPastEnd;
      const bool own = toEnd || pastEnd || (typed && step == Mp4Boxes::kNone);  // this box's size is wrong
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
      const uint64_t next = toEnd ? ahead : boxes.FindMoof(own ? here + 8 : last.begin);
      if (next >= uint64_t(fileSize)) {
        const std::string type = own ? std::string(tag, 4) : "";
        if (pastEnd && type == "moof") {
          scan.cut = "fragment " + std::to_string(fragment + 1) + " (its moof box at byte " +
                     std::to_string(here) + " runs past the end of the file)";
          // libavformat reads what the file holds of it: its trun boxes are read as ending at the
          // end of the file, and one that announces more frames than that holds is damage as in
          // any other fragment (else its count alone makes libavformat index that many frames).
          if (uint64_t(fileSize) - here > header) {
            if (resized > 0) scan.lastCut = 1;
            boxes.Resize(here, uint64_t(fileSize) - here);
            at = here;
            haveLast = false;
            cutFragment = true;
            continue;
          }
        } else if (own && !pastEnd)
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
            (toEnd ? (stated == 0 ? "states 0 (the rest of the file)" : "leads to the end of the file") +
                         std::string(", past the moof boxes behind it")
             : own && stated < header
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
    int truns = 0;
    for (int j = 0; boxes.Child(moof, "traf", j, traf); ++j)
      for (int k = 0; boxes.Child(traf, "trun", k, box); ++k) ++truns;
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
        if (cutFragment) {
          // The end of the file cuts its fragment, and its frames with it: only a count of more
          // frames than the whole file has bytes is damage.
          if (count > uint64_t(fileSize))
            why = "its trun table announces " + std::to_string(count) +
                  " frames, more than the file has bytes";
        } else if (entryBytes > 0 && count > room)
          why = Overlong("trun", count, room);
        else if (start < 0)
          why = "its trun box places its frames at byte " + std::to_string(start) +
                ", before the start of the file";
        else if (!(flags & 0x200) && count > uint64_t(std::max<int64_t>(fileSize - start, 0)) /
                                                 std::max<uint64_t>(defaultSize, 1))
          why = Uncounted("trun", count, defaultSize);
        if (!why.empty()) {
          scan.patches.push_back(Patch{box.begin + 4, 0});
          scan.emptied.push_back(box.begin + 4);
          if (damaged++ == 0) firstDamaged = which + ": " + why;
          sound = false;
          implicit = start;
          continue;
        }
        // The end of its data: inside the file where it lists no sizes (above), else its sizes (at
        // most 2^32 bytes each) from a start below 2^62 (and 2^31), up to 2^62. A size past the file
        // is read as 1 byte: its frame and the ones behind it have no place (nor has the data behind
        // them), unless the trun box is its fragment's only one and its data the mdat box's last,
        // where the frames behind it are placed back from the box's end.
        bool unplaced = baseUnplaced;
        if (unplaced && count > 0)
          scan.unplaced.push_back(UnplacedFrames{id, int64_t(frames), int64_t(frames + count - 1), 0});
        int64_t end = start + (flags & 0x200 ? 0 : int64_t(count * defaultSize));
        const uint64_t sizeAt = entries + (flags & 0x100 ? 4 : 0);
        const auto size = [&](uint64_t i) {
          uint64_t bytes = 0;
          boxes.Field(box, sizeAt + i * entryBytes, 4, bytes);
          return bytes;
        };
        const BackPlaced placed = flags & 0x200 && truns == 1 && !unplaced && mdat &&
                                          start >= int64_t(data.begin) && start <= int64_t(data.end)
                                      ? PlaceBack(count, uint64_t(start), data.end, uint64_t(fileSize), size)
                                      : BackPlaced();
        if (placed.first >= 0) {
          for (const auto& read : placed.sizes)
            scan.patches.push_back(Patch{box.begin + sizeAt + read.first * entryBytes, read.second});
          scan.unplaced.push_back(UnplacedFrames{id, int64_t(frames) + placed.first,
                                                 int64_t(frames) + placed.last, placed.bytes});
          end = int64_t(data.end);
        }
        for (uint64_t i = 0; placed.first < 0 && flags & 0x200 && i < count; ++i) {
          const uint64_t bytes = size(i);
          end = std::min(end + int64_t(bytes), int64_t(kFarOffset));
          if (!Oversized(bytes, uint64_t(fileSize))) continue;
          scan.patches.push_back(Patch{box.begin + sizeAt + i * entryBytes, 1});
          if (!unplaced)
            scan.unplaced.push_back(
                UnplacedFrames{id, int64_t(frames + i), int64_t(frames + count - 1), bytes});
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

}  // namespace vekdemo::mp4
