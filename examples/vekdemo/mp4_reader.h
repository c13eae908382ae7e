// Reads a coded AAC stream back for decoding, frame by frame as it goes (memory does not grow with
// the file): the decoder configuration (the AudioSpecificConfig) and the coded frames, one raw
// data block each.
//
//   vekdemo::CodedReader reader;
//   if (!reader.Open(path, error)) ...            // error: one line naming the cause
//   vekdemo::CodedItem item;
//   while (reader.Next(item, error)) ...          // frames and damage, in stream order
//   if (!error.empty()) ...                        // the stream failed part-way (one line)
//   if (!reader.shortEnd().empty()) ...            // an MP4 file cut short: a warning
//
// Two kinds of file:
// - MP4 (.m4a, .mp4, anything libavformat opens): one AAC audio stream (the first, or the first of
//   the kind Open is asked for; info().trackNote names it when there are others); its extradata
//   is the configuration (with any "spaC" extension) and its packets are the frames, every one
//   from the first, in the order the file holds them (the decoders apply the presentation
//   themselves). The presentation is the track's edit list as libavformat reads it (its only edit
//   that is not empty, after any empty ones, which info().note names): the skip at the start and
//   the duration, which ends in the coded frames' samples from the skip or where the frames' times
//   place it, whichever is later (a time that a damaged entry pushes later cuts no frame, and frames
//   squashed at a join are all presented); one that lasts past the coded frames by the time of the
//   gaps in their times (their silence is presented with the frames) ends where the times place it,
//   in the last frame; an end within one unit of a coarse movie timescale of the frames' end is
//   their end. In a fragmented file (which libavformat does not apply it to) it is read from the elst box,
//   its media time the skip and a duration of 0 reaching to the end. A length the file states
//   otherwise (mdhd, a segment index, the fragments' durations) ends the output only inside the last
//   frame, and where it differs from the frames' by more than a frame info().length gives both. An
//   edit list that
//   cannot be applied (a timescale that cannot time the frames, a start outside the coded frames,
//   a duration of nothing, an elst box too small for its entry, more than one elst box or edit),
//   or that libavformat drops without a word (its elst box says what it would have applied), is
//   ignored, and info().warning says so; so is a duration past the coded frames (the file's own,
//   which libavformat ends at the media's end), and a file without one (a fragmented file as
//   ffmpeg writes it) or with one that skips nothing and presents every coded frame (a remux of
//   ADTS frames from MPEG-TS) presents every coded frame with a warning that the delay is in. Another
//   container that libavformat opens and that gives the frames whole with a configuration (a
//   Matroska remux) is read the same way; it states no edit list, so every coded frame is
//   presented, with a warning. MPEG-TS (LooksLikeTs, adts_stream.h: never taken for ADTS) is read by
//   libavformat's MPEG-TS reader, which gives its PES packets unparsed, frames with their ADTS
//   headers and no configuration: that is read from the first frames' headers as an ADTS stream's is
//   and each packet is split into its frames (AdtsFrames), each timed within its packet; a frame a
//   lost TS packet cut short is kSilent, the bytes it left of others are no frame, the frames behind
//   the loss are timed where the next packet's time places them (the gap is the silence of what was
//   lost), and the corrupt mark of a PES packet is no damage; eight frames in a row of one other
//   format end the stream (Next fails naming the change). The length libavformat estimates from a
//   TS file's first and last times is no length it states. Matroska's duration is the segment's (a
//   longer video's): only a file that ends inside its last element, or that holds the track alone,
//   ends early (shortEnd), and one whose first cluster is lost (no element where it is to be) starts
//   with a gap from the segment's start, info().damage naming it.
//   The timing rule (MP4 sample tables and fragments, Matroska timestamps) is FrameClock's
//   (frame_clock.h): the frames are the truth, decoded in the order the file holds them whatever
//   their times; a frame whose time lies more than half a frame after where the output stands (the
//   frames and the silence before it) follows a gap (a lost cluster, fragment or segment, parts
//   joined), a kGap item of the whole frames nearest to it, up to a minute, and all of them together
//   up to the longer of a minute and the frames the file holds, whatever length it states; times
//   that stray otherwise (squashed at a join, repeated, earlier, a drift) are counted in one note
//   (timingNote), and a jump past either limit in one warning (timingWarning). Timestamps never
//   refuse a file.
//   A fragment whose trun box libavformat cannot read past (a count more than its box lists or
//   the file holds, data placed before the start of the file) is read as empty, so its time is a
//   gap; info().damage names it. So does a box size among the fragments that leads to bytes that
//   are no box (a moof box too long) or to the end of the file past moof boxes (a size of 0), which
//   is read as ending at the next moof box so that the fragments behind it are read (without one
//   behind, the bytes left unread are named). A sample size larger than the file (of any value) or
//   a co64 chunk offset too far past its end for libavformat costs the frames its tables place
//   from there to the end of the chunk or trun box, as a smaller size past the end does (kSilent),
//   but where that chunk or trun box holds the last data of its mdat box: there the frames behind
//   it are placed back from the box's end, and the size costs its frame alone. The file is read up
//   to the size it had when Open first looked at it (a file still being written: grew()), or to
//   where reading finds it ends (one that shrank: shortEnd).
// - ADTS: recognised as vekdemo aac-decode recognises it (LooksLikeAdts) and split into its frames
//   as it splits them (adts_stream.h), behind an ID3v2 tag at the start (info().note names it).
//   The configuration is the AudioSpecificConfig built from the stream's trusted header (object
//   type, sampling-frequency index, channel configuration), with the program config element of its
//   first frame for channel configuration 0 (AdtsStream::config); ADTS cannot carry more than that.
//   A header's CRC word is skipped; streams of more than one raw data block per frame are refused,
//   and so is a stream whose configuration changes to another format part-way (when Next reaches
//   the change). Tags between and behind the frames are kNote items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vekdemo {

struct AdtsStream;

struct CodedInfo {
  std::vector<uint8_t> config;         // AudioSpecificConfig
  int sampleRate = 0;                  // Hz, as the container states it
  int channels = 0;                    // as the container states it (0: unknown)
  bool adts = false;                   // configured from ADTS headers (an ADTS stream, MPEG-TS)
  std::string encoder;                 // the file's encoder tag ("" when it has none)
  std::vector<uint8_t> channelLayout;  // the file's ChannelLayout payload tag (empty: none)
  // The presentation the MP4 file's edit list states, in samples of the decoded frames: it skips
  // the first skipSamples (the encoder's delay) and lasts keepSamples of them (-1: to the end),
  // with the silence of the gaps in their times between them (kGap, not counted here). Without a
  // usable edit list (and for ADTS) all of it.
  int64_t skipSamples = 0;
  int64_t keepSamples = -1;
  // "" or why the file's presentation is not applied as it stands (its edit list; for another
  // container or an MP4 file without one, that it states none).
  std::string warning;
  // "" or what the stream skips that is no damage: an ADTS stream's tag in front of it, the time an
  // MP4 track's edit list leaves empty before it (beside a video that starts first).
  std::string note;
  // "" or damage Open found in an MP4 file's fragments that the frames do not show: a fragment
  // whose table libavformat cannot read (its frames are not read, and its time is silence), media
  // data its tables do not list (not decoded). The commands warn with it.
  std::string damage;
  // "" or that the configuration lists other channel elements than the first frame carries, which
  // the frames are decoded by (config then lists them: CheckFrameElements). The commands warn.
  std::string elements;
  // "" or a length the MP4 file states (its mdhd box, a segment index) that differs from its frames'
  // by more than a frame, with both: every frame is read all the same. The commands warn with it.
  std::string length;
  std::string container = "MP4";  // "MP4", "ADTS", "Matroska" or libavformat's name of it
  // "" or, for a file of more than one audio track, which one is read and which are not:
  // "'PATH': track 2 of its 2 audio tracks is decoded (...); not decoded: track 1 (...)".
  std::string trackNote;
  bool spatialElsewhere = false;  // another audio track of the file announces spatial metadata
};

// One step through the stream.
struct CodedItem {
  enum Kind {
    kFrame,   // a frame: data and size hold its raw data block
    kSilent,  // a damaged frame of known length (or `frames` of them: damaged bytes between two
              // frames): no data, decoded as silence
    kGap,     // a gap in the frames' times: `frames` of silence before the next frame, for a time of
              // lateSamples in the file; no frame of the file
    kLost,    // damaged bytes of unknown length before the next frame: no frame
    kNote,    // bytes that are no audio (a tag): no frame, nothing in their place
  };
  Kind kind = kFrame;
  const uint8_t* data = nullptr;  // valid until the next Next
  size_t size = 0;
  long frames = 1;          // kSilent, kGap: the frames of silence it stands for
  int64_t lateSamples = 0;  // kGap: how long the times leave without frames, in samples
  std::string note;  // kFrame: "" or a note on its header; kNote: what is skipped; else what is
                     // wrong; with its byte position
};

class CodedReader {
 public:
  CodedReader();
  ~CodedReader();
  CodedReader(const CodedReader&) = delete;
  CodedReader& operator=(const CodedReader&) = delete;

  // Opens the stream at path. False with a one-line reason in error: a missing, unreadable or
  // empty file, one that is neither MP4 nor ADTS, an MP4 without its moov box (cut short, or its
  // recording interrupted; a media segment of fragments without its init segment), an MP4 with a
  // sample table longer than its box, without an AAC stream
  // or its configuration, an ADTS stream without a usable header, a configuration the AAC decoder
  // does not take (AudioConfigRefusal). `kind` (spatial, loudspeaker or foa; "": the kind the
  // file's encoder tag names) picks the first AAC track of that kind in a file of several: spatial,
  // one whose configuration announces spatial metadata; loudspeaker, one that announces none and
  // is not coded as an ambisonic track is (CodedAsQuad), else one that announces none; foa, one
  // that announces none coded so, else one of those of 4 channels. Without one of the kind, the
  // first.
  bool Open(const std::string& path, std::string& error, const std::string& kind = "");
  const CodedInfo& info() const { return info_; }
  const std::string& path() const { return path_; }

  // The next item. False at the end, with error empty, or when the stream cannot be read on,
  // with a one-line reason in error: a read failure, MP4 sample tables that disagree (a size table
  // of fewer frames than the time table), no frame at all, an ADTS configuration that changes to
  // another format (in MPEG-TS too). An
  // MP4 frame that libavformat reads corrupt or incomplete (a frame cut off by the end of the
  // file, a size past it) is kSilent, and so is one that the tables place past the end of a file
  // that is not cut short, or behind a size larger than the file (its other frames are read on).
  bool Next(CodedItem& item, std::string& error);

  // After the end: "" or, for an MP4 file that ends before the frames its tables announce (a cut
  // file: its last box runs past its end), "'PATH': the file ends after frame N of the M its tables
  // announce" (N the last frame read, perhaps kSilent); for a whole file whose tables or fragments
  // place frames past its end, "'PATH': its sample tables are damaged: they place frames 20-29
  // past the end of the file" ("its fragments are damaged: fragment 2 (its moof box at byte B)
  // places ..."); for a fragmented file whose reading stops with fragments behind, "'PATH': its
  // fragments are damaged: reading stops after frame N of the M they announce"; for one whose
  // fragments last past its frames (counted only at the end), "'PATH': its fragments last N
  // samples, past the M that its coded frames hold: decoded to their end"; for one that ends
  // inside a moof box, "'PATH': the file ends inside fragment N (its moof box at byte B runs past
  // the end of the file): it is cut short after frame K"; for a file (ADTS, MP4 or Matroska)
  // that shrank while it was read, "'PATH': the file ends after frame N: it shrank from X to Y
  // bytes while it was read" (FileWindow::ShortEnd, adts_stream.h, names where reading stopped
  // when the frames read lie past the new end). The commands warn with it; the output holds the
  // frames read.
  const std::string& shortEnd() const;
  // After the end: the frames its tables announce that a file cut short (or shrunk) no longer holds,
  // not read; 0 for none.
  long unread() const;
  // After the end: "" or, for a file larger now than when Open first looked at it (a recorder
  // still writing it: all that is read is what it held then), "'PATH': the file grew from X to Y
  // bytes while it was read: decoded to byte X". The commands warn with it.
  std::string grew() const;

  // After the end: "" or one line on the frames whose timestamps stray from the count of frames
  // (FrameClock: squashed, repeated or earlier times, a jump of a fraction of a frame, a drift), the
  // first named, which decode in the order the file holds them: a note.
  std::string timingNote() const;
  // After the end: "" or one line on timestamps that jump whole frames past the longest gap read as
  // silence (the length the container states, else a minute): a warning; the frames are decoded on
  // in order.
  std::string timingWarning() const;

 private:
  struct Mp4;
  struct Adts;
  std::string path_;
  CodedInfo info_;
  std::unique_ptr<Mp4> mp4_;
  std::unique_ptr<Adts> adts_;
};

// After the end: what the reader found on the way, on stderr, where it has it: the end of a file cut
// short or shrunk (shortEnd), one that grew (grew), a stated length against the frames', the timing
// note and warning ("COMMAND: warning: ...", "COMMAND: note: ...").
void PrintReadNotes(const char* command, const CodedReader& reader);

// The AudioSpecificConfig codes its channels as an ambisonic track is coded, in the layout quad: a
// program config element of a front and a side or back channel pair, nothing else. Nothing else
// tells such a track from quad loudspeakers once a remux has dropped the file's tags; a channel
// configuration (4: 4.0) or another element names loudspeakers.
bool CodedAsQuad(const uint8_t* config, size_t size);

// Why the AAC decoder does not take the AudioSpecificConfig, in words: "not an AAC-LC stream (AAC
// Main)", or the sampling rate it has no tables for (RateIndexRefusal); "" when it is neither.
std::string AudioConfigRefusal(const std::vector<uint8_t>& config);

// Why the frames of the configuration of ADTS headers (an ADTS stream's, or that of frames which
// carry ADTS headers in MPEG-TS) are not decoded: more than one raw data block per frame, or
// AudioConfigRefusal's reason; "" when they are.
std::string AdtsRefusal(const AdtsStream& stream);
// That configuration, its rate, channels and the note on its frames' elements into info
// (info.adts: the configuration comes from ADTS headers) of the file at path.
void TakeAdtsConfig(const std::string& path, const AdtsStream& stream, CodedInfo& info);

}  // namespace vekdemo
