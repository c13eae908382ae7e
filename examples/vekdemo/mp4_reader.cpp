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

}  // namespace

// An MP4 file through libavformat, packets read as Next asks for them.
struct CodedReader::Mp4 {
  const LibAv* av = nullptr;
  Input input{nullptr, InputCloser{nullptr}};
  AVPacket* packet = nullptr;
  bool holding = false;  // packet holds the first frame, read by Open
  int index = -1;
  int64_t frameDuration = 0;  // of every frame but the last, in time base units (0: not stated)
  int64_t lastDuration = 0;
  int64_t frames = 0;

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
      error = "'" + path + "' is neither an MP4 nor an ADTS file (" + AvError(rc) + ")";
      return false;
    }
    input = Input(raw, InputCloser{av});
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
    lastDuration = frameDuration;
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
  std::string ReadEditList(const AVStream* stream, CodedInfo& info) {
    const int rate = stream->codecpar->sample_rate;
    if (frameDuration <= 0)
      return "the track's timescale of " + std::to_string(stream->time_base.den) + " per second cannot time its " +
             std::to_string(kFrameLength) + "-sample frames";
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
};

// An ADTS stream through the splitter.
struct CodedReader::Adts {
  AdtsSplitter split;
  long frames = 0;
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
    info_.config = AdtsAudioSpecificConfig(s.profile, s.samplingFrequencyIndex, s.channelConfiguration);
    info_.sampleRate = s.sampleRate;
    info_.channels = s.channels;
    info_.adts = true;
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
  const std::string refusal = rc == AVERROR_EOF ? std::string("it presents none of the coded frames")
                                                : m.ReadEditList(m.input->streams[m.index], info_);
  if (!refusal.empty())
    info_.warning = "its edit list cannot be applied (" + refusal + "): ignored, so the output starts with the encoder's delay";
  if (!info_.warning.empty()) info_.warning = "'" + path + "': " + info_.warning;
  // The frames: every packet as the sample tables hold it, from the first (libavformat would
  // trim the last packet's duration to the edit list's end, and drop the packets past it).
  if (!m.OpenInput(path, false, error)) return false;
  rc = m.Read();
  if (rc < 0) {
    error = "'" + path + "': " + (rc == AVERROR_EOF ? "its AAC stream holds no frames" : "reading failed (" + AvError(rc) + ")");
    return false;
  }
  m.holding = true;
  const AVStream* stream = m.input->streams[m.index];
  const AVCodecParameters* par = stream->codecpar;
  if (!par->extradata || par->extradata_size <= 0) {
    error = "'" + path + "': its AAC stream has no decoder configuration";
    return false;
  }
  info_.config.assign(par->extradata, par->extradata + par->extradata_size);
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
    }
    ++adts_->frames;
    return true;
  }

  Mp4& m = *mp4_;
  const int rc = m.holding ? 0 : m.Read();
  m.holding = false;
  const AVStream* stream = m.input->streams[m.index];
  if (rc >= 0) {
    // Every frame but the last lasts one frame length by the time table (0: not stated).
    if (m.frameDuration > 0 && m.frames > 0 && m.lastDuration != 0 && m.lastDuration != m.frameDuration) {
      error = "'" + path_ + "': its sample tables are damaged: frame " + std::to_string(m.frames - 1) + " lasts " +
              std::to_string(m.lastDuration) + " time units, not the frame length of " + std::to_string(m.frameDuration);
      return false;
    }
    m.lastDuration = m.packet->duration;
    ++m.frames;
    item.data = m.packet->data;
    item.size = size_t(m.packet->size);
    return true;
  }
  if (rc != AVERROR_EOF) {
    error = "'" + path_ + "': reading failed after " + std::to_string(m.frames) + " frames (" + AvError(rc) + ")";
    return false;
  }
  // The time table's frame count against the frames the size table gave.
  if (stream->nb_frames > 0 && stream->nb_frames != m.frames) {
    error = "'" + path_ + "': its sample tables are damaged: they announce " + std::to_string(stream->nb_frames) +
            " frames and hold " + std::to_string(m.frames);
    return false;
  }
  return false;
}

std::vector<uint8_t> AdtsAudioSpecificConfig(int profile, int samplingFrequencyIndex, int channelConfiguration) {
  const int objectType = (profile & 3) + 1;
  return {uint8_t((objectType << 3) | ((samplingFrequencyIndex & 0x0F) >> 1)),
          uint8_t(((samplingFrequencyIndex & 1) << 7) | ((channelConfiguration & 0x0F) << 3))};
}

void PresentedSpan(const CodedInfo& info, size_t frame, int frameLength, int* first, int* end) {
  const int64_t start = int64_t(frame) * frameLength;
  const auto within = [&](int64_t at) { return int(std::min<int64_t>(std::max<int64_t>(at - start, 0), frameLength)); };
  *first = within(info.skipSamples);
  *end = info.keepSamples < 0 ? frameLength : std::max(*first, within(info.skipSamples + info.keepSamples));
}

}  // namespace vekdemo
