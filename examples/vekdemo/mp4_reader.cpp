#include "mp4_reader.h"

#include <cerrno>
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

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

bool ReadMp4(const std::string& path, CodedAudio& out, std::string& error) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    error = "'" + path + "' is neither an MP4 nor an ADTS file (" + AvError(rc) + ")";
    return false;
  }
  std::unique_ptr<AVFormatContext, InputCloser> context(raw);
  rc = avformat_find_stream_info(context.get(), nullptr);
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
  out.sampleRate = par->sample_rate;
  out.channels = par->ch_layout.nb_channels;
  const AVStream* stream = context->streams[index];
  // Every frame but the last lasts one frame length by the time table (0: not stated).
  const int64_t frameDuration =
      par->sample_rate > 0 ? av_rescale_q(kFrameLength, AVRational{1, par->sample_rate}, stream->time_base) : 0;
  int64_t lastDuration = frameDuration;
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    error = "out of memory";
    return false;
  }
  while ((rc = av_read_frame(context.get(), packet)) >= 0) {
    if (packet->stream_index == index) {
      if (frameDuration > 0 && !out.frames.empty() && lastDuration != 0 && lastDuration != frameDuration) break;
      lastDuration = packet->duration;
      out.frames.emplace_back(packet->data, packet->data + packet->size);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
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
  bytes.clear();
  bytes.shrink_to_fit();
  return ReadMp4(path, out, error);
}

}  // namespace vekdemo
