// ADTS streams split into their frames as the SDK's AAC decoder finds them, for both decoding
// commands: `vekdemo aac-decode` decodes the frames with that decoder, `vekdemo decode` hands their
// raw data blocks to the decoder library. Every header is found by the decoder's own search
// (IDecoder::SeekSync), so both commands resynchronise after damage in the same way. The stream is
// read through a window of FileWindow::kBytes, so memory does not grow with the file.
//
//   vekdemo::AdtsSplitter split;
//   if (!split.Open(path, error)) ...                      // no ADTS header, unreadable file
//   vekdemo::AdtsSpan s;
//   const uint8_t* bytes = nullptr;
//   while (split.Next(s, &bytes)) ...                      // frames and damage, in file order
//   if (split.failed()) ...                                // a read error: split.error()
//
// An ID3v2 tag at the start of the file is skipped by the size it states (the stream begins behind
// it; cover art holds bytes that look like headers). The stream's configuration (profile, sampling
// rate, channel configuration and raw data blocks per frame) comes from its longest run of headers
// that agree, follow each other by their length fields and hold frames that decode (at least half
// of its first kChangeFrames parse; the longest run of all when none does; a stream too short for
// a run of three takes its first header), so damaged headers, however many agree, cost only their
// own frames. A good header repeats the configuration; the decoder's search already refuses one
// whose fixed header differs (rate, profile, channels), and a header announcing more raw data
// blocks is refused here; one announcing fewer (the last frame of a stream, say) is a good frame
// when its blocks parse to its end. Headers of channel configuration 0 leave the channels to a
// program config element: the first good frame whose raw data block opens with one gives it (the
// stream's AudioSpecificConfig then carries it, as an MP4 file's does); Open refuses an element
// cut short by its frame's end. The channel elements the first frames carry are compared with
// those the configuration lists (CheckFrameElements): Open refuses a program config element that
// lists other channels than they carry, and headers of a channel configuration whose elements
// they do not carry, naming both, unless their own elements give their layout (GStreamer's quad
// ADTS is channel configuration 4 over two channel pairs): the stream's AudioSpecificConfig then
// lists those elements in a program config element, and `elements` names both.
// Tags are no damage: ID3v2 and APEv2 tags (by their stated sizes) and ID3v1 blocks (128 bytes)
// between or behind the frames, or behind the first ID3v2 tag, however many in a row, are kTag
// spans.
// Each good frame's length field should lead to the next good header or to the end of the stream.
// Where it does not:
// - when the frame's raw data blocks parse to an end well before that point and a good header
//   stands right there, the frame ends there (its length field is wrong; the frame is kept, with a
//   note), also when the length field happens to lead to a later header;
// - else when the next good header comes before that point, the frame ends there (as above);
// - the bytes between the frame's end and the next good header are searched for a run of at least
//   kChangeFrames agreeing headers of another configuration whose frames decode as their headers
//   state (a stream joined to another one; a run over noise is damage, as below): one of the same
//   format (profile, rate, channels, blocks; other header bits differ, such as the CRC or the MPEG
//   version) becomes the reference from there on, its first frame marked `restart`; one of another
//   format ends the split with a kChange span;
// - the other bytes are damaged frames when the length fields found there lead from one to the next
//   and onto the next header: each keeps its place (its span is known) and is decoded as silence;
//   but a header of another sampling rate or channel configuration whose raw data blocks do not
//   parse as the stream's is no frame of the stream, nor is a good header whose blocks do not parse
//   and whose length field leads to such a header (chained headers without data): these are
//   skipped with the bytes around them, as one lost span;
// - otherwise, between two good frames, they are as many damaged frames as their length makes at
//   the stream's mean frame size so far (rounded; at least one where they begin with a syncword
//   or hold as many bytes as its smallest frame, and never one of more than 8191 bytes), one span
//   of that many frames, so that what follows keeps its place; fewer bytes (a stray byte between
//   two frames), and damaged bytes before the first frame or behind the last, are one lost span of
//   unknown length;
// - a frame that runs past the end of the file is damaged (cut off).
// A file that shrinks while it is read (cut short by another program) ends where reading finds its
// end, the frame it cuts damaged; shortEnd() then says so. One that grows while it is read is read
// up to the size it had when opened; grew() then says so.
//
// Names are 0-based frame indices counting good and damaged frames (lost spans are not frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class IDecoder;

namespace vekdemo {

// Zero bytes readable behind the last byte of a stream: a header is read with 15 bytes from its
// start, also for the last frame.
constexpr size_t kAdtsPadding = 15;

// A file read through a bounded window, front to back and now and then back again.
class FileWindow {
 public:
  static constexpr size_t kBytes = size_t(1) << 20;

  FileWindow() = default;
  ~FileWindow();
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // Opens a regular file; false with "cannot read 'PATH': reason" in error (a pipe or a device is
  // refused: the splitter reads the file twice).
  bool Open(const std::string& path, std::string& error);
  uint64_t size() const { return size_; }
  // Makes [offset, offset + want) readable (want at most kBytes) and returns its first byte, valid
  // until the next call. Bytes past the end of the file read as zero, kAdtsPadding of them at least.
  const uint8_t* At(uint64_t offset, size_t want);
  // The bytes readable from offset (inside the window): to the window's end, or to the end of the
  // file and the kAdtsPadding zeros behind it.
  size_t Readable(uint64_t offset) const;
  // A read failed; its bytes read as zero.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // The file ended before the size it had when opened: it shrank while it was read, and size()
  // is now where reading found its end.
  bool shrunk() const { return shrunkTo_ >= 0; }
  // For a file that shrank: ShrankWarning's text, of lastFrame and lastEnd (the byte behind the
  // last frame read); "" otherwise.
  std::string ShortEnd(long lastFrame, uint64_t lastEnd) const;
  // For a file that is larger now than when opened (a recorder still writing it), whose bytes
  // behind that size are not read: GrewWarning's text; "" otherwise.
  std::string Grew() const;

 private:
  bool AtEnd() const { return base_ + filled_ >= size_; }
  void Load(uint64_t offset);

  FILE* file_ = nullptr;
  std::string path_, error_;
  uint64_t size_ = 0;
  uint64_t opened_ = 0;    // the size when opened
  int64_t shrunkTo_ = -1;  // the size found when a read ended early; -1: none did
  uint64_t base_ = 0;   // file offset of buffer_[0]
  size_t filled_ = 0;   // bytes of the file in buffer_; zeros behind them
  bool loaded_ = false;
  std::vector<uint8_t> buffer_;
};

// "'PATH': the file grew from X to Y bytes while it was read: decoded to byte X", for a file
// read up to the `opened` bytes it had, that has `now` (more) now; "" when now is not more.
std::string GrewWarning(const std::string& path, uint64_t opened, int64_t now);
// For a file of `opened` bytes that a read found ending at byte `shrunkTo` (it shrank while it was
// read): "'PATH': the file ends after frame N: it shrank from X to Y bytes while it was read"
// (lastFrame -1: "ends before its first frame"); where lastEnd, the byte behind the last frame
// read, lies past Y (frames read before the file shrank), "'PATH': reading stopped after frame N,
// at byte B: it shrank from X to Y bytes while it was read (its frames past byte Y were read
// before it shrank)".
std::string ShrankWarning(const std::string& path, uint64_t opened, uint64_t shrunkTo, long lastFrame,
                          uint64_t lastEnd);

struct AdtsSpan {
  enum Kind {
    kFrame,    // a good frame: header and raw data blocks
    kDamaged,  // a damaged frame of known length: silence in its place
    kLost,     // damaged bytes of unknown length: nothing in their place
    kChange,   // the first frame of a run of another format; the split ends here
    kTag,      // a tag (ID3v1, ID3v2, APEv2): no audio, nothing in its place; problem names it
  };
  Kind kind = kFrame;
  uint64_t offset = 0;     // first byte in the stream (the header's, for frames)
  uint64_t bytes = 0;      // bytes of the span in the stream (below 8192 a frame but for kLost and kTag)
  long frames = 1;         // kDamaged: the frames of silence it stands for (more than one: damaged
                           // bytes between two frames that make so many at the stream's frame sizes)
  size_t headerBytes = 0;  // kFrame: the header's bytes; its raw data blocks follow
  bool restart = false;    // kFrame: the first frame of a new run of headers of the same format
  std::string problem;     // kDamaged, kLost, kChange: what is wrong; kFrame: empty, or a note;
                           // kTag: what it is ("an ID3v1 tag")
};

// The refusal of a configuration change at `where` (such as "frame 12") of the file at `path`;
// `change` says what changes.
std::string ChangeRefusal(const std::string& path, const std::string& where, const std::string& change);
// The refusal of the configuration change (a kChange span) at frame `frame` of the file at `path`.
std::string ChangeRefusal(const std::string& path, long frame, const AdtsSpan& change);

// The stream's configuration.
struct AdtsStream {
  uint64_t tagBytes = 0;   // an ID3v2 tag at the start of the file: its bytes, skipped (0: none)
  uint64_t reference = 0;  // the header the configuration comes from (a decoder starts there)
  int profile = 0;         // ADTS numbering (1: LC)
  int samplingFrequencyIndex = 0;
  int sampleRate = 0;      // Hz
  int channelConfiguration = 0;
  int channels = 0;        // of the configuration (7 stands for 8), or of its program config element
  int blocks = 1;          // raw data blocks per frame
  // The AudioSpecificConfig of the header's fields (object type = profile + 1), with the program
  // config element behind it for channel configuration 0; for headers whose channel configuration
  // lists other elements than the frames carry, one of channel configuration 0 whose program
  // config element lists the frames' elements (CheckFrameElements).
  std::vector<uint8_t> config;
  // "" or the warning that the frames carry other channel elements than the headers' channel
  // configuration lists, and are decoded by their own (CheckFrameElements).
  std::string elements;
};

// A run of agreeing headers of another configuration shorter than this is damage.
constexpr int kChangeFrames = 8;

class AdtsSplitter {
 public:
  AdtsSplitter();
  ~AdtsSplitter();
  AdtsSplitter(const AdtsSplitter&) = delete;
  AdtsSplitter& operator=(const AdtsSplitter&) = delete;

  // Opens the stream at path and finds its configuration. False with a reason in error: an
  // unreadable file, no ADTS header, headers of a sampling rate the AAC decoder has no tables for
  // (named), channel configuration 0 without a program config element, with one cut short (named)
  // or with one that lists other channels than the frames carry (both named).
  bool Open(const std::string& path, std::string& error);
  const AdtsStream& stream() const { return stream_; }
  // The next span in stream order, with its bytes at *bytes (span.bytes of them, then at least
  // kAdtsPadding readable ones; null for kLost, kTag and a kDamaged span of more than one frame),
  // valid until the next call. False at the end.
  bool Next(AdtsSpan& span, const uint8_t** bytes);
  // The file window (for a decoder that reads the reference header).
  FileWindow& window() { return window_; }
  bool failed() const { return window_.failed(); }
  const std::string& error() const { return window_.error(); }
  // After the end: "" or, for a file that shrank while it was read, the warning that names the
  // last frame handed out (FileWindow::ShortEnd).
  std::string shortEnd() const { return window_.ShortEnd(frames_ - 1, lastEnd_); }
  // After the end: "" or, for a file that grew while it was read, the warning (FileWindow::Grew).
  std::string grew() const { return window_.Grew(); }

 private:
  class HeaderSearch;
  struct Header {
    uint64_t offset = 0;
    size_t frameBytes = 0;
    size_t headerBytes = 0;
    size_t dataBytes = 0;  // bytes its raw data blocks parse to behind the header (0: they do not parse)
  };
  // Damaged bytes [from, to) being handed out: frames of known length, or one lost span.
  struct Region {
    bool active = false;
    bool chained = false;
    uint64_t from = 0, to = 0, at = 0;
    long frames = 0;  // not chained: the damaged frames it makes (0: a lost span)
  };

  void Step();
  // `between`: the region lies between two good frames.
  void StartRegion(uint64_t from, uint64_t to, bool between = false);
  // The damaged frames that `bytes` damaged bytes between two good frames make (0: too few for one).
  long FramesIn(uint64_t from, uint64_t bytes);
  bool RegionNext(AdtsSpan& span);
  void Change();
  void Push(AdtsSpan::Kind kind, uint64_t offset, uint64_t bytes, size_t headerBytes, std::string problem);
  // The first good header at or after `from` whose frame is the stream's (not one without data
  // that leads to a header of another rate or channel configuration); false when none is, or when
  // the search passes `before`.
  bool NextOfStream(uint64_t from, Header& h, uint64_t before = UINT64_MAX);
  // Whether the chained span at x (its header's length field, within the region) is no frame of
  // the stream (see the file comment).
  bool Foreign(uint64_t x);
  // A frame header at x of another sampling rate or channel configuration than the stream's.
  bool OtherFormat(uint64_t x);
  // Reads the program config element of the good frames from `first` on (the first few) into
  // stream_.config and stream_.channels; false when none of them opens with a whole one, with the
  // refusal in error (naming an element cut short).
  bool ReadProgramConfig(Header first, std::string& error);
  // The channel elements of the first good frames from `first` against stream_.config
  // (CheckFrameElements): the refusal of the first frame whose elements are read, unless one of
  // them carries what the configuration lists (the others are damage); "" otherwise. Frames placed
  // by their own elements set stream_.config and stream_.elements.
  std::string ElementMismatch(Header first);
  // Whether the frames of the run of k agreeing headers at x (its first kChangeFrames) decode as
  // their own headers state: at least half of them parse. Headers that leave the channels to a
  // program config element, or of a profile the decoder refuses, count as decoding.
  bool RunDecodes(uint64_t x, int k);
  // Nothing more to hand out (the file was cut short).
  void End();

  FileWindow window_;
  HeaderSearch* search_ = nullptr;
  AdtsStream stream_;
  std::vector<AdtsSpan> queue_;  // spans to hand out before the region (a frame, tags)
  size_t queued_ = 0;            // spans of queue_ handed out
  Region region_;
  std::vector<AdtsSpan> tail_;  // tags at the region's end, handed out after it (last first)
  long frames_ = 0;             // good and damaged frames handed out
  uint64_t lastEnd_ = 0;        // the byte behind the last of them
  // After the queue and the region: a run of another configuration at changeAt_, else the frame
  // at h_, else the end.
  Header h_;
  bool haveHeader_ = false;
  bool restartNext_ = false;  // the next good frame starts a new run of headers
  bool framed_ = false;       // a good frame has been handed out
  uint64_t goodBytes_ = 0;    // the good frames' bytes, and their number
  long goodFrames_ = 0;
  uint64_t smallest_ = 0;     // the smallest good frame's bytes
  uint64_t first_ = 0;        // the first good header
  uint64_t changeAt_ = 0;
  bool changePending_ = false;
};

// The note on the ID3v2 tag the stream skips ("bytes 0 to N: an ID3v2 tag; skipped"); "" without one.
std::string TagNote(const AdtsStream& stream);
// The same for a kTag span.
std::string TagNote(const AdtsSpan& tag);

// Why the AAC decoder takes no stream of a sampling-frequency index above 11: "its sampling rate
// is 7350 Hz (sampling-frequency index 12), which the AAC decoder does not decode".
std::string RateIndexRefusal(int index);

// The channel elements a stream's AudioSpecificConfig lists against those one of its frames
// carries, read from the frame by the codec's element parser (the AAC decoder decodes a frame of
// as many channels as the configuration lists in the order its elements come, whatever they are).
struct ElementCheck {
  bool read = false;    // the parser read the frame's elements
  std::string refusal;  // the frame is not decoded: what the configuration lists and the frame carries
  std::string warning;  // the frame is decoded by its own elements: what the configuration lists and
                        // the frame carries, and the layout they are placed in
  std::vector<uint8_t> config;  // with the warning: the AudioSpecificConfig of channel configuration 0
                                // whose program config element lists the frame's elements
};

// Checks the raw data block of `size` bytes at `block` against the AudioSpecificConfig `config`
// (of AAC-LC; `stated` says what states it: "its frame headers state", "its AudioSpecificConfig
// states"). Nothing to say when the block's elements are what the configuration lists, nor when
// the parser cannot read the block to its end (damage, a program config element, coupling: `read`
// is false), where the decoder finds what it finds. Channel configuration 0: a program config
// element that lists another channel count is refused. Configurations 1 to 7 list their elements
// (1: SCE; 2: CPE; 3: SCE CPE; 4: SCE CPE SCE; 5: SCE CPE CPE; 6: SCE CPE CPE LFE; 7: SCE CPE CPE
// CPE LFE); a frame of the configuration's channel count whose elements are those of a layout that
// only a program config element describes (two channel pairs: quad, FL FR BL BR; a channel pair
// and an LFE: 2.1, FL FR LFE), as GStreamer writes ADTS headers of the channel count over such
// frames, is placed as that layout, which an MP4 file of the same frames states; any other
// elements (another channel count, elements of no such layout) are refused. Reads within
// [block, block + size); allocates (the parser's element list), so it checks a stream's first
// frames, not every frame.
ElementCheck CheckFrameElements(const std::vector<uint8_t>& config, const uint8_t* block, size_t size,
                                const std::string& stated);

// The AAC frames of a container that gives them with their ADTS headers and no decoder
// configuration: MPEG-TS, whose PES packets libavformat gives unparsed (frames one after another,
// several to a packet, where no bytes are lost). Open reads the configuration from the first
// packets as AdtsSplitter::Open reads a stream's from its headers: the reference is the first header
// that the next one repeats in profile, sampling rate, channel configuration and raw data blocks (or
// that the packet's end follows; the first header when none is), the AudioSpecificConfig is built
// from its fields, with the program config element of the first frame that opens with one for
// channel configuration 0, and the channel elements the frames carry are held to it
// (CheckFrameElements). Split then splits each packet into its frames: a frame is a header of the
// stream whose length field leads to the next one or to the packet's end; after bytes that are none
// (what a lost TS packet left of frames, a header it cut), the split goes on at the next header that
// does so. A frame that runs past the packet's end (a muxer that does not align frames to packets,
// or a packet that lost its end) is completed with the first bytes of the next packet where they
// lead to a header of the stream, else it is cut.
//
//   vekdemo::AdtsFrames frames;
//   if (!frames.Open(first, error)) ...  // first: the stream's first few packets, in order
//   std::vector<vekdemo::AdtsFrames::Span> spans;
//   frames.Split(data, size, spans);     // each packet in order
//
// Memory: a frame's bytes (the one carried into the next packet), and the spans, whose vector keeps
// its room from packet to packet.
class AdtsFrames {
 public:
  struct Packet {
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  // Reads the configuration from the stream's first packets. False with a reason in error: no ADTS
  // header in them, headers of a sampling rate the AAC decoder has no tables for (named), channel
  // configuration 0 without a program config element, with one cut short (named) or with one that
  // lists other channels than the frames carry, frames that carry other channel elements than the
  // headers' channel configuration lists (both named).
  bool Open(const std::vector<Packet>& first, std::string& error);
  const AdtsStream& stream() const { return stream_; }

  struct Span {
    enum Kind {
      kFrame,   // a frame of the stream, its header included
      kCut,     // a frame whose header is whole but whose bytes end before its length field does
                // (its packet lost its end): silence of its length
      kLost,    // bytes that are no frame of the stream (what a loss left of frames): no frame
      kChange,  // the last of kChangeFrames frames in a row of one other format: the stream changes
                // to it (changeText says how); the split ends here
    };
    Kind kind = kFrame;
    const uint8_t* data = nullptr;  // valid until the next Split (kAdtsPadding readable bytes behind
                                    // a frame that was carried)
    size_t bytes = 0;
    size_t headerBytes = 0;  // kFrame: its header's bytes; its raw data block follows
    bool carried = false;    // kFrame, kCut: it starts in the packet before
  };
  // Splits the packet of `size` bytes at `data` (the next of the stream, kAdtsPadding readable
  // bytes behind it) into spans, in order (spans is cleared first).
  void Split(const uint8_t* data, size_t size, std::vector<Span>& spans);
  // After a Split: its last frame runs into the next packet (the next Split completes or cuts it).
  bool carrying() const { return carryBytes_ > 0; }
  // While carrying: the next packet, of `size` bytes at `data`, completes the frame (its first bytes
  // lead to a header of the stream or to its end); else the frame is cut.
  bool Completes(const uint8_t* data, size_t size) const;
  // After a kChange: "the stream's configuration changes from AAC-LC, 2 channels at 48000 Hz to ...".
  const std::string& changeText() const { return change_; }

 private:
  // The length field of a frame of the stream that opens [h, h + left) (its header whole there),
  // and its header's bytes; 0 when none does.
  size_t OfStream(const uint8_t* h, size_t left, size_t* headerBytes) const;
  // A frame of the stream opens [h, h + left) whose length field leads to the next one, to the end,
  // or past it (a frame carried into the next packet).
  bool FrameStarts(const uint8_t* h, size_t left) const;
  // [h, h + left) opens with a frame of another format whose length field leads to a header of that
  // format or to the end: one more of a run of them, kChangeFrames of which are a change.
  bool OtherFormat(const uint8_t* h, size_t left);

  AdtsStream stream_;
  uint8_t reference_[7] = {};
  uint8_t other_[7] = {};       // the first header of the run of another format
  int others_ = 0;              // frames in that run
  std::vector<uint8_t> carry_;  // the frame carried into the next packet: its bytes so far
  size_t carryBytes_ = 0, carryLength_ = 0, carryHeader_ = 0;
  std::string change_;
};

// Whether the file is MPEG-TS: its first 64 KiB hold a byte from which eight sync bytes (0x47)
// follow each other at the period of TS packets, 188 bytes (192 in M2TS, 204 with Reed-Solomon
// bytes; in a file too short for eight, at least three, to its end), so that a file cut mid-packet,
// or one that lost packets, is known too; an ISO media file (an MP4, known by its first box) is none.
bool LooksLikeTs(FileWindow& file);

// Whether the file is to be read as ADTS: it is not MPEG-TS (LooksLikeTs), and behind an ID3v2 tag
// at its start, if any, it begins with a syncword, or it is not an ISO media file (an MP4, known by
// its first box) and holds a run of agreeing headers somewhere (leading garbage of any length, a
// stream joined mid-frame). The search reads the file through the window, so memory stays bounded.
bool LooksLikeAdts(FileWindow& file);

// Frame indices as a short list of ranges, such as "3, 20-22" (ascending input).
std::string FrameRanges(const std::vector<long>& frames);

}  // namespace vekdemo
