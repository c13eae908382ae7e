#include "wav_input.h"

#include <string>

#include "command.h"

namespace vekdemo {

int OpenAudioInput(const char* command, const char* path, SF_INFO& info, SndFile& file) {
  info = SF_INFO{};
  file.reset(sf_open(path, SFM_READ, &info));
  if (!file) return Failure(command, std::string("cannot read '") + path + "': " + sf_strerror(nullptr));
  return 0;
}

sf_count_t ReadFloatFrames(SNDFILE* in, float* out, sf_count_t frames) {
  // libsndfile reads integer PCM normalised by default; float data comes as stored.
  sf_count_t const got = sf_readf_float(in, out, frames);
  return got > 0 ? got : 0;
}

int32_t QuantizeSample(float value, int bits) {
  if (!std::isfinite(value)) return 0;
  double const full = std::ldexp(1.0, bits - 1);
  double const scaled = std::nearbyint(static_cast<double>(value) * full);
  if (scaled >= full) return static_cast<int32_t>(full - 1.0);
  if (scaled < -full) return static_cast<int32_t>(-full);
  return static_cast<int32_t>(scaled);
}

}  // namespace vekdemo
