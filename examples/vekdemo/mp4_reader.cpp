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

#include "mp4_writer.h"

namespace vekdemo {
namespace {

constexpr size_t kMaxFileBytes = size_t(1) << 30;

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

bool StartsWithAdtsSync(const std::vector<uint8_t>& b) { return b.size() >= 7 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0; }

// Splits an ADTS stream into its raw data blocks.
bool SplitAdts(const std::string& path, const std::vector<uint8_t>& b, CodedAudio& out, std::string& error) {
  static const int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  size_t at = 0;
  while (at < b.size()) {
    const std::string where = "'" + path + "': ADTS frame " + std::to_string(out.frames.size());
    if (b.size() - at < 7 || b[at] != 0xFF || (b[at + 1] & 0xF6) != 0xF0) {
      error = where + " has no valid header";
      return false;
    }
    const uint8_t* h = b.data() + at;
    const bool protectionAbsent = (h[1] & 0x01) != 0;
    const int profile = h[2] >> 6;
    const int sfIndex = (h[2] >> 2) & 0x0F;
    const int channelConfig = ((h[2] & 0x01) << 2) | (h[3] >> 6);
    const size_t frameBytes = (size_t(h[3] & 0x03) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
    const int blocks = (h[6] & 0x03) + 1;
    const size_t headerBytes = protectionAbsent ? 7 : 9;
    if (sfIndex > 11 || frameBytes <= headerBytes || frameBytes > b.size() - at) {
      error = where + " has a damaged header";
      return false;
    }
    if (blocks != 1) {
      error = where + " holds " + std::to_string(blocks) + " raw data blocks; one per frame is supported";
      return false;
    }
    if (out.frames.empty()) {
      out.config = AdtsAudioSpecificConfig(profile, sfIndex, channelConfig);
      out.sampleRate = kRates[sfIndex];
      out.channels = channelConfig == 7 ? 8 : channelConfig;
    }
    out.frames.emplace_back(h + headerBytes, h + frameBytes);
    at += frameBytes;
  }
  if (out.frames.empty()) {
    error = "'" + path + "' holds no ADTS frame";
    return false;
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
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    error = "out of memory";
    return false;
  }
  while ((rc = av_read_frame(context.get(), packet)) >= 0) {
    if (packet->stream_index == index && packet->size > 0)
      out.frames.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (rc != AVERROR_EOF) {
    error = "'" + path + "': reading failed after " + std::to_string(out.frames.size()) + " frames (" + AvError(rc) + ")";
    return false;
  }
  if (out.frames.empty()) {
    error = "'" + path + "': its AAC stream holds no frames";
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
  if (StartsWithAdtsSync(bytes)) return SplitAdts(path, bytes, out, error);
  bytes.clear();
  bytes.shrink_to_fit();
  return ReadMp4(path, out, error);
}

}  // namespace vekdemo
