// vekdemo aac-decode IN.aac OUT.wav: decodes an ADTS or ADIF AAC-LC stream, or the AAC track of
// an MP4 file (read with libavformat, as decode reads it), with the SDK's AAC decoder into a
// 16-bit WAV file at the stream's rate and channel count. A damaged frame becomes
// silence (one line names its position and error), and decoding resumes at the next header.
// Channels are written in WAV order (L R C LFE Ls Rs for 5.1), as other players write them.
// Exit status 1 when any frame failed (the WAV is still written, with those frames silent) or no
// frame was found (no WAV is written).
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "aac_decoder_adapter.h"
#include "aacdec/aac_decoder.h"
#include "command.h"
#include "mp4_reader.h"

namespace {

constexpr size_t kHeaderPadding = 15;  // a header is read only with 15 bytes from its start

constexpr char kCommand[] = "aac-decode";
constexpr char kUsage[] =
    "usage: vekdemo aac-decode IN OUT.wav\n"
    "  IN   an ADTS or ADIF stream (.aac), or an MP4 file (.m4a, .mp4) with an AAC track\n"
    "  channels are written in WAV order, as ffmpeg writes them (5.1: L R C LFE Ls Rs)\n";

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

// WAV channel order (front left, right, centre, LFE, back, side: the order of the WAVE channel
// mask, which players follow) from the decoder's element order, for the channel configurations
// 3 to 7 and the two program-config layouts with side and back elements that our encoder writes
// (7.0: front 2, side 1, back 1; 8.0: front 2, side 1, back 2). Other streams stay as decoded.
// order[k] is the decoded channel written as WAV channel k; null keeps the order.
const int* WavOrder(int channels, int channelConfiguration, int front, int side, int back) {
  static const int k3[] = {1, 2, 0}, k4[] = {1, 2, 0, 3}, k5[] = {1, 2, 0, 3, 4}, k6[] = {1, 2, 0, 5, 3, 4},
                   k8[] = {1, 2, 0, 7, 5, 6, 3, 4}, k70[] = {1, 2, 0, 5, 6, 3, 4}, k80[] = {1, 2, 0, 5, 6, 7, 3, 4};
  if (channelConfiguration > 0) {
    switch (channels) {
      case 3: return k3;
      case 4: return k4;
      case 5: return k5;
      case 6: return k6;
      case 8: return channelConfiguration == 7 ? k8 : nullptr;
      default: return nullptr;
    }
  }
  if (channels == 7 && front == 2 && side == 1 && back == 1) return k70;
  if (channels == 8 && front == 2 && side == 1 && back == 2) return k80;
  return nullptr;
}

void ToWavOrder(int16_t* samples, int count, int channels, const int* order) {
  if (!order || channels > 8) return;
  for (int i = 0; i + channels <= count; i += channels) {
    int16_t frame[8];
    for (int c = 0; c < channels; ++c) frame[c] = samples[i + order[c]];
    std::copy_n(frame, channels, samples + i);
  }
}

// The channel configuration of an AudioSpecificConfig and, for 0, the front, side and back
// element counts of its program config element; false for a configuration it does not parse
// (an escaped sample rate).
bool ReadLayout(const std::vector<uint8_t>& asc, int& configuration, int& front, int& side, int& back) {
  const auto bits = [&asc](size_t at, int n) {
    int v = 0;
    for (int k = 0; k < n; ++k, ++at) v = (v << 1) | ((asc[at / 8] >> (7 - at % 8)) & 1);
    return v;
  };
  if (asc.size() < 2 || bits(5, 4) == 15) return false;
  configuration = bits(9, 4);
  front = side = back = 0;
  if (configuration != 0) return true;
  if (asc.size() < 5) return false;
  // PCE after the 16 bits of object type, rate, configuration and the three GA flags: tag (4),
  // object type (2), rate index (4), then the front, side and back counts (4 bits each).
  front = bits(26, 4);
  side = bits(30, 4);
  back = bits(34, 4);
  return true;
}

// The AAC track of an MP4 file through the host AAC decoder adapter (raw data blocks configured
// from the track's AudioSpecificConfig).
int DecodeMp4(const char* in, const char* out) {
  vekdemo::CodedAudio audio;
  std::string error;
  if (!vekdemo::ReadCodedAudio(in, audio, error)) return Fail(error);
  vekhost::AacDecoderAdapter aac;
  vekaudiocodec::AudioDataContainer csd;
  csd.frame.data = audio.config.data();
  csd.frame.size = uint32_t(audio.config.size());
  vekaudiodecoder::AudioDecoderConfig config = {};
  if (aac.init(csd, config) != 0)
    return Fail(std::string("'") + in + "': the AAC decoder refuses its configuration: " +
                vekhost::AacDecoderAdapterStatusText(aac.lastInitStatus()));
  const int channels = aac.channels();
  int configuration = -1, front = 0, side = 0, back = 0;
  const int* order = ReadLayout(audio.config, configuration, front, side, back)
                         ? WavOrder(channels, configuration, front, side, back)
                         : nullptr;
  WavOut wav(out);
  const std::vector<int16_t> silence(size_t(vekhost::AacDecoderAdapter::kFrameLength) * size_t(channels), 0);
  int failed = 0;
  for (size_t f = 0; f < audio.frames.size(); ++f) {
    const uint8_t* pcm = nullptr;
    const int rc = aac.decode(audio.frames[f].data(), uint32_t(audio.frames[f].size()), &pcm);
    std::vector<int16_t> samples(silence);
    if (rc != 0 || !pcm) {
      ++failed;
      std::fprintf(stderr, "aac-decode: frame %zu: %s\n", f, vekhost::AacDecoderAdapterStatusText(rc));
    } else {
      std::copy_n(reinterpret_cast<const int16_t*>(pcm), samples.size(), samples.begin());
      ToWavOrder(samples.data(), int(samples.size()), channels, order);
    }
    vekdemo::NoteProgress(long(f + 1) * vekhost::AacDecoderAdapter::kFrameLength, aac.sampleRate());
    if (!wav.Write(samples.data(), int(samples.size()), channels, aac.sampleRate()))
      return Fail(std::string("cannot write '") + out + "'");
  }
  if (!wav.Finish()) return Fail(std::string("cannot write '") + out + "'");
  std::printf("aac-decode: %zu frames, %d failed, %d Hz, %d channels (MP4) -> %s\n", audio.frames.size(), failed,
              aac.sampleRate(), channels, out);
  return failed ? vekdemo::kExitFailure : vekdemo::kExitSuccess;
}

bool StartsAdtsOrAdif(const std::vector<unsigned char>& data, size_t size) {
  return (size >= 2 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) ||
         (size >= 4 && data[0] == 'A' && data[1] == 'D' && data[2] == 'I' && data[3] == 'F');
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
  if (!stream) return Fail(std::string("cannot read '") + in + "': no such file or not readable");
  stream.seekg(0, std::ios::end);
  const std::streamoff length = stream.tellg();
  stream.seekg(0, std::ios::beg);
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  std::vector<unsigned char> data(size + kHeaderPadding, 0);
  if (size && !stream.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return Fail(std::string("cannot read '") + in + "'");
  }
  if (!StartsAdtsOrAdif(data, size)) return DecodeMp4(in, out);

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
    vekdemo::NoteProgress(long(frames) * (info.num_samples / ch), rate_hz);
    // Every frame arrives as 16-bit samples (the default output type).
    int16_t* samples = static_cast<int16_t*>(const_cast<void*>(pcm));
    ToWavOrder(samples, info.num_samples, ch, WavOrder(ch, ch == 8 ? 7 : ch, 0, 0, 0));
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
