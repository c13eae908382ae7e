// ADTS streams split into their frames as the SDK's AAC decoder finds them, for both decoding
// commands: `vekdemo aac-decode` decodes the frames with that decoder, `vekdemo decode` hands their
// raw data blocks to the decoder library. Every header is found by the decoder's own search
// (IDecoder::SeekSync), so both commands resynchronise after damage in the same way.
//
//   std::vector<uint8_t> bytes = ...;                       // the whole stream, `size` bytes
//   bytes.resize(size + vekdemo::kAdtsPadding);             // zeros behind the last byte
//   vekdemo::AdtsStream stream;
//   if (!vekdemo::SplitAdtsStream(bytes.data(), size, stream, error)) ...  // no ADTS header
//   for (const vekdemo::AdtsSpan& s : stream.spans) ...     // frames and damage, in file order
//
// The stream's configuration (profile, sampling rate, channel configuration and raw data blocks
// per frame) comes from its first run of three headers that agree and follow each other by their
// length fields (or fewer that end the stream), so a damaged first header costs only its own
// frame; a stream too short for a run takes its first header. Bytes before the run's first header
// are searched as well. A good header repeats the configuration; the decoder's search already
// refuses one whose fixed header differs (rate, profile, channels), and a header announcing another
// number of raw data blocks is refused here. Each good frame's length field should lead to the next
// good header or to the end of the stream. Where it does not:
// - when the frame's raw data blocks parse to an end well before that point and a good header
//   stands right there, the frame ends there (its length field is wrong; the frame is kept, with a
//   note), also when the length field happens to lead to a later header;
// - else when the next good header comes before that point, the frame ends there (as above);
// - the bytes between the frame's end and the next good header are damaged frames when the
//   length fields found there lead from one to the next and onto that header: each keeps its
//   place (its span is known) and is decoded as silence;
// - otherwise they are one lost span of unknown length;
// - a frame that runs past the end of the file is damaged (cut off).
//
// Names are 0-based frame indices counting good and damaged frames (lost spans are not frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vekdemo {

// Zero bytes the caller keeps readable behind the stream: a header is read with 15 bytes from its
// start, also for the last frame.
constexpr size_t kAdtsPadding = 15;

struct AdtsSpan {
  enum Kind {
    kFrame,    // a good frame: header and raw data blocks
    kDamaged,  // a damaged frame of known length: silence in its place
    kLost,     // damaged bytes of unknown length: nothing in their place
  };
  Kind kind = kFrame;
  size_t offset = 0;       // first byte in the stream (the header's, for frames)
  size_t bytes = 0;        // bytes of the span in the stream
  size_t headerBytes = 0;  // kFrame: the header's bytes; its raw data blocks follow
  std::string problem;     // kDamaged, kLost: what is wrong; kFrame: empty, or a note on its header
};

struct AdtsStream {
  size_t reference = 0;          // the header the configuration comes from (a decoder starts there)
  int profile = 0;               // ADTS numbering (1: LC)
  int samplingFrequencyIndex = 0;
  int sampleRate = 0;            // Hz
  int channelConfiguration = 0;
  int channels = 0;              // of the configuration (7 stands for 8)
  int blocks = 1;                // raw data blocks per frame
  std::vector<AdtsSpan> spans;   // in stream order, covering the whole stream
};

// Splits the stream at data ([size] bytes followed by kAdtsPadding zero bytes). False with a
// reason in error when no ADTS header is found.
bool SplitAdtsStream(const uint8_t* data, size_t size, AdtsStream& out, std::string& error);

// Whether a file of [size] bytes at data (no padding needed) is to be read as ADTS: it begins
// with a syncword, or it is not an ISO media file (MP4) and holds a run of agreeing headers (leading
// garbage, a stream joined mid-frame).
bool LooksLikeAdts(const uint8_t* data, size_t size);

// Frame indices as a short list of ranges, such as "3, 20-22" (ascending input).
std::string FrameRanges(const std::vector<long>& frames);

}  // namespace vekdemo
