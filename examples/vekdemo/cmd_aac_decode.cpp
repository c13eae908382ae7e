// vekdemo aac-decode IN.aac OUT.wav: decodes an ADTS or ADIF AAC-LC stream with the SDK's AAC
// decoder into a 16-bit WAV file at the stream's rate and channel count. 3 to 6 channels are
// written in WAV order (L R C LFE Ls Rs for 5.1).
//
// Damage: an ADTS stream is split as vekdemo decode splits it (adts_stream.h). A frame that is
// damaged or fails to decode becomes silence of its own length, so what follows keeps its place;
// damaged bytes of unknown length are skipped. One line on stderr names each, and a closing
// warning lists them. An ADIF stream stops at its first failed frame (it has no header to resume
// at). Exit status 0 when at least one frame decoded (with the warning when any was concealed),
// 1 and no WAV when none did.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "aacdec/aac_decoder.h"
#include "adts_stream.h"
#include "command.h"

namespace {

constexpr char kCommand[] = "aac-decode";
constexpr char kUsage[] = "usage: vekdemo aac-decode IN.aac OUT.wav\n";

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }

// The WAV file, created with the first frame written. It grows under a temporary name; Finish
// gives it its own, and without Finish (a write error, no frame that decoded) the partial file
// goes.
class WavOut {
 public:
  explicit WavOut(const char* path) : path_(path), temp_(std::string(path) + ".part") {}
  ~WavOut() {
    if (!file_) return;
    sf_close(file_);
    std::remove(temp_.c_str());
  }
  WavOut(const WavOut&) = delete;
  WavOut& operator=(const WavOut&) = delete;
  bool Write(const int16_t* samples, int count, int channels, int rate) {
    if (count <= 0 || channels <= 0) return true;
    if (!file_) {
      SF_INFO info{};
      info.samplerate = rate;
      info.channels = channels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      file_ = sf_open(temp_.c_str(), SFM_WRITE, &info);
      if (!file_) return false;
      channels_ = channels;
    }
    if (channels != channels_) return false;
    return sf_write_short(file_, samples, count) == count;
  }
  // Closes the file and renames it to the path; false (and no file) when that fails.
  bool Finish() {
    SNDFILE* f = file_;
    file_ = nullptr;
    if (sf_close(f) == 0 && std::rename(temp_.c_str(), path_) == 0) return true;
    std::remove(temp_.c_str());
    return false;
  }

 private:
  const char* path_;
  std::string temp_;
  SNDFILE* file_ = nullptr;
  int channels_ = 0;
};

// WAV channel order from the decoder's element order for the channel configurations 3 to 6
// (C L R [S | Ls Rs] [LFE] becomes L R C [LFE] [S | Ls Rs]); other counts stay as decoded.
void ToWavOrder(int16_t* samples, int count, int channels) {
  static const int kOrder[7][6] = {{}, {}, {}, {1, 2, 0}, {1, 2, 0, 3}, {1, 2, 0, 3, 4},
                                   {1, 2, 0, 5, 3, 4}};
  if (channels < 3 || channels > 6) return;
  for (int i = 0; i + channels <= count; i += channels) {
    int16_t frame[6];
    for (int c = 0; c < channels; ++c) frame[c] = samples[i + kOrder[channels][c]];
    std::copy_n(frame, channels, samples + i);
  }
}

struct Session {
  IDecoder* decoder = nullptr;
  ~Session() { AACCD_ReleaseDecoder(&decoder); }
};

// What the decode of one stream met: frames decoded, frames written as silence, spans skipped.
struct Tally {
  int frames = 0;   // good and damaged frames
  int decoded = 0;  // frames the decoder decoded
  std::vector<long> silent;  // frames written as silence
  std::vector<std::pair<size_t, size_t>> lost;  // skipped spans: first byte, bytes
};

int Run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return vekdemo::UsageError(kCommand, std::string("unknown option '") + argv[i] + "'", kUsage);
    }
  }
  if (argc != 3) {
    return vekdemo::UsageError(kCommand, argc < 3 ? "takes IN.aac OUT.wav" : "too many arguments", kUsage);
  }
  const char* in = argv[1];
  const char* out = argv[2];
  std::ifstream stream(in, std::ios::binary);
  if (!stream) return Fail(std::string("cannot read '") + in + "': no AAC frame found");
  stream.seekg(0, std::ios::end);
  const std::streamoff length = stream.tellg();
  stream.seekg(0, std::ios::beg);
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  std::vector<unsigned char> data(size + vekdemo::kAdtsPadding, 0);
  if (size && !stream.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return Fail(std::string("cannot read '") + in + "': no AAC frame found");
  }

  Session s;
  if (AACCD_CreateDecoder(&s.decoder) != 0) return Fail("cannot create the decoder");
  IDecoder* d = s.decoder;
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
  unsigned long rate = 0, channels = 0;
  const int header = d->Init(data.data(), data.size(), &consumed, &needed, &frame_bytes, &rate,
                             &channels, &frame_length, &sync);
  if (sync != 0) return Fail(std::string("'") + in + "': no AAC frame found");
  if (header < 0) return Fail(std::string("'") + in + "': not an AAC-LC stream");
  const bool adif = d->GetStreamType() == 0;

  WavOut wav(out);
  Tally t;
  _DECODERFRAMEINFO info;
  // Decodes `bytes` bytes at pos as frame t.frames, which starts at byte `start`; false on a
  // write error.
  const auto decode = [&](size_t start, size_t pos, size_t bytes) {
    const void* pcm = d->Decode(&info, data.data() + pos, static_cast<int>(bytes));
    const long frame = t.frames++;
    if (info.error) {
      t.silent.push_back(frame);
      std::fprintf(stderr, "aac-decode: frame %ld at byte %zu: %s (%d); written as silence\n", frame, start,
                   d->GetErrorMessage(info.error), info.error);
    } else {
      ++t.decoded;
    }
    const int ch = info.num_channels > 0 ? info.num_channels : static_cast<int>(channels);
    const int rate_hz = info.sample_rate > 0 ? info.sample_rate : static_cast<int>(rate);
    if (!pcm || ch <= 0) return true;
    // Every frame arrives as 16-bit samples (the default output type).
    int16_t* samples = static_cast<int16_t*>(const_cast<void*>(pcm));
    ToWavOrder(samples, info.num_samples, ch);
    return wav.Write(samples, info.num_samples, ch, rate_hz);
  };
  const std::string write_error = std::string("cannot write '") + out + "'";

  if (adif) {
    size_t pos = static_cast<size_t>(header);
    while (pos < size) {
      if (!decode(pos, pos, size - pos)) return Fail(write_error);
      if (info.error || info.bytes_consumed <= 0) {
        // ADIF has no header to resume at.
        if (info.error && size - pos > 0) {
          std::fprintf(stderr, "aac-decode: bytes %zu to %zu: not decoded (ADIF has no frame header to resume at)\n",
                       pos, size - 1);
          t.lost.emplace_back(pos, size - pos);
        }
        break;
      }
      pos += static_cast<size_t>(info.bytes_consumed);
    }
  } else {
    vekdemo::AdtsStream adts;
    std::string error;
    if (!vekdemo::SplitAdtsStream(data.data(), size, adts, error)) return Fail(std::string("'") + in + "': " + error);
    const std::vector<int16_t> silence(size_t(adts.blocks) * 1024 * size_t(std::max(adts.channels, 0)), 0);
    for (const vekdemo::AdtsSpan& span : adts.spans) {
      if (span.kind == vekdemo::AdtsSpan::kLost) {
        std::fprintf(stderr, "aac-decode: bytes %zu to %zu: %s; skipped (its length in frames is unknown)\n",
                     span.offset, span.offset + span.bytes - 1, span.problem.c_str());
        t.lost.emplace_back(span.offset, span.bytes);
        continue;
      }
      // A good frame: the decoder reads its header, then decodes its raw data blocks.
      if (span.kind == vekdemo::AdtsSpan::kFrame &&
          d->SeekSync(data.data() + span.offset, data.size() - span.offset, &consumed, &needed, &frame_bytes) == 0 &&
          static_cast<size_t>(consumed) == span.headerBytes) {
        if (!span.problem.empty())
          std::fprintf(stderr, "aac-decode: frame %d at byte %zu: %s; decoded up to it\n", t.frames, span.offset,
                       span.problem.c_str());
        if (!decode(span.offset, span.offset + span.headerBytes, span.bytes - span.headerBytes))
          return Fail(write_error);
        continue;
      }
      const long frame = t.frames++;
      t.silent.push_back(frame);
      std::fprintf(stderr, "aac-decode: frame %ld at byte %zu: %s; written as silence\n", frame, span.offset,
                   span.problem.empty() ? "the decoder cannot read its header" : span.problem.c_str());
      if (!wav.Write(silence.data(), static_cast<int>(silence.size()), adts.channels, adts.sampleRate))
        return Fail(write_error);
    }
  }
  if (t.frames == 0) return Fail(std::string("'") + in + "': no AAC frame found");
  if (t.decoded == 0)
    return Fail(std::string("'") + in + "': none of its " + std::to_string(t.frames) + " frames decoded");
  if (!wav.Finish()) return Fail(write_error);
  std::printf("aac-decode: %d frames, %zu failed, %lu Hz, %lu channels -> %s\n", t.frames,
              t.silent.size() + t.lost.size(), rate, channels, out);
  // A decode that concealed damage still succeeds; the warning names what was concealed.
  if (!t.silent.empty() || !t.lost.empty()) {
    std::string what;
    if (!t.silent.empty())
      what = std::to_string(t.silent.size()) + " of " + std::to_string(t.frames) +
             " frames damaged, written as silence (" + (t.silent.size() == 1 ? "frame " : "frames ") +
             vekdemo::FrameRanges(t.silent) + ")";
    for (const auto& l : t.lost)
      what += (what.empty() ? "" : "; ") + std::string("bytes ") + std::to_string(l.first) + " to " +
              std::to_string(l.first + l.second - 1) + " skipped";
    std::fprintf(stderr, "aac-decode: warning: %s\n", what.c_str());
  }
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"aac-decode", "Decode an AAC file (ADTS or ADIF) to WAV", 21, &Run, 0};

}  // namespace
