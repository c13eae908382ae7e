#include "mp4_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "adts_stream.h"
#include "libav.h"
#include "mp4_writer.h"

namespace vekdemo {
namespace {

constexpr size_t kMaxFileBytes = size_t(1) << 30;
constexpr int kFrameLength = 1024;  // samples per channel of an AAC-LC frame

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (bytes.size() + n > kMaxFileBytes) {
      std::fclose(f);
      error = "'" + path + "' is larger than 1 GB";
      return false;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) error = "cannot read '" + path + "'";
  return !failed;
}

// Splits an ADTS stream into its raw data blocks (bytes gets the padding the split needs).
bool SplitAdts(const std::string& path, std::vector<uint8_t>& bytes, CodedAudio& out, std::string& error) {
  const size_t size = bytes.size();
  bytes.resize(size + kAdtsPadding, 0);
  AdtsStream stream;
  if (!SplitAdtsStream(bytes.data(), size, stream, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  if (stream.blocks != 1) {
    error = "'" + path + "': its frames hold " + std::to_string(stream.blocks) +
            " raw data blocks each; one per frame is supported";
    return false;
  }
  out.config = AdtsAudioSpecificConfig(stream.profile, stream.samplingFrequencyIndex, stream.channelConfiguration);
  out.sampleRate = stream.sampleRate;
  out.channels = stream.channels;
  for (const AdtsSpan& s : stream.spans) {
    const std::string at = "byte " + std::to_string(s.offset) + ": ";
    switch (s.kind) {
      case AdtsSpan::kFrame:
        if (!s.problem.empty()) out.damage.push_back({StreamDamage::kNote, out.frames.size(), at + s.problem});
        out.frames.emplace_back(bytes.data() + s.offset + s.headerBytes, bytes.data() + s.offset + s.bytes);
        break;
      case AdtsSpan::kDamaged:
        out.damage.push_back({StreamDamage::kSilent, out.frames.size(), at + s.problem});
        out.frames.emplace_back();
        break;
      case AdtsSpan::kLost:
        out.damage.push_back({StreamDamage::kLost, out.frames.size(),
                              "bytes " + std::to_string(s.offset) + " to " + std::to_string(s.offset + s.bytes - 1) +
                                  ": " + s.problem});
        break;
    }
  }
  out.adts = true;
  return true;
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

// ISO base media boxes over a byte range: each box's type and payload, bounds-checked.
class BoxWalker {
 public:
  BoxWalker(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  // The next box: false at the end or at a box whose size runs past the range.
  bool next(uint32_t* type, const uint8_t** payload, size_t* bytes) {
    if (n_ - at_ < 8) return false;
    uint64_t size = Be(p_ + at_, 4);
    size_t header = 8;
    if (size == 1) {
      if (n_ - at_ < 16) return false;
      size = Be(p_ + at_ + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = n_ - at_;
    }
    if (size < header || size > n_ - at_) return false;
    *type = uint32_t(Be(p_ + at_ + 4, 4));
    *payload = p_ + at_ + header;
    *bytes = size_t(size) - header;
    at_ += size_t(size);
    return true;
  }
  // The first box of `type` from here on.
  bool find(uint32_t type, const uint8_t** payload, size_t* bytes) {
    uint32_t t = 0;
    while (next(&t, payload, bytes))
      if (t == type) return true;
    return false;
  }
  static uint64_t Be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

constexpr uint32_t Fourcc(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// A box's version byte and the timescale of an mvhd or mdhd payload; 0 when malformed.
uint64_t Timescale(const uint8_t* p, size_t n) {
  if (n < 4) return 0;
  const size_t at = p[0] == 1 ? 20 : 12;
  return n >= at + 4 ? BoxWalker::Be(p + at, 4) : 0;
}

// The edit list of the trackIndex-th track of the file (in file order, as libavformat numbers its
// streams) as skip and keep in samples at sampleRate. Leaves them as they are when the file has no
// edit list or a malformed one; leading empty edits (a presentation that starts late) are passed
// over, later edits ignored.
void ReadEditList(const std::vector<uint8_t>& file, int trackIndex, int sampleRate, CodedAudio& out) {
  const uint8_t* moov = nullptr;
  size_t moovBytes = 0;
  if (!BoxWalker(file.data(), file.size()).find(Fourcc("moov"), &moov, &moovBytes)) return;
  const uint8_t* box = nullptr;
  size_t bytes = 0;
  if (!BoxWalker(moov, moovBytes).find(Fourcc("mvhd"), &box, &bytes)) return;
  const uint64_t movieScale = Timescale(box, bytes);
  BoxWalker tracks(moov, moovBytes);
  const uint8_t* trak = nullptr;
  size_t trakBytes = 0;
  for (int t = 0; t <= trackIndex; ++t)
    if (!tracks.find(Fourcc("trak"), &trak, &trakBytes)) return;
  const uint8_t* mdia = nullptr;
  size_t mdiaBytes = 0;
  if (!BoxWalker(trak, trakBytes).find(Fourcc("mdia"), &mdia, &mdiaBytes)) return;
  if (!BoxWalker(mdia, mdiaBytes).find(Fourcc("mdhd"), &box, &bytes)) return;
  const uint64_t mediaScale = Timescale(box, bytes);
  const uint8_t* edts = nullptr;
  size_t edtsBytes = 0;
  if (!BoxWalker(trak, trakBytes).find(Fourcc("edts"), &edts, &edtsBytes)) return;
  const uint8_t* elst = nullptr;
  size_t elstBytes = 0;
  if (!BoxWalker(edts, edtsBytes).find(Fourcc("elst"), &elst, &elstBytes)) return;
  if (movieScale == 0 || mediaScale == 0 || sampleRate <= 0 || elstBytes < 8) return;
  const bool wide = elst[0] == 1;
  const size_t entryBytes = wide ? 20 : 12;
  const uint64_t entries = BoxWalker::Be(elst + 4, 4);
  for (uint64_t e = 0; e < entries && 8 + (e + 1) * entryBytes <= elstBytes; ++e) {
    const uint8_t* entry = elst + 8 + e * entryBytes;
    const uint64_t duration = BoxWalker::Be(entry, wide ? 8 : 4);
    const int64_t mediaTime = wide ? int64_t(BoxWalker::Be(entry + 8, 8)) : int32_t(BoxWalker::Be(entry + 4, 4));
    if (mediaTime < 0) continue;  // an empty edit
    // Durations of more than a day of audio are taken as "to the end".
    constexpr uint64_t kDaySeconds = 86400;
    if (uint64_t(mediaTime) / mediaScale > kDaySeconds) return;
    out.skipSamples = std::llround(double(mediaTime) * sampleRate / double(mediaScale));
    if (duration > 0 && duration / movieScale <= kDaySeconds)
      out.keepSamples = std::llround(double(duration) * sampleRate / double(movieScale));
    return;
  }
}

struct InputCloser {
  const LibAv* av;
  void operator()(AVFormatContext* c) const { av->avformat_close_input(&c); }
};

bool ReadMp4(const std::string& path, const std::vector<uint8_t>& file, CodedAudio& out, std::string& error) {
  const LibAv* const av = LoadLibAv(error);
  if (!av) return false;
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* raw = nullptr;
  // Every packet as the sample tables hold it: the edit list is applied by the decoders.
  AVDictionary* demuxerOptions = nullptr;
  av_dict_set(&demuxerOptions, "ignore_editlist", "1", 0);
  int rc = av->avformat_open_input(&raw, path.c_str(), nullptr, &demuxerOptions);
  av_dict_free(&demuxerOptions);
  if (rc < 0) {
    error = "'" + path + "' is neither an MP4 nor an ADTS file (" + AvError(rc) + ")";
    return false;
  }
  std::unique_ptr<AVFormatContext, InputCloser> context(raw, InputCloser{av});
  rc = av->avformat_find_stream_info(context.get(), nullptr);
  if (rc < 0) {
    error = "'" + path + "': cannot read its streams (" + AvError(rc) + ")";
    return false;
  }
  int index = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* par = context->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id == AV_CODEC_ID_AAC) {
      index = int(i);
      break;
    }
  }
  if (index < 0) {
    error = "'" + path + "' has no AAC audio stream";
    return false;
  }
  const AVCodecParameters* par = context->streams[index]->codecpar;
  if (!par->extradata || par->extradata_size <= 0) {
    error = "'" + path + "': its AAC stream has no decoder configuration";
    return false;
  }
  out.config.assign(par->extradata, par->extradata + par->extradata_size);
  if (const AVDictionaryEntry* tag = av_dict_get(context->metadata, kEncoderTag, nullptr, 0)) out.encoder = tag->value;
  out.channelLayout = ChannelLayoutTag(context->metadata);
  out.sampleRate = par->sample_rate;
  out.channels = par->ch_layout.nb_channels;
  ReadEditList(file, index, par->sample_rate, out);
  const AVStream* stream = context->streams[index];
  // Every frame but the last lasts one frame length by the time table (0: not stated).
  const int64_t frameDuration =
      par->sample_rate > 0 ? av_rescale_q(kFrameLength, AVRational{1, par->sample_rate}, stream->time_base) : 0;
  int64_t lastDuration = frameDuration;
  AVPacket* packet = av->av_packet_alloc();
  if (!packet) {
    error = "out of memory";
    return false;
  }
  while ((rc = av->av_read_frame(context.get(), packet)) >= 0) {
    if (packet->stream_index == index) {
      if (frameDuration > 0 && !out.frames.empty() && lastDuration != 0 && lastDuration != frameDuration) break;
      lastDuration = packet->duration;
      out.frames.emplace_back(packet->data, packet->data + packet->size);
    }
    av->av_packet_unref(packet);
  }
  av->av_packet_free(&packet);
  if (rc >= 0) {
    error = "'" + path + "': its sample tables are damaged: frame " + std::to_string(out.frames.size() - 1) +
            " lasts " + std::to_string(lastDuration) + " time units, not the frame length of " +
            std::to_string(frameDuration);
    return false;
  }
  if (rc != AVERROR_EOF) {
    error = "'" + path + "': reading failed after " + std::to_string(out.frames.size()) + " frames (" + AvError(rc) + ")";
    return false;
  }
  if (out.frames.empty()) {
    error = "'" + path + "': its AAC stream holds no frames";
    return false;
  }
  // The time table's frame count against the frames the size table gave.
  if (stream->nb_frames > 0 && stream->nb_frames != int64_t(out.frames.size())) {
    error = "'" + path + "': its sample tables are damaged: they announce " + std::to_string(stream->nb_frames) +
            " frames and hold " + std::to_string(out.frames.size());
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> AdtsAudioSpecificConfig(int profile, int samplingFrequencyIndex, int channelConfiguration) {
  const int objectType = (profile & 3) + 1;
  return {uint8_t((objectType << 3) | ((samplingFrequencyIndex & 0x0F) >> 1)),
          uint8_t(((samplingFrequencyIndex & 1) << 7) | ((channelConfiguration & 0x0F) << 3))};
}

bool ReadCodedAudio(const std::string& path, CodedAudio& out, std::string& error) {
  out = CodedAudio{};
  std::vector<uint8_t> bytes;
  if (!ReadAll(path, bytes, error)) return false;
  if (bytes.empty()) {
    error = "'" + path + "' is empty";
    return false;
  }
  if (LooksLikeAdts(bytes.data(), bytes.size())) return SplitAdts(path, bytes, out, error);
  return ReadMp4(path, bytes, out, error);
}

void PresentedSpan(const CodedAudio& audio, size_t frame, int frameLength, int* first, int* end) {
  const int64_t start = int64_t(frame) * frameLength;
  const auto within = [&](int64_t at) { return int(std::min<int64_t>(std::max<int64_t>(at - start, 0), frameLength)); };
  *first = within(audio.skipSamples);
  *end = audio.keepSamples < 0 ? frameLength : std::max(*first, within(audio.skipSamples + audio.keepSamples));
}

}  // namespace vekdemo
