// Reading the samples of a WAV input, shared by every command that takes one. Whatever the file's
// sample format (8-, 16-, 24- or 32-bit integer PCM, 32- or 64-bit float, plain or extensible
// header), the samples come out on one scale: full scale is 1.0, integer PCM of B bits is scaled by
// 2^-(B-1) (libsndfile's normalised float reading) and float files are taken as they stand. So one
// signal gives the same samples in every format it fits, and the integer forms below round from
// that scale instead of truncating or reinterpreting the file's own integers.
//
// Every command opens its audio input with OpenAudioInput, so each reads the same files: WAV (plain
// or extensible), RF64, FLAC, AIFF and the other formats libsndfile reads.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wav_frames.h"

namespace vekdemo {

// Opens the audio file at path for reading into `file` and fills `info`. On failure prints
// "COMMAND: cannot read 'PATH': REASON" to stderr and returns kExitFailure; else 0. A WAV file
// that ends before the samples its header declares is read as far as it goes, with the warning
// "COMMAND: warning: 'PATH' is cut short: the file ends after N of its M samples" on stderr.
int OpenAudioInput(const char* command, const char* path, SF_INFO& info, SndFile& file);

// Reads up to `frames` frames of interleaved samples on the full-scale-1.0 scale into `out`
// (frames x channels values). Answers the number of frames read, 0 at the end or on a read error.
sf_count_t ReadFloatFrames(SNDFILE* in, float* out, sf_count_t frames);

// One sample of the full-scale-1.0 scale as a `bits`-bit integer (2 to 32): rounded to the
// nearest step, clamped to the integer range; a non-finite sample gives 0.
int32_t QuantizeSample(float value, int bits);

// ReadFloatFrames, then every sample as a `bits`-bit integer of type T (QuantizeSample). `scratch`
// holds the float samples; it grows to frames x channels values on the first call.
template <typename T>
sf_count_t ReadPcmFrames(SNDFILE* in, int channels, int bits, std::vector<float>& scratch, T* out,
                         sf_count_t frames) {
  size_t const values = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  if (scratch.size() < values) scratch.resize(values);
  sf_count_t const got = ReadFloatFrames(in, scratch.data(), frames);
  size_t const n = static_cast<size_t>(got) * static_cast<size_t>(channels);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(QuantizeSample(scratch[i], bits));
  return got;
}

}  // namespace vekdemo
