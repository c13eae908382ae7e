// The timing rule of vekdemo's MP4 and Matroska reader (FrameClock) over the times real muxers
// write: joins that squash the times, parts timed from another track's end, clocks off the sample
// clock, lost and swapped clusters. Each row gives the frames' times in the order a file holds them;
// the rule places them as the reader does (slot: the frames and frames of silence before each) and
// says where the output holds silence for a gap in the times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame_clock.h"

namespace {

using vekdemo::FrameClock;

constexpr int kRate = 48000, kFrame = 1024;

struct Placed {
  std::vector<std::pair<int64_t, int64_t>> gaps;  // (slot of the frame after it, frames of silence)
  std::vector<int64_t> at;                        // each frame's slot
  int64_t strays = 0, firstStray = -1, pastLimit = 0, slots = 0;
};

// Places the frames timed `units` (in 1/den s) as the reader does; `startAtZero` as for a Matroska
// file whose first cluster is lost.
Placed Place(const std::vector<int64_t>& units, int64_t den, int64_t limitSamples = 60LL * kRate,
             bool startAtZero = false, int64_t heldFrames = 0) {
  FrameClock clock(1, den, kRate, kFrame, limitSamples, heldFrames);
  if (startAtZero) clock.StartAt(0);
  Placed p;
  for (size_t i = 0; i < units.size(); ++i, ++p.slots) {
    const int64_t gap = clock.Place(units[i], p.slots, int64_t(i) * 100);
    if (gap > 0) p.gaps.emplace_back(p.slots + gap, gap);
    p.slots += gap;
    p.at.push_back(p.slots);
  }
  EXPECT_EQ(clock.silence(), p.slots - int64_t(units.size()));
  p.strays = clock.irregular().count;
  p.firstStray = p.strays > 0 ? clock.irregular().slot : -1;
  p.pastLimit = clock.pastLimit().count;
  return p;
}

// Frame k at k frames times `rate` (a clock that runs so much fast, > 1, or slow), in 1/den s,
// rounded.
std::vector<int64_t> Regular(int64_t count, int64_t den, double rate = 1.0, int64_t from = 0) {
  std::vector<int64_t> t;
  for (int64_t k = from; k < from + count; ++k)
    t.push_back(std::llround(double(k) * kFrame * rate * den / kRate));
  return t;
}
std::vector<int64_t> Join(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> t;
  for (const auto& p : parts) t.insert(t.end(), p.begin(), p.end());
  return t;
}

TEST(VekdemoFrameClock, TheOutputKeepsTheFilesTimelineWithinHalfAFrame) {
  // ffmpeg's concat of TS segments: at each join the first frame is timed one unit after the frame
  // before, and the times stay a frame early from there on.
  std::vector<int64_t> concat = Regular(94, kRate);
  concat.push_back(concat.back() + 1);
  for (int64_t k = 95; k < 144; ++k) concat.push_back((k - 1) * kFrame);
  // ffmpeg's HLS pull: 0, 1, 2048, 3072 ...; and the squash of a join written as 0, 1, 1024, 3072.
  std::vector<int64_t> hls = Regular(144, kRate), squash = Regular(144, kRate);
  hls[1] = 1;
  // ffmpeg's HLS pull of its own AAC encoder's TS segments: frames 1 to 7 a frame early, then back
  // on the count: 0, 1, 1024 ... 6144, 8192.
  std::vector<int64_t> hlsBack = Regular(144, kRate);
  for (size_t k = 1; k < 8; ++k) hlsBack[k] = k == 1 ? 1 : int64_t(k - 1) * kFrame;
  squash[1] = 1;
  squash[2] = 1024;
  // Matroska's milliseconds, eight frames laced in a block of 170 ms (libavformat times the laces
  // 21.25 ms apart), the block after it on its own clock.
  std::vector<int64_t> laced = Regular(144, 1000);
  for (int k = 1; k < 8; ++k) laced[size_t(16 + k)] = laced[16] + int64_t(k * 21.25);
  const auto lost = [](std::vector<int64_t> t, size_t from, size_t count) {
    t.erase(t.begin() + long(from), t.begin() + long(from + count));
    return t;
  };
  // Every frame from `from` on `by` units later.
  const auto later = [](std::vector<int64_t> t, size_t from, int64_t by) {
    for (size_t k = from; k < t.size(); ++k) t[k] += by;
    return t;
  };
  // ffmpeg's default_base_moof beside a video: every frame after the first 768 units (3/4 frame) late.
  const std::vector<int64_t> late = later(Regular(144, kRate), 1, 768);
  // A capture that lost 5,000 samples (4.88 frames) after frame 300, as ffmpeg's setts filter writes
  // it; and 5,120 (5 frames).
  const std::vector<int64_t> dropout = later(Regular(400, kRate), 300, 5000),
                             whole = later(Regular(400, kRate), 300, 5120);
  // mkvmerge's join of parts of picture and sound, in milliseconds: each part's audio timed from the
  // end of the video before, 10 ms (0.47 frame) after the end of the audio before.
  std::vector<int64_t> joined = Regular(300, 1000);
  for (size_t k = 69; k < joined.size(); ++k) joined[k] += 10 * int64_t((k - 69) / 69 + 1);
  // Clusters of 16 frames: 3 and 4 swapped, 3 repeated.
  const auto cluster = [](int c, int64_t den) { return Regular(16, den, 1.0, 16 * c); };
  // One-frame fragments a minute apart.
  std::vector<int64_t> minutes;
  for (int64_t k = 0; k < 50; ++k) minutes.push_back(k * 60 * kRate);
  // Two jumps of 2000 frames (43 s each) among 200 frames.
  const std::vector<int64_t> twoJumps =
      later(later(Regular(200, kRate), 50, 2000 * kFrame), 120, 2000 * kFrame);
  // Times near the ends of the range, from damaged tables.
  const std::vector<int64_t> extremes = {0, kFrame, INT64_MAX, INT64_MIN + 1, 3 * kFrame, INT64_MAX / 3,
                                         4 * kFrame, INT64_MIN / 3, 6 * kFrame, 7 * kFrame};
  const struct {
    const char* pattern;
    std::vector<int64_t> units;
    int64_t den;
    std::vector<std::pair<int64_t, int64_t>> gaps;
    int64_t firstStray;  // -1: none
    int64_t pastLimit = 0;
    bool forward = false;  // the times only move forward: every frame lies within half a frame of them
    bool startAtZero = false;
    int64_t heldFrames = 0;
  } rows[] = {
      {"regular", Regular(144, kRate), kRate, {}, -1, 0, true},
      {"a timescale of 44100", Regular(144, 44100), 44100, {}, -1, 0, true},
      {"a timescale of 90000", Regular(144, 90000), 90000, {}, -1, 0, true},
      {"Matroska's milliseconds, laced", laced, 1000, {}, -1, 0, true},
      {"concat of TS segments", concat, kRate, {}, 94},
      {"HLS pull: 0, 1, 2048", hls, kRate, {}, 1},
      {"squash: 0, 1, 1024, 3072", squash, kRate, {}, 1},
      {"HLS pull: 0, 1, 1024 ... 6144, 8192", hlsBack, kRate, {}, 1},
      {"1 lost after frames 1-7 came a frame early", lost(hlsBack, 20, 1), kRate, {{21, 1}}, 1},
      // 0.3 % fast and slow, and 30 ppm fast over 100,000 frames (35 minutes).
      {"drift 0.3 % fast", Regular(144, kRate, 1.003), kRate, {}, 42},
      {"drift 0.3 % slow", Regular(144, kRate, 0.997), kRate, {}, 42},
      {"drift 30 ppm fast, 100,000 frames", Regular(100000, kRate, 1.00003), kRate, {}, 4183},
      {"drift 0.3 % slow in milliseconds, 10,000 frames", Regular(10000, 1000, 0.997), 1000, {}, 42},
      {"a cluster of 10 lost", lost(Regular(144, kRate), 20, 10), kRate, {{30, 10}}, -1, 0, true},
      {"a cluster of 10 lost in milliseconds, after a laced block", lost(laced, 24, 10), 1000, {{34, 10}}, -1,
       0, true},
      // The output stands a frame after the file's times from the join on: 9 frames of silence bring
      // the frames after the loss back to theirs.
      {"10 lost after a concat join", lost(concat, 100, 10), kRate, {{109, 9}}, 94},
      {"10 lost after an HLS squash", lost(hls, 10, 10), kRate, {{20, 10}}, 1},
      {"10 lost in a clock 0.3 % fast", lost(Regular(144, kRate, 1.003), 60, 10), kRate, {{70, 10}}, 42},
      {"a segment of 47 lost in a clock 0.3 % slow", lost(Regular(144, kRate, 0.997), 47, 47), kRate,
       {{94, 47}}, 42},
      // Gaps of a fraction of a frame: the frames after them lie within half a frame of their times.
      {"a gap of 4.88 frames", dropout, kRate, {{305, 5}}, -1, 0, true},
      {"a gap of 5 frames", whole, kRate, {{305, 5}}, -1, 0, true},
      {"three quarters of a frame late", late, kRate, {{2, 1}}, -1, 0, true},
      {"parts joined 0.47 frame apart", joined, 1000, {{139, 1}, {278, 1}}, 69, 0, true},
      // Read in order: the jump forward over cluster 3 looks like its loss; no silence on the way
      // back down to it, nor on the way back up to cluster 5.
      {"clusters 3 and 4 swapped",
       Join({cluster(0, kRate), cluster(1, kRate), cluster(2, kRate), cluster(4, kRate), cluster(3, kRate),
             cluster(5, kRate)}),
       kRate, {{64, 16}}, 80},
      {"cluster 3 repeated",
       Join({cluster(0, kRate), cluster(1, kRate), cluster(2, kRate), cluster(3, kRate), cluster(3, kRate),
             cluster(4, kRate)}),
       kRate, {}, 64},
      {"a jump of 3000 frames, past a minute", lost(Regular(3100, kRate), 50, 3000), kRate, {}, 50, 1},
      // Silence is bounded by the frames, at least a minute: the first gap of a minute (less a frame)
      // takes it all.
      {"one-frame fragments a minute apart", minutes, kRate, {{2813, 2812}}, 2814, 48},
      {"two jumps of 43 s among 200 frames", twoJumps, kRate, {{2050, 2000}}, 2120, 1},
      {"two jumps of 43 s among 5000 frames held", twoJumps, kRate, {{2050, 2000}, {4120, 2000}}, -1, 0, true,
       false, 5000},
      {"the first 9 frames lost, from time 0", Regular(135, 1000, 1.0, 9), 1000, {{9, 9}}, -1, 0, true, true},
      {"times near the ends of the range", extremes, kRate, {}, 2, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pattern);
    const Placed p = Place(r.units, r.den, 60LL * kRate, r.startAtZero, r.heldFrames);
    EXPECT_EQ(p.gaps, r.gaps);
    EXPECT_EQ(p.firstStray, r.firstStray) << p.strays << " strays";
    EXPECT_EQ(p.pastLimit, r.pastLimit);
    // Every frame has its slot, and the gaps theirs.
    int64_t silent = 0;
    for (const auto& g : p.gaps) silent += g.second;
    EXPECT_EQ(p.slots, int64_t(r.units.size()) + silent);
    if (!r.forward) continue;
    // Within half a frame of the times (and the rounding of the clock), counted from time 0.
    for (size_t k = 0; k < r.units.size(); ++k) {
      const double off = double(r.units[k]) * kRate / double(r.den) / kFrame - double(p.at[k]) -
                         (r.startAtZero ? 0 : double(r.units[0]) * kRate / double(r.den) / kFrame);
      if (std::fabs(off) > 0.5 + 0.125) {
        ADD_FAILURE() << "frame " << k << " at slot " << p.at[k] << ": " << off << " frames off its time";
        break;
      }
    }
  }
}

}  // namespace
