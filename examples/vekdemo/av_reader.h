// The libavformat side of CodedReader (mp4_reader.h): an MP4 file, or another container that
// libavformat opens, read packet by packet as Next asks for them. Open chooses the track, reads the
// presentation its edit list states and the length the container states, and Next hands out the
// frames in the order the file holds them, placed by the timing rule (FrameClock, frame_clock.h),
// with silence for the gaps in their times and for the frames that damaged tables place nowhere
// (mp4_scan.h). mp4_reader.h tells what it makes of a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adts_stream.h"
#include "frame_clock.h"
#include "libav.h"
#include "matroska_scan.h"
#include "mp4_boxes.h"
#include "mp4_reader.h"
#include "mp4_scan.h"
#include "patched_file.h"

namespace vekdemo {
namespace mp4 {

struct InputCloser {
  const LibAv* av;
  void operator()(AVFormatContext* c) const { av->avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

}  // namespace mp4

// An MP4 file through libavformat, packets read as Next asks for them.
struct CodedReader::Mp4 {
  const LibAv* av = nullptr;
  std::vector<mp4::Patch> patches;            // fields read otherwise (ScanSampleTables, ScanFragments)
  std::vector<uint64_t> emptied;              // of them, the trun sample counts read as 0
  size_t emptiedNext = 0;                     // the first of them not behind the frames read
  int64_t openedSize = -1;                    // the file's size when first looked at: all that is read
  std::unique_ptr<mp4::PatchedFile> patched;  // declared before input, which reads through it
  mp4::Input input{nullptr, mp4::InputCloser{nullptr}};
  AVPacket* packet = nullptr;
  bool holding = false;  // heldRc, read ahead, is still to be handed out (a frame in packet, or the end)
  int heldRc = 0;
  int index = -1;
  bool mp4 = true;  // an ISO base media file; else frames are placed by their timestamps only
  bool ts = false;  // an MPEG-TS file (LooksLikeTs): its PES packets read unparsed by libavformat
  // A container that gives the AAC frames with their ADTS headers and no configuration (MPEG-TS):
  // the configuration read from the first frames' headers, and each packet split into its frames,
  // which NextSpan hands out, each with its time (TimeSpans) in packet->dts.
  bool adtsFramed = false;
  AdtsFrames adtsFrames;
  AVPacket* nextPacket = nullptr;  // read ahead: its time ends the frames of the packet before
  int nextRc = 0;
  bool split = false;  // packet has been split into spans
  std::vector<AdtsFrames::Span> spans;
  std::vector<int64_t> spanTimes;         // of the frames among them (AV_NOPTS_VALUE: none)
  size_t spanAt = 0, current = 0;         // the next span to hand out; the one handed out
  int64_t lastTime = AV_NOPTS_VALUE;      // of the last frame timed
  int64_t spanBytes = 0, spanFrames = 0;  // the bytes and number of the frames split so far
  bool fragmented = false;  // an MP4 file whose frames (after any its sample tables list) are in fragments
  std::string container = "MP4";
  MatroskaScan matroska;      // a Matroska file's start and end
  int64_t frameDuration = 0;  // of every frame but the last, in time base units (0: not stated)
  bool editList = false;      // the presentation is an edit list's (else the frames' durations)
  long double editLasts = 0;  // its duration in samples, the longer of libavformat's and its elst box's
  std::string editSuffix;     // "" or what its elst box states where that is the longer
  std::optional<FrameClock> clock;   // the timing rule over the frames' times (none: a time base that
                                     // cannot time a frame)
  int64_t lastDts = AV_NOPTS_VALUE;  // of the frame before
  int64_t frames = 0;                // read (index entries of an MP4 file's tables or fragments)
  int64_t gaps = 0;                  // frames of silence put in for gaps in the frames' times
  int64_t timeGaps = 0, gapLate = 0;  // of them, those of gaps in the times (not of damaged
                                      // fragments), and the time they last in the file (samples)
  // The file's frames read so far, as the commands count them: those read, and those of damaged
  // fragments (silence); not the silence of gaps in the times.
  int64_t FileFrames() const { return frames + gaps - timeGaps; }
  int64_t heldFrames = 0;             // the frames the file holds (0: not known before they are read)
  int64_t unread = 0;                 // after the end: the frames announced past the end of a cut file
  int64_t fileSize = -1;
  int cut = -1;                           // the file's last box runs past its end: 1, 0, -1 not read yet
  int64_t entries = -1, lastInside = -1;  // the index entries seen, the last of them inside the file
  std::vector<long> pastEnd;              // frames the tables place past the end of a file not cut short
  std::vector<mp4::UnplacedFrames> unplaced;  // as the scans found them (of every track until the
                                              // first frame)
  int64_t unplacedFrom = -1;              // the first of them not behind the frames read (-1: not sorted)
  std::string fragmentCut;                // "" or the fragment whose moof box the end of the file cuts
  std::string shortEnd;                   // why the frames end before the sample tables do, or ""
  int64_t lastEnd = 0;                    // the byte behind the last frame read from the file

  ~Mp4();

  // CodedReader::Open of a file that is no ADTS stream, `size` bytes when first looked at: the
  // stream and what the file states of it into info.
  bool Open(const std::string& path, int64_t size, const std::string& kind, CodedInfo& info,
            std::string& error);
  // CodedReader::Next of it; info is what Open gave.
  bool Next(const std::string& path, const CodedInfo& info, CodedItem& item, std::string& error);

  // Opens the file with the edit list applied by libavformat or ignored; false with the reason.
  bool OpenInput(const std::string& path, bool applyEditList, std::string& error);

  // Why reading the file failed: an MP4 table longer than its box, where there is one (libavformat
  // reads it as out of memory or invalid), else `otherwise`; "'PATH': " in front.
  std::string ReadFailure(const std::string& path, const std::string& otherwise) const;
  // A fragmented file's fragments time and place its frames (its sample tables, if any, the first).
  const char* Damaged() const;
  // The file holds no stream but the one read (attachments and cover art aside): a length its
  // container states for the file is the stream's.
  bool Alone() const;
  // The frames the sample tables list (0: a fragmented file, whose frames are counted as they come).
  int64_t Tabled() const { return fragmented ? 0 : stream()->nb_frames; }

  // Why libavformat cannot open the file: a table longer than its box, an MP4 file without its
  // index, or no file it knows.
  static std::string OpenRefusal(const std::string& path, int rc);

  // Takes the first AAC audio stream of `kind` (or of the kind the encoder tag names), else the
  // first; the note names it and the other audio streams, and spatialElsewhere is set when one of
  // those announces spatial metadata. False when there is no AAC stream.
  bool Choose(const std::string& path, const std::string& kind, std::string& note,
              bool& spatialElsewhere);

  // Reads the next packet of the stream into `into` (packet); 0, AVERROR_EOF or another error.
  int Read() { return Read(packet); }
  int Read(AVPacket* into);
  // The configuration of frames that carry ADTS headers in its place, read from the first packets
  // (the one read, rc, and those behind it) into adtsFrames; false with the refusal in error.
  bool ReadAdtsConfig(int rc, std::string& error);
  // The next frame of ADTS-framed packets (spans[current]: a frame, one cut short, or the change to
  // another format), its time in packet->dts; 0, or at the end AVERROR_EOF or another error.
  int NextSpan();
  // The times of the frames of the packet split (spans). Its time is that of the first frame that
  // starts in it, and the frames behind it follow one a frame; where bytes are lost in it (a TS
  // packet), the frames behind the loss follow as many frames later as the bytes lost would hold at
  // the mean frame size (a TS packet's payload and what it left no frame of), and those behind the
  // last loss lead up to the next packet's time (nextPacket) where it has one, so that what is lost
  // is a gap where it was lost, not one at the packet's end. A frame carried in from the packet
  // before follows the frame before it.
  void TimeSpans();

  const AVStream* stream() const { return input->streams[index]; }
  // Index entry i of the stream (an MP4 file's sample tables or fragments, a frame each); null
  // past the last.
  const AVIndexEntry* Entry(int64_t i) const;
  bool PastEnd(const AVIndexEntry* e) const { return e && fileSize >= 0 && e->pos >= fileSize; }
  bool Cut(const std::string& path);
  // Every entry from frame on lies at or past the end of the file.
  bool RestPastEnd(int64_t frame);

  // The next frame of an MP4 file is one its tables place past the end of the file, which is
  // whole or holds more frames inside: libavformat, which gave the end (rc) or passed over it to
  // the packet read, has taken it. Into item as silence.
  bool PastEndFrame(const std::string& path, int rc, CodedItem& item);

  // After the end: "" or, for a fragmented file that ends inside a moof box, where it ends.
  std::string CutFragment(const std::string& path) const;

  // The next frame is one that a size past the file leaves without a place of its own
  // (ScanSampleTables, ScanFragments: libavformat read it, or the bytes behind it that are not the
  // next frame's, as the 1 byte its size is read as): into item as silence, as a frame its tables
  // place past the end of the file is.
  bool UnplacedFrame(int rc, CodedItem& item);

  // The timing rule over the frames' times, once the frames the file holds are known: a gap is
  // silence up to kMaxGapSeconds, and all of them together up to the longer of that and the frames.
  void StartClock() { clock = MakeClock(); }
  std::optional<FrameClock> MakeClock() const;
  // The frames of silence before the packet's frame, which starts at dts (a gap in the times); 0 for
  // none. Every frame is read in the order the file holds it, whatever its time.
  int64_t Place(int64_t dts);
  // " starts at DTS time units of N/D s, where PLACER at PLACE" (placer: "the output places it").
  std::string StartsAt(int64_t dts, int64_t place, const char* placer) const;
  std::string Seconds(int64_t samples) const;
  // Where the frame after a gap lies, in words.
  std::string GapNote() const;
  // After the end: "" or the note on frames whose times stray from the count of frames.
  std::string IrregularNote(const std::string& path) const;
  // After the end: "" or the warning on jumps past the limit of a gap, or of all of them.
  std::string PastLimitWarning(const std::string& path) const;

  // The presentation time of the first frame: the packet's, or, where libavformat passed over the
  // frames before it (placed past the end of the file), the first index entry's.
  int64_t FirstPts() const;

  // Why libavformat's reading of the edit list cannot be applied, or "": the first packet, its skip
  // and the stream's duration against the frames the file holds (and the duration its elst box
  // states: libavformat ends one that runs past the media at the media's end); the presentation
  // into info.
  std::string ReadEditList(const mp4::TrackBoxes& t, CodedInfo& info);

  // libavformat reads a track whose mdhd box cannot be read (its type damaged) at the movie's
  // timescale and drops the end of its edit list without a word: that end is the duration its elst
  // box states at the movie's timescale (mvhd), applied here, with the warning that says so.
  void MediaHeaderLost(const mp4::TrackBoxes& t, CodedInfo& info) const;

  // One unit of the movie's timescale, in samples (at least 1).
  int64_t MovieUnit(const mp4::TrackBoxes& t) const;

  // A fragment whose trun box is read as empty (`emptied`, from `next` on) lies before byte pos:
  // the time before the frame there is its frames; `next` moves past it.
  bool EmptiedBefore(int64_t pos, size_t& next) const;
  // The index entries placed by the timing rule over their times, as Next places the frames: the
  // frames (the damaged fragments' among them) and the frames of silence for gaps in the times, the
  // last entry (in the order they are listed) that starts before `end` (time base units), its
  // start, and the time the gaps before it last in the file (samples).
  struct Places {
    int64_t frames = 0, gaps = 0, endFrame = 0, endStart = 0, late = 0;
  };
  Places PlaceEntries(int64_t end) const;

  // The presentation that info states (an edit list's) ended in the coded frames' samples from its
  // start (CodedInfo::keepSamples), or where the frames' times place it (in the last frame that
  // starts before it, at most a frame in), whichever is later: a time that a damaged entry pushes
  // later cuts no frame, and frames timed closer together than their length (squashed at a join)
  // are all presented. One that lasts past the coded frames by the time of the gaps in their times
  // (whose silence the output holds: a capture that lost frames, timed on) ends where their times
  // place it, in the last frame; an end within one unit of a coarse movie timescale of the frames'
  // end is their end. One that lasts past them by more than that and a frame is warned about, and
  // the frames are decoded to their end.
  void EndByTimes(const mp4::TrackBoxes& t, CodedInfo& info) const;

  // The length the container states for the stream as libavformat reads it (mdhd, a fragmented
  // file's segment index, mehd or fragments) against the frames, `frames` of them: "" or the warning
  // giving both where they differ by more than a frame (by the frames' times where libavformat has
  // indexed them all, else by their count). Where no edit list states the presentation, that length
  // ends it only within the last frame (the end of the input, as ffmpeg states it in the last frame's
  // duration): one that ends before, or that libavformat reads before it has indexed every frame,
  // leaves every frame in the output. The keep into info.
  std::string StatedLength(int64_t frames, CodedInfo& info) const;

  // Why the presentation, `lasts` samples (`stated`: where the file states it), is not the
  // output: it runs past the `held` samples of the coded frames (by more than the rounding of a
  // coarse movie timescale, where an edit list states it), and the output ends with them; or "".
  std::string PastFrames(long double lasts, int64_t held, const std::string& stated) const;

  // The presentation read (ReadEditList) skips the start of the frames, or ends before their end
  // by more than the rounding of the timescale that states it (the movie's for an edit list, else
  // the media's); a fragmented file's frames are counted only at the end, so only a skip counts.
  bool StatesPresentation(const mp4::TrackBoxes& t, const CodedInfo& info) const;

  // libavformat passes over an edit list that does not fit the sample tables without a word, and
  // reads the file as if it had none: when the file's own edit list states a presentation (a
  // start, or an end before the coded frames') and the stream, now read without the edit list,
  // is what it was with it (no skip; appliedDuration), what the output holds for want of it; else "".
  std::string DroppedEditList(const mp4::TrackBoxes& t, int64_t appliedDuration) const;
};

}  // namespace vekdemo
