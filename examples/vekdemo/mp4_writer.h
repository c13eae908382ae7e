// Writes coded AAC frames into an MP4 audio file with libavformat: one AAC track whose decoder
// configuration is the encoder's codecConfigData (the AudioSpecificConfig, "spaC" extension
// included), time base 1/sampleRate, one packet per frame. The encoder's delay (setDelay) is stated
// as standard players honour it: the first packet starts that many samples before time 0, so the
// file's edit list starts its presentation (media_time) past the delay. The input's length
// (setLength) is the edit list's duration, in samples (the movie timescale is the sample rate): the
// frame that holds the input's last sample lasts only up to it, as ffmpeg's own files state it. The
// encoder's name goes into the file's metadata tags (kEncoderTag), where CodedReader finds it:
// it tells a decoder which kind of track the file holds (spatial, loudspeaker or ambisonic).
//
//   vekdemo::Mp4Writer mp4;
//   if (!mp4.open(output.Descriptor(), "out.m4a", asc, ascBytes, 48000, 2, 1024, "vekaudio", error)) ...
//   mp4.setDelay(totalDelay);
//   mp4.setLength(inputSamples);       // before the frame that reaches the input's end
//   for each coded frame: mp4.write(data, size, error)
//   if (!mp4.finish(error)) ...          // writes the index; the file is complete
//
// The file is written through the descriptor given (a seekable one: the muxer goes back to finish
// its boxes), which stays the caller's: finish flushes everything into it and leaves it open.
// Callers that want no half-written file behind write an OutputFile's partial file and commit it
// after finish. A writer destroyed without finish leaves an incomplete file (the caller removes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVPacket;

namespace vekdemo {

struct LibAv;

// The metadata tag that names the encoder of an MP4 file's AAC track.
constexpr char kEncoderTag[] = "vekaudio-encoder";
// The metadata tag that holds a loudspeaker track's ChannelLayout payload (iso_chnl_create's
// bytes, in the order the AAC channels decode) as hexadecimal text: where the AAC configuration
// cannot state the positions (a program config element, 7.1_iso_vek), the decoder takes them from it.
constexpr char kChannelLayoutTag[] = "vekaudio-channel-layout";

class Mp4Writer {
 public:
  Mp4Writer() = default;
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Writes the file's header through `descriptor` (an empty file open for writing at offset 0; -1,
  // with errno set, fails with that reason). shownPath: the name the messages give the file (the
  // command's OUT). asc: [ascBytes] decoder configuration bytes.
  // sampleRate in Hz; frameLength in samples per channel; encoderName: the encoder library's name
  // of the encoder that coded the frames ("vekaudio", "ls", "ambisonics", "enhancement"), written
  // as the tag kEncoderTag (null: no tag). False with a reason in error; open, write and finish
  // name a failed write of the file "cannot write 'SHOWNPATH': REASON", with the system's reason.
  bool open(int descriptor, const std::string& shownPath, const uint8_t* asc, size_t ascBytes, int sampleRate,
            int channels, int frameLength, const char* encoderName, std::string& error);
  // Before open: the ChannelLayout payload ([bytes]) written as the tag kChannelLayoutTag.
  void setChannelLayout(const uint8_t* payload, size_t bytes);

  // The coded stream's delay in samples (0 to a few frames): the output of the frames begins with
  // that many samples that precede the input. Before the first write; 0 when not called.
  void setDelay(int samples) { delay_ = samples; }
  // The input's length in samples per channel: the presentation ends there, or at the end of the
  // frames written when they end before it. Before the frame that holds the input's last sample
  // is written; without it the presentation lasts to the end of the frames.
  void setLength(int64_t samples) { length_ = samples; }
  // Appends the next frame ([bytes] coded bytes). False with a reason in error.
  bool write(const uint8_t* data, size_t bytes, std::string& error);
  // Writes the trailer and flushes it into the descriptor. False with a reason in error.
  bool finish(std::string& error);

  // Frames written so far.
  int64_t frames() const { return frames_; }

 private:
  void close();

  const LibAv* av_ = nullptr;  // loaded by open
  int fd_ = -1;                // written through, the caller's
  AVFormatContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  int frameLength_ = 0;
  int delay_ = 0;
  int64_t length_ = -1;
  int64_t frames_ = 0;
  bool headerWritten_ = false;
  std::string shownPath_;
  std::string channelLayoutHex_;
};

}  // namespace vekdemo
