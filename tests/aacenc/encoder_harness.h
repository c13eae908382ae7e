// Encoder test harness: opens an encoder from user settings, codes PCM (zero-padded, with two
// frames of silence for the coding delay), and keeps each call's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aacenc/aac_encoder.h"
#include "aacenc/aac_encoder_config.h"
#include "support/aac/aac_decode_check.h"

namespace enctest {

struct Settings {
  int bitrateKbps = 128;
  int sampleRate = 48000;
  int channels = 2;
  const char* layout = nullptr;
  int outputFormat = 1;  // 1 ADTS, 0 raw
  int frameLength = 1024;  // or 960 (raw only)
};

// Loads the record (M/S and intensity off). Returns false when the loader refuses the layout.
bool loadConfig(const Settings& s, AACEncoderConfig* config);

struct Encoded {
  std::vector<std::vector<uint8_t>> frames;  // one per call (raw block or ADTS frame)
  std::vector<uint8_t> stream;               // concatenation
  int calls = 0;
};

// Codes interleaved pcm (config->inputChannels channels) with an open encoder.
Encoded encodeAll(AACEncoder* encoder, const AACEncoderConfig& config, const std::vector<int16_t>& pcm,
                  void (*afterFrame)(AACEncoder*, void*) = nullptr, void* user = nullptr);

// Writes the stream (ADTS) or an MP4 (raw blocks + AudioSpecificConfig) into the scratch folder.
std::string writeStream(const AACEncoderConfig& config, const Encoded& encoded, const std::string& stem);

// A stream as ffmpeg (ff), faad (fa) and the SDK's own decoder (own) decode it.
struct Decodes {
  aactest::Decoded ff, fa, own;
};
// Writes the stream under `stem` (writeStream), decodes it with ffmpeg (as `config`'s channel
// count), faad (unless withFaad is false) and our decoder, then removes the file unless the
// environment sets AACENC_KEEP.
Decodes decodeStream(const AACEncoderConfig& config, const Encoded& encoded, const std::string& stem,
                     bool withFaad = true);

// Our decoder's 16-bit output (own) against ffmpeg's decode (ff) of the same stream, ADTS or MP4,
// after pairing the channels: within 1 LSB sample by sample. When noise substitution is on and
// noise was coded, band energies within 1 dB per 1 s segment instead (the decoders draw other
// noise), or within what ffmpeg and faad differ by among themselves where that is more. Where
// ffmpeg and faad (fa, may be null) differ by more than 1 LSB sample by sample, faad is the
// reference and the gap is printed. A 960-sample stream, which our decoder refuses, is not
// compared. Prints the figures.
void expectOwnMatchesFfmpeg(const AACEncoderConfig& config, const aactest::Decoded& own, const aactest::Decoded& ff,
                            const aactest::Decoded* fa, const std::string& what);

// Rate figures of a coded stream: the mean bitrate, the reservoir model replayed from the frame
// sizes (its lowest fullness and how far it rose above the reservoir size) and the largest raw
// data block (ADTS header excluded). reservoirSize and averageBits are the open encoder's values.
struct RateReplay {
  double kbps = 0.0;
  int64_t minModel = 0, maxOver = 0;
  int largestBlockBits = 0;
};
RateReplay replayRate(const AACEncoderConfig& config, const Encoded& encoded, int reservoirSize, int averageBits);

// Coded ranges over the frames recorded: the largest |q|, the scalefactors of coded bands (1..11)
// and the largest difference between coded neighbours, counted from the global gain.
struct CodedRanges {
  int maxQ = 0, minSf = 255, maxSf = 0, maxDiff = 0, frames = 0;
};
// Adds the encoder's last frame (every channel) to ranges; an afterFrame hook for encodeAll.
void recordRanges(AACEncoder* encoder, void* ranges);

}  // namespace enctest
