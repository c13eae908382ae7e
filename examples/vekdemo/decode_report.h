// What `decode` and `aac-decode` write of a stream's frames and of the gaps in its times, and what
// they say of it. The output is laid out in slots of a frame's length: each coded frame the file
// holds has one (decoded, or silence where it failed or is damaged), and a gap in the times has as
// many as its silence lasts. The presentation the file states starts `skip` samples into the coded
// frames and lasts `keep` samples of them (-1: to their end); a gap inside it lengthens it by its
// silence, one before its start or past its end is not written. The report counts each frame the
// file holds once (decoded, failed, not written: past the presentation's end, or past the end of a
// file cut short or shrunk) and the silence written for gaps; a run of silent frames of one cause
// is one line, with its frames (counted as the file holds them) and where it lies in the output, in
// seconds; a gap is one line with its length in the file's times and where it lies.
//
//   vekdemo::DecodeReport report(vekdemo::DecodeReport::kColumns, "decode", 48000, 1024, skip, keep);
//   report.Decoded();                       // the frames in order, the gaps between them
//   report.Damaged(1, "byte 4000: ...");
//   report.Gap(5, 5000, "the next frame (byte 9000) starts at ...");
//   report.Finish();
//   std::printf("frames:        %s\n", report.Counts().c_str());
//   report.Warn(path);                      // the closing warnings, on stderr
//
// Memory does not grow with the frames; nothing is allocated per frame but the lines of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vekdemo {

class DecodeReport {
 public:
  // kColumns: the run lines on stdout, in decode's columns ("frame 20:      ..."); kPrefixed: on
  // stderr, after the command's name ("aac-decode: frame 20: ...").
  enum Style { kColumns, kPrefixed };

  DecodeReport(Style style, const char* command, int sampleRate, int frameLength, int64_t skip, int64_t keep);

  // The next coded frame: decoded; failed to decode (why: "code -5, AAC error 4"); or `frames` of
  // them damaged in the file (note: the reader's words on the first). The last two are silence.
  void Decoded();
  void Failed(const std::string& why);
  void Damaged(long frames, const std::string& note);
  // Before the next frame, a gap in the times: `frames` of silence, for a time of `lateSamples` in
  // the file; detail: the reader's words on the frame after it.
  void Gap(long frames, int64_t lateSamples, const std::string& detail);
  // Before the next frame: damaged bytes of unknown length (note: which), skipped.
  void Lost(const std::string& note);
  // After the last: the frames the file announced that were not read (past the end of a file cut
  // short or shrunk), not written.
  void Unread(long frames);
  // The run of silent frames still open, in one line.
  void Finish();

  // The frames and frames of silence so far, and the file's frames so far.
  int64_t slots() const { return slots_; }
  long frames() const { return frames_; }
  // The samples of slot `slot` that belong to the presentation: [*first, *end) within it, *first ==
  // *end when none do.
  void Span(int64_t slot, int* first, int* end) const;
  // The presentation in samples of the slots: its start and its end (INT64_MAX: to the end).
  int64_t start() const { return start_; }
  int64_t end() const { return end_; }

  // The frames the file holds (read, and announced past a cut), each counted once: decoded, failed
  // (silence), not written.
  long held() const { return frames_ + unread_; }
  long decoded() const { return decoded_; }
  long failed() const { return failed_; }
  long lostSpans() const { return lostSpans_; }
  // "F failed[, X not written (past the edit list's end)][, U not written (past the end of the
  // file)][, S damaged spans skipped]": behind "N frames, " or "D decoded, " each frame once.
  std::string Counts() const;
  // "" or "0.107 s of silence for 1 gap in the times".
  std::string Silence() const;
  // The closing warnings on stderr: the damaged frames written as silence (and the spans skipped),
  // the frames past the presentation's end, the gaps in the times of `path`.
  void Warn(const std::string& path) const;

 private:
  enum Kind { kNone, kFailed, kDamaged };
  // Where output sample `at` (of the slots) lies in the output: "1.234 s" (clamped to it).
  std::string At(int64_t at) const;
  // Where slots [from, to) lie: "at 1.234 s of the output", "at 1.234-1.276 s ...", or that they
  // are not written.
  std::string Where(int64_t from, int64_t to) const;
  // A line of a run, a gap or a damaged span (the first kMostLines of them).
  void Line(const std::string& label, const std::string& text);
  void Frame(Kind kind, long frames, const std::string& note);
  // ranges_ with the last range: "20-22, 30".
  std::string Ranges() const;

  const Style style_;
  const char* command_;
  const int rate_, frameLength_;
  const int64_t skip_, endCoded_;  // the presentation in samples of the coded frames (INT64_MAX: to the end)
  int64_t start_, end_;            // and in samples of the slots
  int64_t slots_ = 0;              // frames and frames of silence so far
  long frames_ = 0;                // the file's frames so far
  long decoded_ = 0;               // of them: decoded
  long failed_ = 0, before_ = 0;   // silence (failed or damaged): of them, before the start
  long pastEnd_ = 0;               // past the presentation's end (not written)
  long unread_ = 0;                // announced and not read
  long lostSpans_ = 0;
  long lines_ = 0;  // of runs, gaps and damaged spans
  long gaps_ = 0;   // gaps inside the presentation, and their frames of silence
  int64_t gapFrames_ = 0;
  int64_t firstGap_ = -1;  // where the first starts, in samples of the slots
  // The run open: its kind, first frame and slot, frames, the first's words.
  Kind run_ = kNone;
  long runFrame_ = 0, runFrames_ = 0;
  int64_t runSlot_ = 0;
  std::string runNote_;
  // The silent frames inside the output as ranges, for the closing warning: "20-22, 30" (the first
  // kListedRanges); how many ranges, and the first and last frame of the last.
  std::string ranges_;
  long listed_ = 0, rangeFirst_ = -1, lastFailed_ = -2;
};

}  // namespace vekdemo
