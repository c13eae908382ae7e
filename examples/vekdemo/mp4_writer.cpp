#include "mp4_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "command.h"
#include "libav.h"

namespace vekdemo {
namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// The muxer's output, through the descriptor at *opaque. Byte: uint8_t, const in newer libavformat.
template <typename Byte>
int WriteToDescriptor(void* opaque, Byte* data, int bytes) {
  const int fd = *static_cast<const int*>(opaque);
  for (int done = 0; done < bytes;) {
    const ssize_t n = ::write(fd, data + done, size_t(bytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
    done += int(n);
  }
  return bytes;
}

int64_t SeekDescriptor(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<const int*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, off_t(offset), whence);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

constexpr int kIoBufferBytes = 1 << 16;

}  // namespace

Mp4Writer::~Mp4Writer() { close(); }

void Mp4Writer::setChannelLayout(const uint8_t* payload, size_t bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  channelLayoutHex_.clear();
  for (size_t i = 0; payload && i < bytes; ++i) {
    channelLayoutHex_ += kDigits[payload[i] >> 4];
    channelLayoutHex_ += kDigits[payload[i] & 0x0F];
  }
}

void Mp4Writer::close() {
  headerWritten_ = false;
  if (!av_) return;  // nothing was made without the libraries
  if (context_) {
    // Our own I/O context: its buffer is ours to free (libavformat may have replaced it), and the
    // descriptor stays open.
    if (context_->pb) {
      av_freep(&context_->pb->buffer);
      av_->avio_context_free(&context_->pb);
    }
    av_->avformat_free_context(context_);
    context_ = nullptr;
  }
  av_->av_packet_free(&packet_);
}

bool Mp4Writer::open(int descriptor, const std::string& shownPath, const uint8_t* asc, size_t ascBytes,
                     int sampleRate, int channels, int frameLength, const char* encoderName, std::string& error) {
  if (descriptor < 0) {
    error = CannotWrite(shownPath, errno);
    return false;
  }
  close();
  fd_ = descriptor;
  shownPath_ = shownPath;
  frames_ = 0;
  delay_ = 0;
  length_ = -1;
  frameLength_ = frameLength;
  if (!asc || ascBytes == 0 || sampleRate <= 0 || channels <= 0 || frameLength <= 0) {
    error = "no decoder configuration for the MP4 track";
    return false;
  }
  av_ = LoadLibAv(error);
  if (!av_) return false;
  // The container is named explicitly: the file is written through its descriptor, by no name.
  int rc = av_->avformat_alloc_output_context2(&context_, nullptr, "mp4", nullptr);
  if (rc < 0 || !context_) {
    error = "cannot set up an MP4 file: " + AvError(rc);
    close();
    return false;
  }
  AVStream* stream = av_->avformat_new_stream(context_, nullptr);
  packet_ = av_->av_packet_alloc();
  if (!stream || !packet_) {
    error = "out of memory";
    close();
    return false;
  }
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->profile = FF_PROFILE_AAC_LOW;
  par->sample_rate = sampleRate;
  par->frame_size = frameLength;
  av_channel_layout_default(&par->ch_layout, channels);
  par->extradata = static_cast<uint8_t*>(av_mallocz(ascBytes + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) {
    error = "out of memory";
    close();
    return false;
  }
  std::memcpy(par->extradata, asc, ascBytes);
  par->extradata_size = int(ascBytes);
  stream->time_base = AVRational{1, sampleRate};

  // Written through the descriptor (seekable: the muxer goes back to finish the mdat box).
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  context_->pb = buffer ? av_->avio_alloc_context(buffer, kIoBufferBytes, 1, &fd_, nullptr, &WriteToDescriptor,
                                                  &SeekDescriptor)
                        : nullptr;
  if (!context_->pb) {
    av_free(buffer);
    error = "out of memory";
    close();
    return false;
  }
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Our own key goes in as a named tag ("use_metadata_tags"); players ignore it. The movie
  // timescale is the sample rate, so that the edit list states the length to the sample (the
  // default of 1000 rounds it up to the millisecond).
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "movie_timescale", sampleRate, 0);
  if (encoderName) av_dict_set(&context_->metadata, kEncoderTag, encoderName, 0);
  if (!channelLayoutHex_.empty()) av_dict_set(&context_->metadata, kChannelLayoutTag, channelLayoutHex_.c_str(), 0);
  if (encoderName || !channelLayoutHex_.empty()) av_dict_set(&options, "movflags", "use_metadata_tags", 0);
  rc = av_->avformat_write_header(context_, &options);
  av_dict_free(&options);
  if (rc < 0) {
    error = CannotWrite(shownPath, 0, AvError(rc));
    close();
    return false;
  }
  headerWritten_ = true;
  return true;
}

bool Mp4Writer::write(const uint8_t* data, size_t bytes, std::string& error) {
  if (!headerWritten_ || !data || bytes == 0) {
    error = "no MP4 file open, or an empty frame";
    return false;
  }
  AVStream* stream = context_->streams[0];
  const AVRational frameBase{1, stream->codecpar->sample_rate};
  av_->av_packet_unref(packet_);
  if (av_->av_new_packet(packet_, int(bytes)) < 0) {
    error = "out of memory";
    return false;
  }
  std::memcpy(packet_->data, data, bytes);
  packet_->stream_index = 0;
  // Packets before time 0 make the muxer write an edit list that skips them (media_time); the end
  // of the last packet ends it (its duration), so the frame that holds the input's last sample
  // lasts up to it.
  const int64_t start = frames_ * frameLength_ - delay_;
  const int64_t duration = length_ >= 0 ? std::min<int64_t>(frameLength_, std::max<int64_t>(length_ - start, 1))
                                        : frameLength_;
  packet_->pts = packet_->dts = av_rescale_q(start, frameBase, stream->time_base);
  packet_->duration = av_rescale_q(duration, frameBase, stream->time_base);
  packet_->flags |= AV_PKT_FLAG_KEY;
  const int rc = av_->av_write_frame(context_, packet_);
  if (rc < 0) {
    error = CannotWrite(shownPath_, 0, AvError(rc)) + " (at frame " + std::to_string(frames_) + ")";
    return false;
  }
  ++frames_;
  return true;
}

bool Mp4Writer::finish(std::string& error) {
  if (!headerWritten_) {
    error = "no MP4 file open";
    return false;
  }
  int rc = av_->av_write_trailer(context_);
  headerWritten_ = false;
  if (rc >= 0 && context_->pb) {
    av_->avio_flush(context_->pb);
    rc = context_->pb->error;
  }
  close();
  if (rc < 0) {
    error = CannotWrite(shownPath_, 0, AvError(rc));
    return false;
  }
  return true;
}

}  // namespace vekdemo
