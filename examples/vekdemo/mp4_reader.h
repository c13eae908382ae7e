// Reads a coded AAC stream back for decoding: the decoder configuration (the AudioSpecificConfig)
// and the coded frames, one raw data block each.
//
//   vekdemo::CodedAudio audio;
//   if (!vekdemo::ReadCodedAudio(path, audio, error)) ...   // error: one line naming the cause
//
// Two kinds of file:
// - MP4 (.m4a, .mp4, anything libavformat opens): the first AAC audio stream; its extradata is
//   the configuration (with any "spaC" extension) and its packets are the frames, all of them;
//   the track's edit list (its first edit that is not empty) gives skipSamples and keepSamples.
// - ADTS: recognised as vekdemo aac-decode recognises it (LooksLikeAdts: a syncword at the start,
//   or headers in a file that is not MP4) and split into its frames as it splits them
//   (adts_stream.h). The configuration is the two-byte AudioSpecificConfig built from the
//   stream's trusted header (object type, sampling-frequency index, channel configuration);
//   ADTS cannot carry more than that. A header's CRC word is skipped; streams of more than one
//   raw data block per frame are refused. Damage is listed in `damage`: a damaged frame of known
//   length stays in `frames` as an empty frame (decoded as silence), a damaged span of unknown
//   length has no frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vekdemo {

// Damage found in an ADTS stream.
struct StreamDamage {
  enum Kind {
    kNote,    // frames[frame] is kept: its header is wrong in a way that left the frame decodable
    kSilent,  // frames[frame] is empty: a damaged frame of known length
    kLost,    // damaged bytes of unknown length before frames[frame] (or the end): no frame
  };
  Kind kind = kNote;
  size_t frame = 0;
  std::string what;  // what is wrong, with its byte position
};

struct CodedAudio {
  std::vector<uint8_t> config;               // AudioSpecificConfig
  std::vector<std::vector<uint8_t>> frames;  // raw data blocks, in stream order
  std::vector<StreamDamage> damage;          // in stream order
  int sampleRate = 0;                        // Hz, as the container states it
  int channels = 0;                          // as the container states it (0: unknown)
  bool adts = false;                         // read from an ADTS stream
  std::string encoder;                       // the file's encoder tag ("" when it has none)
  std::vector<uint8_t> channelLayout;        // the file's ChannelLayout payload tag (empty: none)
  // The presentation the MP4 file's edit list states, in samples of the decoded frames: it skips
  // the first skipSamples (the encoder's delay) and lasts keepSamples (-1: to the end). Without
  // an edit list (and for ADTS) all of it.
  int64_t skipSamples = 0;
  int64_t keepSamples = -1;
};

// The samples of decoded frame `frame` (frameLength per channel) that belong to the presentation:
// [*first, *end) within the frame, *first == *end when none do.
void PresentedSpan(const CodedAudio& audio, size_t frame, int frameLength, int* first, int* end);

// Reads the whole stream at path. False with a one-line reason in error: a missing or unreadable
// file, a file that is neither MP4 nor ADTS, an MP4 without an AAC stream or whose sample tables
// disagree (frame count against the frame sizes, a frame lasting other than 1024 samples), an
// ADTS stream without a usable header.
bool ReadCodedAudio(const std::string& path, CodedAudio& out, std::string& error);

// The two-byte AudioSpecificConfig of an ADTS header's fields: object type = profile + 1.
std::vector<uint8_t> AdtsAudioSpecificConfig(int profile, int samplingFrequencyIndex, int channelConfiguration);

}  // namespace vekdemo
