// The timing rule of coded frames whose container times them (MP4 sample tables and fragments,
// Matroska timestamps). The frames are the truth: every frame is decoded, in the order the file
// holds it, whatever its time says, and none is ever dropped for its time; the times only tell where
// the output is to hold silence so that it keeps the file's timeline. The output stands where the
// frames and the silence written so far end. A frame whose time lies more than half a frame after
// that (on the clock the frames' times run at) follows a gap: silence of the whole number of frames
// nearest to how late it is, which brings it within half a frame of its time, whatever the gap's
// fraction of a frame (lost frames, a join of parts timed from another track's end). A frame that
// lies earlier is read in order: the output then stands after the file's timeline, and a later gap
// is what brings it back (ffmpeg's HLS pull, 0, 1, 1024 ... 6144, 8192, and its concat of TS
// segments, a frame early from a join on, give no silence; swapped or repeated clusters give none on
// the way back up). So the output stays within half a frame of the file's timeline wherever the times
// move forward. A gap is silence up to a limit (a minute), and all of them together up to the longer
// of that and the frames (those the file holds, where it is known, or those placed so far): a jump
// past either is read on in order, the output set on the frame's time, with a warning; so is an
// earlier frame by more than that limit (times that start again). The clock the times run at is the
// frame length measured over the run of frames that last one frame each, within the clock's rounding
// (Tolerance: a few of its units, at least 1/64 and at most 1/8 of a frame), where that differs from
// the nominal length by more than the rounding of the run (a muxer's clock off the sample clock by up
// to 1 %): a drift never adds up to a gap. A frame whose time strays from the count of frames since
// the last one that strayed (or the last gap) by more than 1/8 of a frame is irregular: the reader
// names the first and counts them in one note.
//
//   vekdemo::FrameClock clock(1, 48000, 48000, 1024, limit, heldFrames);
//   const int64_t gap = clock.Place(dts, slot, byte);  // slot: frames and silent frames before
//
// Memory and time are constant per frame; every sum stays in range for any time.
#pragma once

#include <cstdint>
#include <string>

namespace vekdemo {

class FrameClock {
 public:
  static constexpr int64_t kNoTime = INT64_MIN;

  // A stream timed in units of num/den s, `rate` Hz and `frameLength` samples a frame; a gap is
  // silence up to limitSamples, and all of them together up to the longer of limitSamples and
  // heldFrames (the frames the file holds, 0: not known) or the frames placed so far.
  FrameClock(int64_t num, int64_t den, int rate, int frameLength, int64_t limitSamples, int64_t heldFrames);

  // Before the first frame: the stream's time starts at `units` (a Matroska file's 0) with no frame
  // there, so that a first frame later than that follows a gap (its start lost).
  void StartAt(int64_t units);

  // The frame of slot `slot` (the frames and frames of silence before it) starts at `units` (kNoTime:
  // no time, judged by nothing); `byte` is where it lies, for the notes. The frames of silence before
  // it: 0 for none.
  int64_t Place(int64_t units, int64_t slot, int64_t byte);

  // Where the output places the frame of slot `slot`, in units.
  int64_t Due(int64_t slot) const;
  // Of the last gap Place gave: how late its frame was against where the output stood, in samples of
  // the file's clock (the time the gap lasts in the file), and where the output stood (Due of its
  // slot before the gap), in units.
  int64_t lateSamples() const { return lateSamples_; }
  int64_t due() const { return due_; }
  // The frames of silence put in for gaps so far.
  int64_t silence() const { return silence_; }

  // A frame that strayed, or the first jump past a limit.
  struct Event {
    int64_t count = 0;  // how many
    // The first: its slot, its frame (counted as the file holds them, the silence before it not),
    // time, place, byte, jump (in frames).
    int64_t slot = 0, frame = 0, units = 0, due = 0, byte = -1, frames = 0;
    bool total = false;  // a jump past the limit of all gaps together (not that of one)
  };
  const Event& irregular() const { return irregular_; }
  const Event& pastLimit() const { return pastLimit_; }

 private:
  long double InFrames(int64_t units) const;
  long double Length() const;  // the frame length the clock runs at, in nominal frames
  // A run of frames that last one frame each starts at the frame of `slot` at x, whose time lies
  // `offset` frames after where the output places it.
  void StartRun(long double x, int64_t slot, int64_t units, long double offset);
  // StartRun, with the frame before it and the anchor of the count at that frame too: the clock
  // starts there anew.
  void Restart(long double x, int64_t slot, int64_t units, long double offset);

  int frameLength_;
  int64_t limitSamples_, heldFrames_;
  long double unit_;       // one unit in frames
  long double tolerance_;  // the clock's rounding, in frames
  bool started_ = false;
  long double prev_ = 0;  // the frame before: its start and slot
  int64_t prevSlot_ = 0;
  long double run_ = 0;  // the first frame of the run that lasts one frame each: start, slot, time
  int64_t runSlot_ = 0, runUnits_ = 0;
  long double offset_ = 0;  // how far the run's first frame lies after where the output places it
  long double anchor_ = 0;  // the last frame that strayed (or was the first, or followed a gap)
  int64_t anchorSlot_ = 0, anchorUnits_ = 0;
  int64_t placed_ = 0, silence_ = 0, lateSamples_ = 0, due_ = 0;
  Event irregular_, pastLimit_;
};

}  // namespace vekdemo
