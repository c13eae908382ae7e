// vekdemo aac-decode IN.aac OUT.wav: decodes an ADTS or ADIF AAC-LC stream with the SDK's AAC
// decoder into a 16-bit WAV file at the stream's rate and channel count. A damaged frame becomes
// silence (one line names its position and error), and decoding resumes at the next header.
// 3 to 6 channels are written in WAV order (L R C LFE Ls Rs for 5.1).
// Exit status 1 when any frame failed (the WAV is still written, with those frames silent) or no
// frame was found (no WAV is written).
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "aacdec/aac_decoder.h"
#include "command.h"

namespace {

constexpr size_t kHeaderPadding = 15;  // a header is read only with 15 bytes from its start

constexpr char kCommand[] = "aac-decode";
constexpr char kUsage[] = "usage: vekdemo aac-decode IN.aac OUT.wav\n";

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }

// The WAV file, created with the first decoded frame so that no file is left when nothing
// decodes. It grows under a temporary name; Finish gives it its own, and without Finish (a write
// error) the partial file goes.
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
  bool opened() const { return file_ != nullptr; }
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
  std::vector<unsigned char> data(size + kHeaderPadding, 0);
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
  int frames = 0, failed = 0;
  _DECODERFRAMEINFO info;
  // Decodes bytes at pos (of `expected` bytes, fewer when the file ends); false on a write error.
  const auto decode = [&](size_t pos, size_t expected, size_t available) {
    const void* pcm = d->Decode(&info, data.data() + pos, static_cast<int>(available));
    ++frames;
    if (available < expected) {
      ++failed;
      std::fprintf(stderr, "aac-decode: frame %d at byte %zu: cut off after %zu of %zu bytes%s%s\n",
                   frames - 1, pos, available, expected, info.error ? ": " : "",
                   info.error ? d->GetErrorMessage(info.error) : "");
    } else if (info.error) {
      ++failed;
      std::fprintf(stderr, "aac-decode: frame %d at byte %zu: %s (%d)\n", frames - 1, pos,
                   d->GetErrorMessage(info.error), info.error);
    }
    const int ch = info.num_channels > 0 ? info.num_channels : static_cast<int>(channels);
    const int rate_hz = info.sample_rate > 0 ? info.sample_rate : static_cast<int>(rate);
    if (!pcm || ch <= 0) return true;
    // Every frame arrives as 16-bit samples (the default output type).
    int16_t* samples = static_cast<int16_t*>(const_cast<void*>(pcm));
    ToWavOrder(samples, info.num_samples, ch);
    return wav.Write(samples, info.num_samples, ch, rate_hz);
  };

  if (adif) {
    size_t pos = static_cast<size_t>(header);
    while (pos < size) {
      if (!decode(pos, size - pos, size - pos)) return Fail(std::string("cannot write '") + out + "'");
      if (info.error || info.bytes_consumed <= 0) break;  // ADIF has no header to resume at
      pos += static_cast<size_t>(info.bytes_consumed);
    }
  } else {
    size_t pos = static_cast<size_t>(consumed);
    for (;;) {
      const int payload = d->GetADTSAACPayloadLength();
      const size_t expected = payload > 0 ? static_cast<size_t>(payload) : 0;
      const size_t available = pos < size ? std::min(expected, size - pos) : 0;
      if (!decode(pos, expected, available)) return Fail(std::string("cannot write '") + out + "'");
      pos += available;
      if (pos >= size) break;
      const int r = d->SeekSync(data.data() + pos, data.size() - pos, &consumed, &needed, &frame_bytes);
      if (r != 0) break;  // no further header
      pos += static_cast<size_t>(consumed);
    }
  }
  if (!wav.opened()) return Fail(std::string("'") + in + "': no AAC frame found");
  if (!wav.Finish()) return Fail(std::string("cannot write '") + out + "'");
  std::printf("aac-decode: %d frames, %d failed, %lu Hz, %lu channels -> %s\n", frames, failed,
              rate, channels, out);
  return failed ? vekdemo::kExitFailure : vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"aac-decode", "Decode an AAC file (ADTS or ADIF) to WAV", 21, &Run, 0};

}  // namespace
