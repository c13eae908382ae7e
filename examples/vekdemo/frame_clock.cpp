#include "frame_clock.h"

#include <algorithm>
#include <cmath>

namespace vekdemo {
namespace {

// Beyond this a frame's time strays from the count of frames (a note), and a gap's time from a whole
// number of frames (no gap): an eighth of a frame, 2.7 ms at 48 kHz.
constexpr long double kStray = 0.125L;
// The least rounding allowed to a clock finer than that: 16 samples of a 1024-sample frame.
constexpr long double kLeastRounding = 1.0L / 64;
// A clock measured off the nominal frame length by more than this is not taken for the frames'.
constexpr long double kMostDrift = 0.01L;

// A time in units, held within half the range of int64_t (times near its ends, from damaged tables,
// stay where they can be added to).
int64_t Units(long double units) {
  constexpr long double kMost = (long double)(INT64_MAX / 2);
  return (int64_t)std::llround(std::min(std::max(units, -kMost), kMost));
}

}  // namespace

FrameClock::FrameClock(int64_t num, int64_t den, int rate, int frameLength, int64_t limitSamples,
                       int64_t endUnits)
    : frameLength_(frameLength),
      limitSamples_(limitSamples),
      endUnits_(endUnits),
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
  return Units((long double)gridUnits_ + (long double)(slot - gridSlot_) / unit_);
}

void FrameClock::StartAt(int64_t units) {
  started_ = true;
  const long double x = InFrames(units);
  prev_ = grid_ = run_ = anchor_ = x - 1;
  prevSlot_ = gridSlot_ = runSlot_ = anchorSlot_ = -1;
  gridUnits_ = anchorUnits_ = Units((long double)units - 1 / unit_);
  covered_ = x;
  prevRegular_ = false;
  away_ = false;
}

int64_t FrameClock::Place(int64_t units, int64_t slot, int64_t byte) {
  if (units == kNoTime) return 0;
  const long double x = InFrames(units);
  if (!started_) {
    started_ = true;
    prev_ = grid_ = run_ = anchor_ = x;
    prevSlot_ = gridSlot_ = runSlot_ = anchorSlot_ = slot;
    gridUnits_ = anchorUnits_ = units;
    covered_ = x + 1;
    return 0;
  }
  const long double length = Length();
  const int64_t run = prevSlot_ - runSlot_;
  const long double latePrev = (x - prev_) / length - (long double)(slot - prevSlot_);
  const long double lateGrid = (x - grid_) / length - (long double)(slot - gridSlot_);
  const long double whole = std::floor(latePrev + 0.5L);
  // A measured length is known to the rounding of its run, which a long gap multiplies.
  const long double tolerance =
      length == 1
          ? tolerance_
          : std::min(tolerance_ + (whole + 1) * 2 * unit_ / (long double)run, std::max(tolerance_, kStray));
  // Back on the grid the frames left when their times moved early (a squash of several frames, as
  // ffmpeg's HLS pull writes one: 0, 1, 1024 ... 6144, 8192): no gap, however late against the frame
  // before.
  const bool home =
      away_ && std::fabs((x - home_) / length - (long double)(slot - homeSlot_)) <= tolerance;
  const bool late = !home && whole >= 1 && std::fabs(latePrev - whole) <= tolerance &&
                    std::fabs(lateGrid - whole) <= tolerance && x - whole * length >= covered_ - tolerance;
  const bool reached =
      whole * frameLength_ <= (long double)limitSamples_ && (endUnits_ == kNoTime || units < endUnits_);
  const int64_t due = Due(slot);
  if (late && reached) {
    const int64_t gap = (int64_t)whole;
    prev_ = grid_ = run_ = anchor_ = x;
    prevSlot_ = gridSlot_ = runSlot_ = anchorSlot_ = slot + gap;
    gridUnits_ = anchorUnits_ = units;
    covered_ = std::max(covered_, x + length);
    prevRegular_ = false;
    away_ = false;
    return gap;
  }
  if (late && pastLimit_.count++ == 0) pastLimit_ = Event{1, slot, units, due, byte, (int64_t)whole};
  const bool regular = std::fabs(latePrev) <= tolerance_;
  // Early frames leave the grid where it is, unless the times moved there for good.
  if (home) away_ = false;
  if (lateGrid > -0.5L || (regular && prevRegular_)) {
    if (lateGrid <= -0.5L && !away_) {
      away_ = true;
      home_ = grid_;
      homeSlot_ = gridSlot_;
    } else if (lateGrid > 0.5L) {
      away_ = false;  // set anew at a later time
    }
    grid_ = x;
    gridSlot_ = slot;
    gridUnits_ = units;
  }
  if (!regular) {
    run_ = x;
    runSlot_ = slot;
  }
  prevRegular_ = regular;
  // Against the count of frames since the last frame that strayed, at the nominal length: a drift
  // adds up to a stray here.
  if (std::fabs(x - anchor_ - (long double)(slot - anchorSlot_)) > kStray) {
    if (irregular_.count++ == 0) {
      const int64_t place = Units((long double)anchorUnits_ + (long double)(slot - anchorSlot_) / unit_);
      irregular_ = Event{1, slot, units, place, byte, 0};
    }
    anchor_ = x;
    anchorSlot_ = slot;
    anchorUnits_ = units;
  }
  prev_ = x;
  prevSlot_ = slot;
  covered_ = std::max(covered_, x + length);
  return 0;
}

}  // namespace vekdemo
