#include "frame_clock.h"

#include <algorithm>
#include <cmath>

namespace vekdemo {
namespace {

// Beyond this a frame's time strays from the count of frames (a note): an eighth of a frame, 2.7 ms
// at 48 kHz.
constexpr long double kStray = 0.125L;
// The least rounding allowed to a clock finer than that: 16 samples of a 1024-sample frame.
constexpr long double kLeastRounding = 1.0L / 64;
// A clock measured off the nominal frame length by more than this is not taken for the frames'.
constexpr long double kMostDrift = 0.01L;
// Past this a frame lies beyond any gap's reach (the jumps of damaged times): counted at this.
constexpr long double kMostFrames = 1e15L;

// A time in units, held within half the range of int64_t (times near its ends, from damaged tables,
// stay where they can be added to).
int64_t Units(long double units) {
  constexpr long double kMost = (long double)(INT64_MAX / 2);
  return (int64_t)std::llround(std::min(std::max(units, -kMost), kMost));
}

}  // namespace

FrameClock::FrameClock(int64_t num, int64_t den, int rate, int frameLength, int64_t limitSamples,
                       int64_t heldFrames)
    : frameLength_(frameLength),
      limitSamples_(std::max<int64_t>(limitSamples, 0)),
      heldFrames_(std::max<int64_t>(heldFrames, 0)),
      unit_((long double)num * rate / ((long double)den * frameLength)),
      // Two times each rounded to the clock's unit, and a muxer's interpolation within a block of
      // frames (Matroska lacing): three units.
      tolerance_(std::min(std::max(3 * unit_, kLeastRounding), kStray)) {}

long double FrameClock::InFrames(int64_t units) const { return (long double)units * unit_; }

long double FrameClock::Length() const {
  const int64_t run = prevSlot_ - runSlot_;
  if (run < 2) return 1;
  const long double measured = (prev_ - run_) / (long double)run;
  // Off the nominal length by more than the rounding of the run's two ends.
  if (std::fabs(measured - 1) * (long double)run > 2 * unit_ && std::fabs(measured - 1) <= kMostDrift)
    return measured;
  return 1;
}

int64_t FrameClock::Due(int64_t slot) const {
  return Units((long double)runUnits_ + ((long double)(slot - runSlot_) - offset_) * Length() / unit_);
}

void FrameClock::StartRun(long double x, int64_t slot, int64_t units, long double offset) {
  run_ = x;
  runSlot_ = slot;
  runUnits_ = units;
  offset_ = offset;
}

void FrameClock::Restart(long double x, int64_t slot, int64_t units, long double offset) {
  prev_ = anchor_ = x;
  prevSlot_ = anchorSlot_ = slot;
  anchorUnits_ = units;
  StartRun(x, slot, units, offset);
}

void FrameClock::StartAt(int64_t units) {
  started_ = true;
  Restart(InFrames(units) - 1, -1, Units((long double)units - 1 / unit_), 0);
}

int64_t FrameClock::Place(int64_t units, int64_t slot, int64_t byte) {
  if (units == kNoTime) return 0;
  const long double x = InFrames(units);
  ++placed_;
  if (!started_) {
    started_ = true;
    Restart(x, slot, units, 0);
    return 0;
  }
  const long double length = Length();
  const bool regular = std::fabs((x - prev_) / length - (long double)(slot - prevSlot_)) <= tolerance_;
  // How far the frame lies after where the output places it, in frames of the clock.
  const long double late = offset_ + (x - run_) / length - (long double)(slot - runSlot_);
  const long double limitFrames = (long double)limitSamples_ / frameLength_;
  if (late > 0.5L) {
    const int64_t due = Due(slot);
    // Silence of the whole frames nearest to it, within the limit of one gap and that of all of them
    // (the longer of the limit and the frames).
    const long double whole = std::floor(std::min(late, kMostFrames) + 0.5L);
    const long double frames = std::max((long double)heldFrames_, (long double)placed_);
    const bool one = whole <= limitFrames,
               all = (long double)silence_ + whole <= std::max(limitFrames, frames);
    if (one && all) {
      const int64_t gap = (int64_t)whole;
      lateSamples_ = std::llround(late * length * frameLength_);
      due_ = due;
      silence_ += gap;
      Restart(x, slot + gap, units, late - whole);
      return gap;
    }
    if (pastLimit_.count++ == 0)
      pastLimit_ = Event{1, slot, slot - silence_, units, due, byte, (int64_t)whole, one};
    StartRun(x, slot, units, 0);  // the output set on its time
  } else if (late < -limitFrames) {
    StartRun(x, slot, units, 0);  // times that start again, past any gap's reach
  } else if (!regular) {
    StartRun(x, slot, units, late);
  }
  // Against the count of frames since the last frame that strayed, at the nominal length: a drift
  // adds up to a stray here.
  if (std::fabs(x - anchor_ - (long double)(slot - anchorSlot_)) > kStray) {
    if (irregular_.count++ == 0) {
      const int64_t place = Units((long double)anchorUnits_ + (long double)(slot - anchorSlot_) / unit_);
      irregular_ = Event{1, slot, slot - silence_, units, place, byte, 0, false};
    }
    anchor_ = x;
    anchorSlot_ = slot;
    anchorUnits_ = units;
  }
  prev_ = x;
  prevSlot_ = slot;
  return 0;
}

}  // namespace vekdemo
