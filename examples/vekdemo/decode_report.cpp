/*
 * Keeps account of what became of the coded frames during a decode, and words it as report lines,
 * counts and closing warnings. Decoded, Failed and Damaged feed Frame, which joins neighbouring
 * silent frames of one kind into a run; Finish prints the run once something else follows. Two
 * clocks run side by side: frames_ counts coded frames and is compared with skip_ and endCoded_,
 * while slots_ also counts the frames of gaps and is compared with start_ and end_. Calls must
 * come in stream order, since positions are taken from the counters as they stand.
 */
#include "decode_report.h"

#include <algorithm>

namespace vekdemo {
namespace {

// The failed frames the closing warning lists by their ranges; past these, it counts the rest.
constexpr long kListedRanges = 16;
// The lines of runs, gaps and damaged spans printed; past these, one note counts the rest.
constexpr long kMostLines = 64;

std::string Seconds(long double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", double(seconds));
  return text;
}

}  // namespace

// A negative keep means no end, held as INT64_MAX, a mark that Gap leaves alone instead of adding
// to it. Any other keep is capped at INT64_MAX / 4 to leave room for adding skip_. The rate is at
// least 1, so dividing by it is defined.
DecodeReport::DecodeReport(Style style, const char* command, int sampleRate, int frameLength, int64_t skip,
                           int64_t keep)
    : style_(style),
      command_(command),
      rate_(std::max(sampleRate, 1)),
      frameLength_(frameLength),
      skip_(std::max<int64_t>(skip, 0)),
      endCoded_(keep < 0 ? INT64_MAX : skip_ + std::min<int64_t>(keep, INT64_MAX / 4)),
      start_(skip_),
      end_(endCoded_) {}

// Clamps the position to the output before subtracting its start: with start_ 1024 at 48000 Hz,
// position 3072 gives 0.043 and position 0 gives 0.000.
std::string DecodeReport::At(int64_t at) const {
  return Seconds((long double)(std::min(std::max(at, start_), end_) - start_) / rate_);
}

// Takes slots, with `to` exclusive. A run that lies only partly in the output gets the times of
// the part inside, through At's clamping. Finish recognises a place in the output by the leading
// "at ", so that wording must stay.
std::string DecodeReport::Where(int64_t from, int64_t to) const {
  const int64_t a = from * frameLength_, b = to * frameLength_;
  if (b <= start_) return "not in the output (it lies before its start)";
  if (a >= end_) return "not written (past the edit list's end)";
  const std::string first = At(a), last = At(b);
  return "at " + (to == from + 1 ? first : first + "-" + last) + " s of the output";
}

void DecodeReport::Line(const std::string& label, const std::string& text) {
  // Lines past the limit are still counted, because Warn works out from lines_ how many were held
  // back.
  if (++lines_ > kMostLines) return;
  if (style_ == kPrefixed)
    std::fprintf(stderr, "%s: %s%s%s\n", command_, label.c_str(), label.empty() ? "" : ": ", text.c_str());
  else
    std::printf("%-14s %s\n", (label + ":").c_str(), text.c_str());
}

// Does nothing without an open run, so callers need not check. It must run before slots_ moves for
// another reason, or the run's slots would no longer be contiguous.
void DecodeReport::Finish() {
  if (run_ == kNone) return;
  const bool one = runFrames_ == 1;
  const std::string label =
      one ? "frame " + std::to_string(runFrame_)
          : "frames " + std::to_string(runFrame_) + "-" + std::to_string(runFrame_ + runFrames_ - 1);
  const std::string where = Where(runSlot_, runSlot_ + runFrames_);
  Line(label, (run_ == kFailed ? "failed (" : "damaged in the file (") + runNote_ +
                  (one ? "" : ", the first of them") + "); " +
                  (where.compare(0, 3, "at ") == 0 ? "written as silence " + where : where));
  run_ = kNone;
}

void DecodeReport::Frame(Kind kind, long frames, const std::string& note) {
  if (kind != run_) Finish();
  for (long k = 0; k < frames; ++k) {
    // Measured on the coded clock, without gaps, because skip_ and endCoded_ never move.
    const int64_t at = int64_t(frames_) * frameLength_;  // in samples of the coded frames
    if (at >= endCoded_) {
      ++pastEnd_;
    } else if (kind == kNone) {
      ++decoded_;
    } else {
      ++failed_;
      // Only a frame that ends at or before skip_ counts; one that straddles the start is partly
      // heard.
      if (at + frameLength_ <= skip_) ++before_;
      // The closing warning's ranges of them.
      if (frames_ != lastFailed_ + 1) {
        // Stores the range just ended before a new one begins: failed frames 3, 4 and 9 give
        // "3-4", then "3-4, 9". The 17th range still stores the 16th, and later ones are only
        // counted.
        if (listed_ > 0 && listed_ <= kListedRanges) ranges_ = Ranges();
        ++listed_;
        rangeFirst_ = frames_;
      }
      lastFailed_ = frames_;
    }
    ++frames_;
  }
  if (kind != kNone) {
    if (run_ == kNone) {
      run_ = kind;
      // The loop has already advanced frames_, so the run's first frame lies `frames` back,
      // whereas slots_ has not moved yet.
      runFrame_ = frames_ - frames;
      runSlot_ = slots_;
      runFrames_ = 0;
      runNote_ = note;
    }
    runFrames_ += frames;
  }
  slots_ += frames;
}

void DecodeReport::Decoded() { Frame(kNone, 1, ""); }
void DecodeReport::Failed(const std::string& why) { Frame(kFailed, 1, why); }
void DecodeReport::Damaged(long frames, const std::string& note) {
  Frame(kDamaged, std::max(frames, 1L), note);
}

// Closes the open run even when frames is 0 or less. The gap takes up slots but no coded frames,
// so the output's bounds must shift to match.
void DecodeReport::Gap(long frames, int64_t lateSamples, const std::string& detail) {
  Finish();
  if (frames <= 0) return;
  // Before the next frame: before the presentation's start it moves it (the frames' samples are
  // presented as they were), inside it it lengthens it, past its end it is not written.
  const int64_t next = int64_t(frames_) * frameLength_, at = slots_ * frameLength_,
                length = int64_t(frames) * frameLength_;
  std::string where;
  // Both bounds move, so output times stay as they were: with skip_ 1024 and frames of 1024, a gap
  // of 2 before frame 0 moves start_ to 3072, just where frame 1 now begins.
  if (next < skip_) {
    start_ += length;
    if (end_ != INT64_MAX) end_ += length;
    where = "before the output's start: not written";
  } else if (next < endCoded_) {
    if (end_ != INT64_MAX) end_ += length;
    if (gaps_++ == 0) firstGap_ = at;
    gapFrames_ += frames;
    where = "at " + At(at) + " s of the output: frames lost, or parts joined; " + std::to_string(frames) +
            (frames == 1 ? " frame" : " frames") + " of silence written";
  } else {
    where = "past the edit list's end: not written";
  }
  Line(style_ == kPrefixed ? "" : "gap", "no frames for " + Seconds((long double)lateSamples / rate_) +
                                             " s " + where + (detail.empty() ? "" : " (" + detail + ")"));
  slots_ += frames;
}

// Leaves both counters alone, since the span's length is unknown; what follows is placed as if
// nothing were missing.
void DecodeReport::Lost(const std::string& note) {
  Finish();
  ++lostSpans_;
  Line(style_ == kPrefixed ? "" : "damage",
       note + "; skipped (its length in frames is unknown), " +
           (slots_ * frameLength_ >= end_ ? "past the edit list's end"
                                          : "at " + At(slots_ * frameLength_) + " s of the output"));
}

void DecodeReport::Unread(long frames) {
  Finish();
  unread_ += std::max(frames, 0L);
}

// Gives the part of a slot's samples that the output takes, as a half-open range; equal values
// mean none. With frames of 1024 and start_ 1600, slot 0 gives 1024 to 1024 and slot 1 gives 576
// to 1024. Gaps before the slot must have been reported already, since they move the bounds.
void DecodeReport::Span(int64_t slot, int* first, int* end) const {
  const int64_t at = slot * frameLength_;
  const auto within = [&](int64_t x) {
    return int(std::min<int64_t>(std::max<int64_t>(x - at, 0), frameLength_));
  };
  *first = within(start_);
  *end = std::max(*first, within(end_));
}

std::string DecodeReport::Counts() const {
  const auto spans = [](long n) { return std::to_string(n) + (n == 1 ? " damaged span" : " damaged spans"); };
  return std::to_string(failed_) + " failed" +
         (pastEnd_ > 0 ? ", " + std::to_string(pastEnd_) + " not written (past the edit list's end)" : "") +
         (unread_ > 0 ? ", " + std::to_string(unread_) + " not written (past the end of the file)" : "") +
         (lostSpans_ > 0 ? ", " + spans(lostSpans_) + " skipped" : "");
}

std::string DecodeReport::Silence() const {
  if (gaps_ == 0) return "";
  return Seconds((long double)gapFrames_ * frameLength_ / rate_) + " s of silence for " +
         std::to_string(gaps_) + (gaps_ == 1 ? " gap" : " gaps") + " in the times";
}

// Appends the range still growing without storing it. Past kListedRanges the stored text is
// already complete.
std::string DecodeReport::Ranges() const {
  if (listed_ == 0 || listed_ > kListedRanges) return ranges_;
  return ranges_ + (ranges_.empty() ? "" : ", ") + std::to_string(rangeFirst_) +
         (lastFailed_ > rangeFirst_ ? "-" + std::to_string(lastFailed_) : "");
}

// Does not close an open run, so Finish must have come first for that run's line to be printed and
// counted.
void DecodeReport::Warn(const std::string& path) const {
  if (lines_ > kMostLines) {
    const std::string more =
        std::to_string(lines_ - kMostLines) +
        " more lines of silent frames, gaps and damaged spans are not printed (the summary "
        "counts them)";
    if (style_ == kPrefixed)
      std::fprintf(stderr, "%s: note: %s\n", command_, more.c_str());
    else
      std::printf("note:          %s\n", more.c_str());
  }
  if (failed_ > 0 || lostSpans_ > 0) {
    const std::string listed = Ranges();
    std::string what;
    if (failed_ > 0)
      what =
          std::to_string(failed_) + " of " + std::to_string(held()) + " frames damaged, written as silence (" +
          (failed_ == 1 ? "frame " : "frames ") + listed +
          (listed_ > kListedRanges ? " and " + std::to_string(listed_ - kListedRanges) + " more runs" : "") +
          ")" +
          (before_ == 0 ? ""
           : before_ == failed_
               ? ", before the output's start: not in it"
               : ", " + std::to_string(before_) + " of them before the output's start: not in it");
    if (lostSpans_ > 0)
      what += (what.empty() ? "" : "; ") + std::to_string(lostSpans_) +
              (lostSpans_ == 1 ? " damaged span" : " damaged spans") + " of unknown length skipped";
    std::fprintf(stderr, "%s: warning: %s\n", command_, what.c_str());
  }
  // The frames past the end of the presentation, where it ends more than a frame before them.
  const int64_t coded = int64_t(frames_) * frameLength_;
  // An end up to one frame early draws no warning: with frames of 1024 and 10240 coded samples, an
  // end at 9216 passes silently, while one at 9000 is reported.
  if (pastEnd_ > 0 && endCoded_ != INT64_MAX && coded - endCoded_ > frameLength_)
    std::fprintf(stderr,
                 "%s: warning: '%s': its edit list ends %s s before its coded frames do: %ld %s past it not "
                 "written\n",
                 command_, path.c_str(), Seconds((long double)(coded - endCoded_) / rate_).c_str(), pastEnd_,
                 pastEnd_ == 1 ? "frame" : "frames");
  if (gaps_ > 0)
    std::fprintf(stderr,
                 "%s: warning: '%s': %ld %s in its times, %s s of silence written (%sat %s s of the output): "
                 "frames lost, or parts joined\n",
                 command_, path.c_str(), gaps_, gaps_ == 1 ? "gap" : "gaps",
                 Seconds((long double)gapFrames_ * frameLength_ / rate_).c_str(),
                 gaps_ == 1 ? "" : "the first ", At(firstGap_).c_str());
}

}  // namespace vekdemo
