#include "mp4_reader.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "adts_stream.h"
#include "command.h"
#include "libav.h"
#include "mp4_writer.h"

namespace vekdemo {
namespace {

constexpr int kFrameLength = 1024;  // samples per channel of an AAC-LC frame

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// The bytes of the ChannelLayout tag's hexadecimal text; empty when it is not whole hex bytes.
std::vector<uint8_t> ChannelLayoutTag(const AVDictionary* metadata) {
  std::vector<uint8_t> bytes;
  const AVDictionaryEntry* tag = av_dict_get(metadata, kChannelLayoutTag, nullptr, 0);
  if (!tag || !tag->value) return bytes;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const std::string text = tag->value;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(uint8_t(high << 4 | low));
  }
  if (text.size() % 2 != 0) bytes.clear();
  return bytes;
}

struct InputCloser {
  const LibAv* av;
  void operator()(AVFormatContext* c) const { av->avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// The skip at the start that libavformat gives the first packet (AV_PKT_DATA_SKIP_SAMPLES: 32-bit
// little-endian samples to skip, then samples to discard at the end); 0 without one.
int64_t SkipSamples(const LibAv& av, const AVPacket* packet) {
  size_t bytes = 0;
  const uint8_t* side = av.av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &bytes);
  if (!side || bytes < 4) return 0;
  return int64_t(uint32_t(side[0]) | uint32_t(side[1]) << 8 | uint32_t(side[2]) << 16 | uint32_t(side[3]) << 24);
}

// The boxes of an MP4 file, read for what libavformat's reading does not tell: an edit list it
// passed over, a timescale it replaced, a table too long for its box. Every read stays inside the
// box that holds it.
class Mp4Boxes {
 public:
  struct Span {
    uint64_t begin = 0, end = 0;  // a box's payload
    uint64_t size() const { return end - begin; }
  };

  bool Open(const std::string& path) {
    std::string error;
    return file_.Open(path, error);
  }

  // The payload of the box that `path` leads to from the top of the file: each step the index-th
  // box of its type among the boxes of the one before ({{"moov", 0}, {"trak", 1}} is the second
  // track). False when a step finds none, or a box before it does not fit in its parent.
  bool Find(std::initializer_list<std::pair<const char*, int>> path, Span& box) {
    Span within{0, file_.size()};
    for (const auto& step : path)
      if (!Child(within, step.first, step.second, within)) return false;
    box = within;
    return true;
  }
  bool Child(const Span& parent, const char* type, int index, Span& box) {
    for (uint64_t at = parent.begin; parent.end - at >= 8;) {
      uint64_t size = Be(at, 4), header = 8;
      char tag[4];
      std::memcpy(tag, file_.At(at + 4, 4), 4);
      if (size == 1) {
        if (parent.end - at < 16) return false;
        size = Be(at + 8, 8);
        header = 16;
      } else if (size == 0) {
        size = parent.end - at;  // to the end of its parent
      }
      if (size < header || size > parent.end - at) return false;
      if (std::memcmp(tag, type, 4) == 0 && index-- == 0) {
        box = Span{at + header, at + size};
        return true;
      }
      at += size;
    }
    return false;
  }
  // The big-endian field of `bytes` (1 to 8) at `offset` into the box; false when the box ends
  // before it.
  bool Field(const Span& box, uint64_t offset, int bytes, uint64_t& value) {
    if (offset > box.size() || box.size() - offset < uint64_t(bytes)) return false;
    value = Be(box.begin + offset, bytes);
    return true;
  }

 private:
  uint64_t Be(uint64_t at, int bytes) {
    const uint8_t* p = file_.At(at, size_t(bytes));
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
  }

  FileWindow file_;
};

// The timescale of a movie or media header box (mvhd, mdhd: version 1 has 64-bit times); -1 when
// the box is not there whole.
int64_t Timescale(Mp4Boxes& boxes, const Mp4Boxes::Span& header) {
  uint64_t version = 0, scale = 0;
  if (!boxes.Field(header, 0, 1, version) || !boxes.Field(header, version == 1 ? 20 : 12, 4, scale))
    return -1;
  return int64_t(scale);
}

// What the moov box states of track `track` (its trak boxes counted in order, as libavformat
// numbers its streams).
struct TrackBoxes {
  int64_t mediaTimescale = -1;  // mdhd; -1 when it cannot be read
  int64_t movieTimescale = -1;  // mvhd
  bool edit = false;            // its edit list holds an edit that is not empty, the first of them:
  int64_t editStart = 0;        // its media time, in the media timescale
  uint64_t editDuration = 0;    // its duration, in the movie timescale
};

TrackBoxes ReadTrackBoxes(const std::string& path, int track) {
  TrackBoxes t;
  Mp4Boxes boxes;
  Mp4Boxes::Span box;
  if (!boxes.Open(path)) return t;
  if (boxes.Find({{"moov", 0}, {"mvhd", 0}}, box)) t.movieTimescale = Timescale(boxes, box);
  if (boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}, {"mdhd", 0}}, box))
    t.mediaTimescale = Timescale(boxes, box);
  uint64_t version = 0, count = 0;
  if (!boxes.Find({{"moov", 0}, {"trak", track}, {"edts", 0}, {"elst", 0}}, box) ||
      !boxes.Field(box, 0, 1, version) || !boxes.Field(box, 4, 4, count))
    return t;
  // Entries: segment duration, media time (-1: an empty edit), rate (4 bytes).
  const int field = version == 1 ? 8 : 4;
  uint64_t duration = 0, time = 0;
  for (uint64_t i = 0, at = 8; i < count && boxes.Field(box, at, field, duration) &&
                               boxes.Field(box, at + uint64_t(field), field, time);
       ++i, at += 2 * uint64_t(field) + 4) {
    const int64_t media = field == 8 ? int64_t(time) : int64_t(int32_t(uint32_t(time)));
    if (media == -1) continue;
    t.edit = true;
    t.editStart = media;
    t.editDuration = duration;
    break;
  }
  return t;
}

// The first sample table of the file that announces more entries than its box has room for, in
// words; "" when none does. libavformat fails such a file as out of memory or invalid.
std::string OverlongTable(const std::string& path) {
  Mp4Boxes boxes;
  if (!boxes.Open(path)) return "";
  const struct {
    const char* type;
    uint64_t countAt;  // bytes into the payload
    uint64_t entryBytes;
  } tables[] = {{"stts", 4, 8}, {"ctts", 4, 8}, {"stsc", 4, 12}, {"stsz", 8, 4},
                {"stco", 4, 4}, {"co64", 4, 8}, {"stss", 4, 4}};
  Mp4Boxes::Span stbl, box;
  for (int track = 0; boxes.Find({{"moov", 0}, {"trak", track}}, box); ++track) {
    if (!boxes.Find({{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}}, stbl)) continue;
    for (const auto& table : tables) {
      uint64_t count = 0, sampleSize = 0;
      if (!boxes.Child(stbl, table.type, 0, box) || !boxes.Field(box, table.countAt, 4, count)) continue;
      // An stsz box of one size for every sample lists no sizes.
      if (std::strcmp(table.type, "stsz") == 0 && (!boxes.Field(box, 4, 4, sampleSize) || sampleSize != 0))
        continue;
      const uint64_t entries = table.countAt + 4,
                     room = box.size() > entries ? (box.size() - entries) / table.entryBytes : 0;
      if (count > room)
        return std::string("the ") + table.type + " table announces " + std::to_string(count) +
               " entries, more than the file holds (its box has room for " + std::to_string(room) + ")";
    }
  }
  return "";
}

}  // namespace

// An MP4 file through libavformat, packets read as Next asks for them.
struct CodedReader::Mp4 {
  const LibAv* av = nullptr;
  Input input{nullptr, InputCloser{nullptr}};
  AVPacket* packet = nullptr;
  bool holding = false;  // packet holds the first frame, read by Open
  int index = -1;
  int64_t frameDuration = 0;  // of every frame but the last, in time base units (0: not stated)
  int64_t lastDts = AV_NOPTS_VALUE;  // of the frame before
  int64_t frames = 0;
  std::string shortEnd;  // why the frames end before the sample tables do, or ""

  ~Mp4() {
    if (av) av->av_packet_free(&packet);
  }

  // Opens the file with the edit list applied by libavformat or ignored; false with the reason.
  bool OpenInput(const std::string& path, bool applyEditList, std::string& error) {
    input.reset();
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    if (!applyEditList) av_dict_set(&options, "ignore_editlist", "1", 0);
    int rc = av->avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
      const std::string overlong = OverlongTable(path);
      error = overlong.empty() ? "'" + path + "' is neither an MP4 nor an ADTS file (" + AvError(rc) + ")"
                               : "'" + path + "': its sample tables are damaged: " + overlong;
      return false;
    }
    input = Input(raw, InputCloser{av});
    // libavformat's raw ADTS reader takes bytes in which the splitter found no stream (noise, with
    // a sync word here and there): there is none to read, whatever it probes.
    if (raw->iformat && std::strcmp(raw->iformat->name, "aac") == 0) {
      error = "'" + path + "' is neither an MP4 nor an ADTS file (no run of ADTS frame headers in it)";
      return false;
    }
    rc = av->avformat_find_stream_info(raw, nullptr);
    if (rc < 0) {
      error = "'" + path + "': cannot read its streams (" + AvError(rc) + ")";
      return false;
    }
    index = -1;
    for (unsigned i = 0; i < raw->nb_streams && index < 0; ++i) {
      const AVCodecParameters* par = raw->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id == AV_CODEC_ID_AAC) index = int(i);
    }
    if (index < 0) {
      error = "'" + path + "' has no AAC audio stream";
      return false;
    }
    const AVCodecParameters* par = raw->streams[index]->codecpar;
    frameDuration = par->sample_rate > 0
                        ? av_rescale_q(kFrameLength, AVRational{1, par->sample_rate}, raw->streams[index]->time_base)
                        : 0;
    lastDts = AV_NOPTS_VALUE;
    frames = 0;
    holding = false;
    return true;
  }

  // Reads the next packet of the stream into `packet`; 0, AVERROR_EOF or another error.
  int Read() {
    av->av_packet_unref(packet);
    int rc;
    while ((rc = av->av_read_frame(input.get(), packet)) >= 0 && packet->stream_index != index)
      av->av_packet_unref(packet);
    return rc;
  }

  // Why libavformat's reading of the edit list cannot be applied, or "": the first packet, its skip
  // and the stream's duration against the frames the file holds; the presentation into info.
  std::string ReadEditList(const std::string& path, const AVStream* stream, CodedInfo& info) {
    const int rate = stream->codecpar->sample_rate;
    if (frameDuration <= 0) {
      // libavformat reads a timescale of 0 as 1: the file's own is named.
      const int64_t scale = ReadTrackBoxes(path, index).mediaTimescale;
      return "the track's timescale of " +
             std::to_string(scale >= 0 ? scale : int64_t(stream->time_base.den)) +
             " per second cannot time its " + std::to_string(kFrameLength) + "-sample frames";
    }
    const AVRational samples{1, rate};
    // The presentation starts -pts into the first packet (a later start, an empty edit, is passed
    // over); libavformat gives that packet the same skip.
    const int64_t start = packet->pts == AV_NOPTS_VALUE ? 0 : -av_rescale_q(packet->pts, stream->time_base, samples);
    const int64_t skip = SkipSamples(*av, packet), coded = stream->nb_frames * kFrameLength;
    if (std::llabs(std::max<int64_t>(start, 0) - skip) > 1 || (coded > 0 && skip >= coded))
      return "its start lies outside the " + std::to_string(coded) + " samples of the coded frames";
    int64_t keep = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
      keep = av_rescale_q(stream->duration, stream->time_base, samples);
    if (keep == 0) return "it presents nothing";
    // A duration past the coded frames (by more than the rounding of a coarse movie timescale)
    // runs to their end.
    if (coded > 0 && keep > coded - skip + kFrameLength) {
      info.warning = "its edit list lasts " + std::to_string(keep) + " samples, past the " +
                     std::to_string(coded - skip) + " that its coded frames hold: decoded to their end";
      keep = -1;
    }
    info.skipSamples = skip;
    info.keepSamples = keep;
    return "";
  }

  // libavformat passes over an edit list that does not fit the sample tables without a word, and
  // reads the file as if it had none: when the file's own edit list states a presentation (a
  // start, or an end before the coded frames') and the stream, now read without the edit list,
  // is what it was with it (no skip; appliedDuration), what the output holds for want of it; else "".
  std::string DroppedEditList(const std::string& path, int64_t appliedDuration) const {
    const AVStream* stream = input->streams[index];
    if (appliedDuration != stream->duration || stream->duration == AV_NOPTS_VALUE) return "";
    const TrackBoxes t = ReadTrackBoxes(path, index);
    if (!t.edit) return "";
    if (t.editStart > 0) return "so the output starts with the encoder's delay";
    const long double seconds = (long double)stream->duration * stream->time_base.num / stream->time_base.den;
    // Shorter by more than the rounding of the movie's timescale.
    if (t.movieTimescale > 0 && t.editDuration > 0 &&
        (long double)(t.editDuration + 1) / t.movieTimescale <= seconds)
      return "so the output lasts every coded frame";
    return "";
  }
};

// An ADTS stream through the splitter.
struct CodedReader::Adts {
  AdtsSplitter split;
  long frames = 0;
  std::string shortEnd;  // after the end: the file shrank while it was read, or ""
};

CodedReader::CodedReader() = default;
CodedReader::~CodedReader() = default;

bool CodedReader::Open(const std::string& path, std::string& error) {
  path_ = path;
  info_ = CodedInfo{};
  mp4_.reset();
  adts_.reset();
  {
    FileWindow probe;
    if (!probe.Open(path, error)) return false;
    if (probe.size() == 0) {
      error = "'" + path + "' is empty";
      return false;
    }
    if (LooksLikeAdts(probe)) {
      adts_ = std::make_unique<Adts>();
    }
  }
  if (adts_) {
    if (!adts_->split.Open(path, error)) {
      error = "'" + path + "': " + error;
      return false;
    }
    const AdtsStream& s = adts_->split.stream();
    if (s.blocks != 1) {
      error = "'" + path + "': its frames hold " + std::to_string(s.blocks) +
              " raw data blocks each; one per frame is supported";
      return false;
    }
    const std::string refused = AudioConfigRefusal(s.config);
    if (!refused.empty()) {
      error = "'" + path + "': " + refused;
      return false;
    }
    info_.config = s.config;
    info_.sampleRate = s.sampleRate;
    info_.channels = s.channels;
    info_.adts = true;
    info_.note = TagNote(s);
    return true;
  }

  mp4_ = std::make_unique<Mp4>();
  Mp4& m = *mp4_;
  m.av = LoadLibAv(error);
  if (!m.av) return false;
  av_log_set_level(AV_LOG_QUIET);
  m.packet = m.av->av_packet_alloc();
  if (!m.packet) {
    error = "out of memory";
    return false;
  }
  // The edit list as libavformat reads it: the first packet as it places it, and the duration.
  if (!m.OpenInput(path, true, error)) return false;
  int rc = m.Read();
  if (rc < 0 && rc != AVERROR_EOF) {
    error = "'" + path + "': reading failed (" + AvError(rc) + ")";
    return false;
  }
  std::string refusal = rc == AVERROR_EOF ? std::string("it presents none of the coded frames")
                                          : m.ReadEditList(path, m.input->streams[m.index], info_);
  std::string consequence = "so the output starts with the encoder's delay";
  const int64_t appliedDuration = m.input->streams[m.index]->duration;
  // The frames: every packet as the sample tables hold it, from the first (libavformat would
  // trim the last packet's duration to the edit list's end, and drop the packets past it).
  if (!m.OpenInput(path, false, error)) return false;
  rc = m.Read();
  if (rc < 0) {
    error = "'" + path + "': " + (rc == AVERROR_EOF ? "its AAC stream holds no frames" : "reading failed (" + AvError(rc) + ")");
    return false;
  }
  m.holding = true;
  if (refusal.empty() && info_.skipSamples == 0) {
    consequence = m.DroppedEditList(path, appliedDuration);
    if (!consequence.empty()) {
      refusal = "libavformat drops it when reading the file";
      info_.keepSamples = -1;
    }
  }
  if (!refusal.empty())
    info_.warning = "its edit list cannot be applied (" + refusal + "): ignored, " + consequence;
  if (!info_.warning.empty()) info_.warning = "'" + path + "': " + info_.warning;
  const AVStream* stream = m.input->streams[m.index];
  const AVCodecParameters* par = stream->codecpar;
  if (!par->extradata || par->extradata_size <= 0) {
    error = "'" + path + "': its AAC stream has no decoder configuration";
    return false;
  }
  info_.config.assign(par->extradata, par->extradata + par->extradata_size);
  const std::string refused = AudioConfigRefusal(info_.config);
  if (!refused.empty()) {
    error = "'" + path + "': " + refused;
    return false;
  }
  if (const AVDictionaryEntry* tag = av_dict_get(m.input->metadata, kEncoderTag, nullptr, 0))
    info_.encoder = tag->value;
  info_.channelLayout = ChannelLayoutTag(m.input->metadata);
  info_.sampleRate = par->sample_rate;
  info_.channels = par->ch_layout.nb_channels;
  // The progress line's total: the presentation, else every coded frame.
  SetProgressTotal(
      info_.keepSamples >= 0 ? info_.keepSamples : stream->nb_frames * kFrameLength - info_.skipSamples,
      info_.sampleRate);
  return true;
}

bool CodedReader::Next(CodedItem& item, std::string& error) {
  item = CodedItem{};
  error.clear();
  if (adts_) {
    AdtsSpan span;
    const uint8_t* bytes = nullptr;
    if (!adts_->split.Next(span, &bytes)) {
      if (adts_->split.failed()) error = adts_->split.error();
      adts_->shortEnd = adts_->split.shortEnd();
      return false;
    }
    const auto at = [&span] { return "byte " + std::to_string(span.offset) + ": " + span.problem; };
    switch (span.kind) {
      case AdtsSpan::kFrame:
        item.data = bytes + span.headerBytes;
        item.size = size_t(span.bytes) - span.headerBytes;
        if (!span.problem.empty()) item.note = at();
        break;
      case AdtsSpan::kDamaged:
        item.kind = CodedItem::kSilent;
        item.note = at();
        break;
      case AdtsSpan::kLost:
        item.kind = CodedItem::kLost;
        item.note = "bytes " + std::to_string(span.offset) + " to " + std::to_string(span.offset + span.bytes - 1) +
                    ": " + span.problem;
        return true;
      case AdtsSpan::kChange:
        error = ChangeRefusal(path_, adts_->frames, span);
        return false;
      case AdtsSpan::kTag:
        item.kind = CodedItem::kNote;
        item.note = TagNote(span);
        return true;
    }
    ++adts_->frames;
    return true;
  }

  Mp4& m = *mp4_;
  const int rc = m.holding ? 0 : m.Read();
  m.holding = false;
  const AVStream* stream = m.input->streams[m.index];
  // A fragmented file (no frame count in its header) has no sample tables: its fragments time and
  // place its frames.
  const char* const damaged = stream->nb_frames > 0 ? "its sample tables are damaged" : "its fragments are damaged";
  if (rc >= 0) {
    // Every frame but the last lasts one frame length by the time table: from its start to the
    // next frame's (the packet's own duration is libavformat's guess where the table says 0).
    const int64_t dts = m.packet->dts;
    if (m.frameDuration > 0 && m.lastDts != AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE &&
        dts - m.lastDts != m.frameDuration) {
      error = "'" + path_ + "': " + damaged + ": frame " + std::to_string(m.frames - 1) + " lasts " +
              std::to_string(dts - m.lastDts) + " time units, not the frame length of " +
              std::to_string(m.frameDuration);
      return false;
    }
    m.lastDts = dts;
    ++m.frames;
    if (m.packet->flags & AV_PKT_FLAG_CORRUPT) {
      // Cut short by the end of the file, or otherwise damaged: nothing of it is trusted.
      item.kind = CodedItem::kSilent;
      item.note = "byte " + std::to_string(m.packet->pos) + ": libavformat reads it corrupt or incomplete";
      return true;
    }
    item.data = m.packet->data;
    item.size = size_t(m.packet->size);
    return true;
  }
  if (rc != AVERROR_EOF) {
    error = "'" + path_ + "': reading failed after " + std::to_string(m.frames) + " frames (" + AvError(rc) + ")";
    return false;
  }
  // The time table's frame count against the frames the size table gave. A file that ends before
  // the frames its tables place in it (cut short: every frame not read lies at or past its end)
  // is read up to its end. Where reading stops with more of the file behind, a fragmented file's
  // fragments are damaged (a sample size past the end), and so are a plain file's sample tables.
  const int64_t indexed = m.av->avformat_index_get_entries_count(stream);  // the tables' frames
  bool cut = m.frames < indexed;
  if (cut) {
    const int64_t size = m.av->avio_size(m.input->pb);
    for (int64_t i = m.frames; i < indexed && cut; ++i) {
      const AVIndexEntry* entry = m.av->avformat_index_get_entry(m.input->streams[m.index], int(i));
      cut = entry && size >= 0 && entry->pos >= size;
    }
  }
  const std::string last = std::to_string(m.frames - 1), of = " of the " + std::to_string(indexed);
  if (stream->nb_frames > 0 && stream->nb_frames != (cut ? indexed : m.frames)) {
    error = "'" + path_ + "': " + damaged + ": they announce " + std::to_string(stream->nb_frames) +
            " frames and hold " + std::to_string(m.frames);
    return false;
  }
  if (cut)
    m.shortEnd = "'" + path_ + "': the file ends after frame " + last + of + " its tables announce";
  else if (m.frames < indexed)
    m.shortEnd = "'" + path_ + "': " + damaged + ": reading stops after frame " + last + of + " they announce";
  return false;
}

const std::string& CodedReader::shortEnd() const {
  static const std::string none;
  return mp4_ ? mp4_->shortEnd : adts_ ? adts_->shortEnd : none;
}

std::string AudioConfigRefusal(const std::vector<uint8_t>& config) {
  size_t at = 0;
  const auto bits = [&config, &at](int n) {
    int v = 0;
    for (int k = 0; k < n; ++k, ++at)
      v = v << 1 | (at / 8 < config.size() ? (config[at / 8] >> (7 - at % 8)) & 1 : 0);
    return v;
  };
  constexpr int kLc = 2, kSbr = 5, kExplicitRate = 15;
  int objectType = bits(5), rateIndex = bits(4);
  if (rateIndex == kExplicitRate) bits(24);
  if (objectType == kSbr) {  // explicit SBR signalling around the core's object type
    bits(4);                 // channel configuration
    if (bits(4) == kExplicitRate) bits(24);
    objectType = bits(5);
  }
  if (objectType != kLc) {
    static const char* const kNames[] = {"", "AAC Main", "AAC-LC", "AAC SSR", "AAC LTP"};
    return std::string("not an AAC-LC stream (") +
           (objectType < 5 && objectType > 0 ? kNames[objectType]
                                             : "audio object type " + std::to_string(objectType)) +
           ")";
  }
  return rateIndex > 11 && rateIndex < kExplicitRate ? RateIndexRefusal(rateIndex) : "";
}

void PresentedSpan(const CodedInfo& info, size_t frame, int frameLength, int* first, int* end) {
  const int64_t start = int64_t(frame) * frameLength;
  const auto within = [&](int64_t at) { return int(std::min<int64_t>(std::max<int64_t>(at - start, 0), frameLength)); };
  *first = within(info.skipSamples);
  *end = info.keepSamples < 0 ? frameLength : std::max(*first, within(info.skipSamples + info.keepSamples));
}

}  // namespace vekdemo
