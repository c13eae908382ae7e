// The timing rule of coded frames whose container times them (MP4 sample tables and fragments,
// Matroska timestamps). The frames are the truth: every frame is decoded, in the order the file
// holds it, whatever its time says; the times only tell where frames are plainly lost, so that
// what follows keeps its place. A frame is late by a gap of n >= 1 frames when it starts, within
// the rounding of the container's clock (Tolerance: a few of its units, at least 1/64 and at most
// 1/8 of a frame, over the frame length the file's clock is measured to run at), n frame lengths
// late against the frame before it AND against the grid, and past every time the frames before
// cover; a gap is silence of n frames, up to a limit (the length the container states, else a
// minute). The grid is where the count of frames since it was last set places a frame: it follows
// each frame within half a frame of it (a drift never adds up), is set anew at a frame late by more
// than that that is no gap (a jump of a fraction of a frame, or past the limit), and stays where it
// is at an early frame (a squashed time, as ffmpeg's HLS and concat joins write: 0, 1, 1024,
// 3072 ... returns to it), unless that frame and the one before both last one frame from theirs (the
// times moved for good); a frame back on the grid they left is no gap (0, 1, 1024 ... 6144, 8192). So swapped or repeated clusters, which go back and then forward again, give
// no silence on the way back up, and a squash gives none on its way back to the grid. A frame whose
// time strays from the count of frames since the last one that strayed (or the last gap) by more
// than 1/8 of a frame is irregular: the reader names the first and counts them in one note. A jump
// of whole frames past the limit is read on in order, with a warning. The frame length the clock
// runs at is measured over the run of frames that last one frame each (a muxer's clock off the
// sample clock by up to 1 %), where it differs from the nominal length by more than the rounding of
// that run.
//
//   vekdemo::FrameClock clock(1, 48000, 48000, 1024, limit, vekdemo::FrameClock::kNoTime);
//   const int64_t gap = clock.Place(dts, slot, byte);  // slot: frames and silent frames before
//
// Memory and time are constant per frame.
#pragma once

#include <cstdint>
#include <string>

namespace vekdemo {

class FrameClock {
 public:
  static constexpr int64_t kNoTime = INT64_MIN;

  // A stream timed in units of num/den s, `rate` Hz and `frameLength` samples a frame; a gap is
  // silence up to limitSamples, and only before endUnits (kNoTime: no end stated).
  FrameClock(int64_t num, int64_t den, int rate, int frameLength, int64_t limitSamples, int64_t endUnits);

  // Before the first frame: the stream's time starts at `units` (a Matroska file's 0) with no frame
  // there, so that a first frame whole frames later follows a gap of those frames (its start lost).
  void StartAt(int64_t units);

  // The frame of slot `slot` (the frames and frames of silence before it) starts at `units` (kNoTime:
  // no time, judged by nothing); `byte` is where it lies, for the notes. The frames of silence before
  // it: 0 for none.
  int64_t Place(int64_t units, int64_t slot, int64_t byte);

  // Where the frames before place the frame of slot `slot`, in units.
  int64_t Due(int64_t slot) const;

  // A frame that strayed, or the first jump past the limit.
  struct Event {
    int64_t count = 0;  // how many
    // The first: its slot, time, place, byte, jump.
    int64_t slot = 0, units = 0, due = 0, byte = -1, frames = 0;
  };
  const Event& irregular() const { return irregular_; }
  const Event& pastLimit() const { return pastLimit_; }

 private:
  long double InFrames(int64_t units) const;
  long double Length() const;  // the frame length the clock runs at, in nominal frames

  int frameLength_;
  int64_t limitSamples_, endUnits_;
  long double unit_;       // one unit in frames
  long double tolerance_;  // the clock's rounding, in frames
  bool started_ = false;
  long double prev_ = 0, covered_ = 0;  // the frame before: its start; the latest end of any frame
  int64_t prevSlot_ = 0;
  bool prevRegular_ = false;  // the frame before lasted one frame from its own
  long double grid_ = 0;      // the grid: a frame's start and slot
  int64_t gridSlot_ = 0, gridUnits_ = 0;
  long double run_ = 0;  // the first frame of the run that lasts one frame each
  int64_t runSlot_ = 0;
  bool away_ = false;     // the grid moved to early times; home_ is where it was
  long double home_ = 0;  // a frame's start and slot on that grid
  int64_t homeSlot_ = 0;
  long double anchor_ = 0;  // the last frame that strayed (or was the first, or followed a gap)
  int64_t anchorSlot_ = 0, anchorUnits_ = 0;
  Event irregular_, pastLimit_;
};

}  // namespace vekdemo
