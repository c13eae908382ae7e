#include "wav_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"

namespace vekdemo {
namespace {

uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const unsigned char* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// The sample frames the header of a RIFF or RF64 WAVE file at `path` declares (its data chunk's
// size over the block size of its format chunk); -1 when the header does not say (a size left
// open, as a writer to a pipe leaves it, or no such file).
long long DeclaredWavFrames(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  unsigned char head[12];
  long long frames = -1;
  if (std::fread(head, 1, 12, f) == 12 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
      std::memcmp(head + 8, "WAVE", 4) == 0) {
    const bool rf64 = head[1] == 'F';
    uint64_t rf64Data = 0, blockAlign = 0;
    unsigned char chunk[8], body[28];
    for (int k = 0; k < 64 && std::fread(chunk, 1, 8, f) == 8; ++k) {
      const uint32_t size = Le32(chunk + 4);
      const size_t kept = std::min<size_t>(size, sizeof body);
      if (std::memcmp(chunk, "data", 4) == 0) {
        const uint64_t bytes = rf64 && size == 0xFFFFFFFFu ? rf64Data : size;
        if (blockAlign > 0 && bytes > 0 && bytes != 0xFFFFFFFFu && bytes != 0xFFFFFFFFFFFFFFFFull)
          frames = (long long)(bytes / blockAlign);
        break;
      }
      if (std::fread(body, 1, kept, f) != kept) break;
      if (std::memcmp(chunk, "ds64", 4) == 0 && kept >= 16) rf64Data = Le64(body + 8);
      if (std::memcmp(chunk, "fmt ", 4) == 0 && kept >= 14) blockAlign = uint64_t(body[12]) | uint64_t(body[13]) << 8;
      if (std::fseek(f, long(size - kept + (size & 1u)), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return frames;
}

}  // namespace

int OpenAudioInput(const char* command, const char* path, SF_INFO& info, SndFile& file) {
  info = SF_INFO{};
  file.reset(sf_open(path, SFM_READ, &info));
  if (!file) return Failure(command, std::string("cannot read '") + path + "': " + sf_strerror(nullptr));
  // The length of a regular file is known (a FIFO's header may state any length).
  struct stat st;
  const bool regular = stat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) SetProgressTotal(info.frames, info.samplerate);
  // libsndfile reads a WAV file cut short up to its end without a word; say so, as sox does.
  // Only a regular file is read twice (a FIFO would lose its bytes).
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) && regular &&
      info.samplerate > 0) {
    const long long declared = DeclaredWavFrames(path);
    if (declared > info.frames)
      std::fprintf(stderr, "%s: warning: '%s' is cut short: the file ends after %lld of its %lld samples (%.2f of %.2f s)\n",
                   command, path, (long long)info.frames, declared, double(info.frames) / info.samplerate,
                   double(declared) / info.samplerate);
  }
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
