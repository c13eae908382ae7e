// vekdemo aac-encode IN.wav OUT.aac [--bitrate N]: codes a WAV file to an ADTS stream with the
// SDK's AAC-LC encoder. 1, 2 and 6 channels (6 in WAV order L R C LFE Ls Rs, coded as 5.1).
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aacenc/aac_encoder.h"
#include "aacenc/aac_encoder_config.h"
#include "command.h"
#include "wav_input.h"

namespace {

constexpr char kCommand[] = "aac-encode";
constexpr char kUsage[] =
    "usage: vekdemo aac-encode IN.wav OUT.aac [--bitrate N]\n"
    "  IN.wav: 1, 2 or 6 channels (6 in WAV order L R C LFE Ls Rs, coded as 5.1)\n"
    "  N: kbit/s of all channels (default 128, 480 for 6 channels); the encoder codes at the input's\n"
    "     rate from a lowest bitrate up to below the rate that fills its largest frame; at 48000 Hz:\n"
    "     1 channel 40 to 287, 2 channels 96 to 575, 6 channels 480 to 1536; a bitrate outside the\n"
    "     input's range is refused, naming the limit\n";
constexpr int kMaxParsedKbps = 1536;
constexpr int kMaxBlockBytesPerChannel = 768;  // the largest raw data block of a channel

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }
int Usage(const std::string& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }

// The settings of a stream: the channels of the input (6 coded as 5.1) at its rate.
AACEncoderUserConfig UserConfig(int channels, int sampleRate, int kbps) {
  AACEncoderUserConfig user{};
  user.msSwitch = 2;  // M/S and intensity stereo as the tuning row chose
  user.isSwitch = 2;
  user.pnsSwitch = 0;  // cleared by the loader in any case
  user.bitrateKbps = int16_t(kbps);
  user.sampleRate = uint32_t(sampleRate);
  user.channels = int16_t(channels);
  user.layoutName = channels == 6 ? "5.1" : nullptr;
  user.outputFormat = 1;
  return user;
}

// The bitrates in kbit/s the encoder codes as asked for `channels` at `sampleRate`: from the
// lowest whose tuning row keeps the input's rate (below it the encoder would code at a lower rate,
// or without tuning at a bitrate of its own) to the highest whose mean frame stays below the
// largest frame (above it the encoder clamps the bitrate or runs out of bits). lowest 0: none.
struct KbpsRange {
  int lowest = 0, highest = 0;
};
KbpsRange CodedRange(int channels, int sampleRate) {
  KbpsRange range;
  const long fill = long(kMaxBlockBytesPerChannel) * 8 * channels * sampleRate / 1024;  // bit/s
  range.highest = int(std::min<long>((fill - 1) / 1000, kMaxParsedKbps));
  for (int kbps = 8; kbps <= range.highest && range.lowest == 0; ++kbps) {
    AACEncoderUserConfig user = UserConfig(channels, sampleRate, kbps);
    AACEncoderConfig cfg{};
    if (LoadAACEncoderConfiguration(&cfg, &user) == 1 && cfg.sampleRate == sampleRate) range.lowest = kbps;
  }
  return range;
}

// The sample rates at which the encoder codes `channels`, in words: "for 2 channels it codes
// 22050, 24000, 32000, 44100 and 48000 Hz".
std::string CodedRates(int channels) {
  static constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  std::vector<int> coded;
  for (int rate : kRates)
    if (CodedRange(channels, rate).lowest > 0) coded.push_back(rate);
  std::string text = "for " + std::to_string(channels) + (channels == 1 ? " channel" : " channels") + " it codes ";
  if (coded.empty()) return text + "no sample rate";
  for (size_t k = 0; k < coded.size(); ++k)
    text += (k == 0 ? "" : k + 1 == coded.size() ? " and " : ", ") + std::to_string(coded[k]);
  return text + " Hz";
}

bool ParseBitrate(const char* text, int* kbps) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 8 || v > 1536) return false;
  *kbps = int(v);
  return true;
}

int Run(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  int kbps = 0;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const vekdemo::Argument kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind == vekdemo::Argument::kEnd) continue;
    if (kind == vekdemo::Argument::kOperand) {
      if (!vekdemo::TakeInOrOut(argv[i], in, out)) return Usage(std::string("unexpected argument '") + argv[i] + "'");
    } else if (std::strcmp(argv[i], "--bitrate") == 0) {
      if (i + 1 >= argc || !ParseBitrate(argv[i + 1], &kbps))
        return Usage(std::string("malformed --bitrate '") + (i + 1 < argc ? argv[i + 1] : "") +
                     "' (kbit/s, an integer from 8 to 1536)");
      ++i;
    } else {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  if (!in || !out) return Usage("takes IN.wav OUT.aac");

  SF_INFO info{};
  vekdemo::SndFile input;
  if (const int status = vekdemo::OpenAudioInput(kCommand, in, info, input)) return status;
  SNDFILE* file = input.release();
  const int channels = info.channels;
  if (channels != 1 && channels != 2 && channels != 6) {
    sf_close(file);
    return Fail("unsupported channel count " + std::to_string(channels) + " (1, 2 or 6)");
  }
  if (info.frames == 0) {
    sf_close(file);
    return vekdemo::NoAudio(kCommand, in);
  }
  const bool defaultRate = kbps == 0;
  if (defaultRate) kbps = channels == 6 ? 480 : 128;
  const KbpsRange range = CodedRange(channels, info.samplerate);
  const std::string what = std::to_string(channels) + (channels == 1 ? " channel" : " channels") + " at " +
                           std::to_string(info.samplerate) + " Hz";
  if (range.lowest == 0) {
    sf_close(file);
    return Fail("the encoder codes no bitrate for " + what + " (" + CodedRates(channels) + ")");
  }
  if (kbps < range.lowest || kbps > range.highest) {
    sf_close(file);
    const std::string given = std::to_string(kbps);
    const std::string limit = kbps < range.lowest
                                  ? "at least " + std::to_string(range.lowest) + " kbit/s for " + what +
                                        ": below that the encoder codes at another sample rate"
                                  : "at most " + std::to_string(range.highest) + " kbit/s for " + what;
    if (defaultRate)
      return Fail("the default of " + given + " kbit/s is outside what the encoder codes for " + what +
                  "; give --bitrate from " + std::to_string(range.lowest) + " to " + std::to_string(range.highest));
    return vekdemo::BadOptionValue(kCommand, "--bitrate", given.c_str(), limit);
  }

  AACEncoderUserConfig user = UserConfig(channels, info.samplerate, kbps);
  AACEncoderConfig cfg{};
  LoadAACEncoderConfiguration(&cfg, &user);
  if (cfg.numElements == 0) {
    sf_close(file);
    return Fail("no channel layout for " + std::to_string(channels) + " channels");
  }
  if (cfg.sampleRate != info.samplerate) {
    sf_close(file);
    return Fail(std::to_string(kbps) + " kbit/s codes at " + std::to_string(cfg.sampleRate) + " Hz, but '" + in +
                "' is at " + std::to_string(info.samplerate) + " Hz: resample the input to " +
                std::to_string(cfg.sampleRate) + " Hz, or raise --bitrate (stereo at 48 kHz keeps 48 kHz from 96 "
                "kbit/s up)");
  }
  AACEncoder* enc = AACEncoderOpen(&cfg);
  if (!enc) {
    sf_close(file);
    return Fail("the encoder cannot code this configuration");
  }
  vekdemo::OutputFile output;
  std::string error;
  FILE* dst = output.Open(out, error, nullptr) ? output.Stream("wb") : nullptr;
  if (!dst) {
    if (error.empty()) error = vekdemo::CannotWrite(out, errno);
    AACEncoderClose(enc);
    sf_close(file);
    return Fail(error);
  }
  const int N = cfg.frameLength;
  std::vector<int16_t> pcm(size_t(N) * channels);
  std::vector<float> samples;
  std::vector<uint8_t> buffer(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  bool ok = true;
  int flush = 2;  // two frames of silence cover the coding delay
  long long bytes = 0, frames = 0;
  for (;;) {
    sf_count_t got = 0;
    if (flush == 2) got = vekdemo::ReadPcmFrames(file, channels, 16, samples, pcm.data(), N);
    if (got <= 0) {
      if (flush == 0) break;
      --flush;
      got = 0;
    }
    std::fill(pcm.begin() + got * channels, pcm.end(), int16_t(0));
    const int n = AACEncodeFrame(enc, pcm.data(), buffer.data(), int(buffer.size()), nullptr, 0);
    if (n <= 0) {
      error = "encoding frame " + std::to_string(frames) + " failed";
      ok = false;
      break;
    }
    if (std::fwrite(buffer.data(), 1, size_t(n), dst) != size_t(n)) {
      error = vekdemo::CannotWrite(out, errno);
      ok = false;
      break;
    }
    bytes += n;
    ++frames;
    vekdemo::NoteProgress(long(frames) * 1024, int(info.samplerate));
  }
  errno = 0;
  const bool closed = std::fclose(dst) == 0;
  if (ok && !closed) error = vekdemo::CannotWrite(out, errno);
  AACEncoderClose(enc);
  sf_close(file);
  if (!ok || !closed || !output.Commit(error)) return Fail(error);
  const double seconds = double(frames) * N / cfg.sampleRate;
  std::printf("%s: %d ch, %d Hz, %lld frames, %.1f kbit/s\n", out, channels, cfg.sampleRate, frames,
              seconds > 0 ? bytes * 8.0 / seconds / 1000.0 : 0.0);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"aac-encode", "Encode a WAV file to AAC (ADTS)", 20, &Run, 0};

}  // namespace
