// The scans of an MP4 file's sample tables and fragments for the damage libavformat cannot read
// past or passes over without a word (a table longer than its box, a sample size larger than the
// file, a chunk offset too far past its end, a trun box it fails at, a box size that leads
// nowhere): the 4-byte fields it is to read otherwise (Patch, which PatchedFile serves it:
// patched_file.h), the frames those leave without a place of their own (UnplacedFrames, which the
// reader writes as silence), and the warnings that name the damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vekdemo::mp4 {

// A table of the file's sample tables that announces more entries than its box has room for, in
// words ("its sample tables are damaged: ..."); "" when none does. libavformat fails such a file as
// out of memory or invalid. (A fragment's trun table is ScanFragments' to find.)
std::string OverlongTable(const std::string& path);

// A 4-byte field of the file that libavformat is to read as another value (big-endian).
struct Patch {
  uint64_t at = 0;  // its first byte
  uint32_t value = 0;
};

// The frames of a track that a damaged size or offset in its tables leaves without a place of
// their own: the frame whose size is larger than the file and the frames the tables place behind
// it (the rest of its chunk, or of its fragment's trun box; up to the last damaged size where the
// frames behind are placed back from the end of their data), [first, last] counted from the
// track's first frame in its sample tables, then its fragments; `bytes` the first one's size as
// the tables state it.
struct UnplacedFrames {
  uint64_t trackId = 0;
  int64_t first = 0, last = 0;
  uint64_t bytes = 0;
};

// The damage of a file's sample tables that libavformat cannot read around: sample sizes larger
// than the file (or than a packet libavformat takes), read as 1 byte, and chunk offsets too far
// past its end for libavformat's sums, read as kFarOffset (past the end: PastEndFrame's). A size
// read as 1 makes libavformat place the frames behind it in its chunk inside the file, at no
// place of theirs: Next writes all of them as silence (`unplaced`), as libavformat's reading of
// a smaller size past the end would leave them. But a track's last chunk that holds the last data
// of its mdat box (a remux of one chunk) is read from both ends: the frames behind the last damaged
// size (larger than the file, or the first that runs past its end) are placed back from the box's
// end by their own sizes, which are intact, and the damaged ones take the bytes between (the first
// the rest, the others 1 each), so that only they are unplaced. Every read stays inside the
// tables' boxes.
struct TableScan {
  std::vector<Patch> patches;
  std::vector<UnplacedFrames> unplaced;
  // "" or the first sample size table of one size for every frame that announces more frames than
  // the file holds, in words ("its sample tables are damaged: the stsz table announces N frames of
  // S bytes, more than the file holds"): libavformat indexes every one of them, whatever their
  // count (a file of 3 kB took 1.6 GB), so the file is refused.
  std::string refusal;
};

TableScan ScanSampleTables(const std::string& path);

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
// unplaced (as in ScanSampleTables; the trun box that is its fragment's only one, whose data is the
// last of its mdat box, is read from both ends as a last chunk is there). A fragment whose mdat box
// (the box behind it) holds more than its trun boxes list has frames that no table names: a
// warning. The data offsets are read as libavformat reads them: from the tfhd's base data offset,
// else the moof box where its flags say so, else the end of the data before.
// Among the fragments, a box size that leads to bytes that are no box (or a fragment box's own size
// past the end of the file, with more behind, or less than its header, or one that reaches the end
// of the file past moof boxes: a size of 0) leaves libavformat nothing to read behind it: that box
// is read as ending at the next moof box, so that the fragments behind it are read (their times
// show the frames lost). Without a moof box behind, a warning names the bytes left unread; a moof
// box that runs past the end of the file is where the file is cut short (`cut`). Before the first
// moof box, a box of any type that fits is passed over, as libavformat passes it. The search for
// the next moof box reads each byte once.
FragmentScan ScanFragments(const std::string& path);

}  // namespace vekdemo::mp4
