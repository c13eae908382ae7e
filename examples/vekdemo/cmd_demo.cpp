// vekdemo demo [--seconds S] [--out DIR]: the whole road from a capture to headphones, step by
// step, with the SDK's own parts only:
//   1. loads the bundled tuning document;
//   2. simulates a capture of the camera-type device "yr1" (its eight microphones) hearing a noise
//      source at azimuth +90 degrees (to the left) in faint diffuse noise, written to capture.wav;
//   3. encodes it exactly as `vekdemo encode` does ("vekaudio" with our AAC encoder) into
//      capture.m4a, keeping the capture container capture.vcap beside it;
//   4. decodes capture.m4a exactly as `vekdemo decode` does, to binaural.wav;
//   5. measures the interaural level difference (1-8 kHz) of binaural.wav and names the side the
//      source is heard on.
// Files go to demo/ in the build tree unless --out names a folder. This is the default command.
#include <sndfile.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "fft.h"
#include "meta_extractor.h"
#include "micarray.h"
#include "mp4_reader.h"
#include "spac_meta_reader.h"
#include "stream_decode.h"
#include "tuningparametermanager.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "wav_output.h"

namespace {

constexpr char kCommand[] = "demo";
constexpr char kUsage[] =
    "usage: vekdemo demo [--seconds S] [--out DIR]\n"
    "  --seconds S  length of the simulated capture, 1 to 60 seconds (default 3)\n"
    "  --out DIR    where the files go (default: demo/ in the build tree)\n";

constexpr int kRate = 48000;
constexpr char kDevice[] = "yr1";
constexpr double kSourceAzimuthDeg = 90.0;
constexpr double kSourceLevel = 0.1;   // RMS
constexpr double kDiffuseLevel = 0.01;  // 20 dB below the source
constexpr int kDiffuseWaves = 32;

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }
int Usage(const std::string& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

bool MakeFolder(const std::string& dir, std::string& error) {
  std::string path;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      path = dir.substr(0, i);
      if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make the folder '" + path + "': " + std::strerror(errno);
        return false;
      }
    }
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "'" + dir + "' is not a folder";
    return false;
  }
  return true;
}

// Writes planar float PCM as an interleaved float WAV (via a temporary name).
bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& planar, std::string& error) {
  vekdemo::OutputFile output;
  if (!output.Open(path, error)) return false;
  std::unique_ptr<SNDFILE, SndCloser> wav(
      vekdemo::OpenWavOutput(output, kRate, int(planar.size()), SF_FORMAT_FLOAT, 0, error));
  if (!wav) return false;
  const size_t channels = planar.size(), samples = planar.empty() ? 0 : planar[0].size();
  std::vector<float> frame(channels * 4096);
  for (size_t at = 0; at < samples; at += 4096) {
    const size_t n = std::min<size_t>(4096, samples - at);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < channels; ++c) frame[i * channels + c] = planar[c][at + i];
    if (sf_writef_float(wav.get(), frame.data(), sf_count_t(n)) != sf_count_t(n)) {
      error = vekdemo::SndWriteFailure(path, wav.get(), errno);
      return false;
    }
  }
  errno = 0;
  if (sf_close(wav.release()) != 0) {
    error = vekdemo::SndWriteFailure(path, nullptr, errno);
    return false;
  }
  return output.Commit(error);
}

// Energy of one channel of interleaved PCM between 1 and 8 kHz, over 4096-sample Hann frames of
// samples [from, end).
double BandEnergy(const std::vector<float>& pcm, int channels, int channel, size_t from) {
  constexpr size_t kN = 4096;
  const double pi = std::acos(-1.0);
  const size_t samples = pcm.size() / size_t(channels);
  const size_t lo = size_t(1000.0 * kN / kRate), hi = size_t(8000.0 * kN / kRate);
  double energy = 0;
  std::vector<std::complex<double>> x(kN);
  for (size_t at = from; at + kN <= samples; at += kN / 2) {
    for (size_t i = 0; i < kN; ++i)
      x[i] = pcm[(at + i) * size_t(channels) + size_t(channel)] * (0.5 - 0.5 * std::cos(2 * pi * double(i) / kN));
    micarray::Fft(x, -1);
    for (size_t k = lo; k <= hi; ++k) energy += std::norm(x[k]);
  }
  return energy;
}

// The metadata version of the first coded frame of the file at path that carries embedded
// metadata; -1 when none does.
int EmbeddedMetadataVersion(const std::string& path) {
  std::unique_ptr<vekaudiodecoder::MetaExtractor, void (*)(vekaudiodecoder::MetaExtractor*)> extractor(
      vekaudiodecoder::MetaExtractor::create("aac"), [](vekaudiodecoder::MetaExtractor* e) { if (e) e->destroy(); });
  vekdemo::CodedReader reader;
  std::string error;
  if (!extractor || !reader.Open(path, error)) return -1;
  vekdemo::CodedItem frame;
  while (reader.Next(frame, error)) {
    if (frame.kind != vekdemo::CodedItem::kFrame) continue;
    vekaudiocodec::CodecData in, meta;
    in.data = frame.data;
    in.size = uint32_t(frame.size);
    if (extractor->extract(in, meta, size_t(reader.info().sampleRate)) != 0 || meta.size == 0) continue;
    std::vector<unsigned char> bytes(meta.data, meta.data + meta.size);
    const int version = vraudio::SpacMetaReader::peekVersion(bytes.data(), bytes.size());
    return version < 0 ? 0 : version;
  }
  return -1;
}

// Runs another registered subcommand with the given arguments.
int RunCommand(const char* name, const std::vector<std::string>& args) {
  const vekdemo::Command* c = vekdemo::FindCommand(name);
  if (!c) return Fail(std::string("the ") + name + " command is missing from this build");
  std::vector<std::string> words = {name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return c->run(int(words.size()), argv.data());
}

int Run(int argc, char** argv) {
  double seconds = 3.0;
  std::string out = std::string(VEKDEMO_BUILD_DIR) + "/demo";
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    const vekdemo::Argument kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind == vekdemo::Argument::kEnd) continue;
    if (kind == vekdemo::Argument::kOperand) {
      return Usage("unexpected argument '" + a + "'");
    } else if (a == "--seconds") {
      char* end = nullptr;
      errno = 0;
      const double s = value ? std::strtod(value, &end) : 0.0;
      if (!value) return Usage("--seconds needs a number of seconds, 1 to 60");
      if (errno != 0 || end == value || *end != '\0' || !std::isfinite(s))
        return Usage(std::string("malformed --seconds '") + value + "' (a number of seconds, 1 to 60)");
      if (!(s >= 1.0 && s <= 60.0)) return vekdemo::BadOptionValue(kCommand, "--seconds", value, "1 to 60 seconds");
      seconds = s;
      ++i;
    } else if (a == "--out") {
      if (!value) return Usage("--out needs a folder");
      out = value;
      ++i;
    } else {
      return Usage("unexpected argument '" + a + "'");
    }
  }
  std::string error;
  if (!MakeFolder(out, error)) return Fail(error);
  const std::string wavPath = out + "/capture.wav", m4aPath = out + "/capture.m4a",
                    containerPath = out + "/capture.vcap", binauralPath = out + "/binaural.wav";
  // A run that fails leaves none of its files.
  struct RemoveUnlessKept {
    std::vector<std::string> paths;
    bool keep = false;
    ~RemoveUnlessKept() {
      if (!keep)
        for (const std::string& p : paths) std::remove(p.c_str());
    }
  } files{{wavPath, m4aPath, containerPath, binauralPath}};

  std::printf("vekdemo demo: capture -> encode -> decode -> binaural (SDK %s)\n",
              vekaudiodecoder::VekAudioMultiTrackDecoder::version());
  std::printf("\n== 1. tuning: %s\n", vekdemo::BundledTuningPath().c_str());
  if (!vekdemo::LoadTuningFile(vekdemo::BundledTuningPath(), error)) return Fail(error);
  {
    const std::vector<KubCaptureDevicePtr>& devices = TuningParameterManager::getInstance().getDevices();
    std::string names;
    for (const KubCaptureDevicePtr& d : devices)
      names += (names.empty() ? "" : ", ") + std::string(d->nickname ? d->nickname : "(no nickname)");
    std::printf("devices:       %zu (%s); the capture below is of %s\n", devices.size(), names.c_str(), kDevice);
  }

  const int samples = int(std::lround(seconds * kRate));
  std::printf("\n== 2. capture: %.2f s of device %s (8 microphones, cube of 0.1 m): white noise from azimuth "
              "%+.0f deg (left), diffuse noise 20 dB below\n",
              seconds, kDevice, kSourceAzimuthDeg);
  micarray::Simulator sim =
      micarray::PlaneWaveSimulator(micarray::Yr1(0.5), kSourceAzimuthDeg, 0.0, 7, kSourceLevel);
  sim.AddDiffuse(kDiffuseLevel, kDiffuseWaves);
  if (!WriteWav(wavPath, sim.RenderPcm(samples), error)) return Fail(error);
  std::printf("capture:       %s (%d samples per channel, 48000 Hz, float)\n", wavPath.c_str(), samples);

  std::printf("\n== 3. encode: vekdemo encode %s %s --device %s --container %s\n", wavPath.c_str(), m4aPath.c_str(),
              kDevice, containerPath.c_str());
  std::fflush(stdout);
  int status = RunCommand("encode", {wavPath, m4aPath, "--device", kDevice, "--container", containerPath});
  if (status != vekdemo::kExitSuccess) return status;

  std::printf("\n== 4. decode: vekdemo decode %s %s --to binaural\n", m4aPath.c_str(), binauralPath.c_str());
  vekdemo::CodedReader reader;
  if (!reader.Open(m4aPath, error)) return Fail(error);
  vekdemo::DecodeRequest request;
  vekdemo::DecodeSummary summary;
  status = vekdemo::DecodeToWav(kCommand, reader, request, binauralPath, summary, true);
  if (status != vekdemo::kExitSuccess) return status;

  std::printf("\n== 5. result\n");
  const double codedSeconds = double(summary.frames) * 1024.0 / kRate;
  // The output is aligned with the capture: past the frame where the renderer starts, and a
  // window for its onset.
  const size_t from = size_t(std::max(summary.joinFrame, 0)) * 1024 + 4096;
  const double left = BandEnergy(summary.pcm, 2, 0, from), right = BandEnergy(summary.pcm, 2, 1, from);
  std::printf("device:        %s\n", kDevice);
  std::printf("frames:        %ld coded frames of 1024 samples (%.2f s)\n", summary.frames, codedSeconds);
  std::printf("coded bitrate: %.1f kbit/s (AAC audio and embedded metadata)\n",
              codedSeconds > 0 ? double(summary.codedBytes) * 8.0 / codedSeconds / 1000.0 : 0.0);
  const int version = EmbeddedMetadataVersion(m4aPath);
  if (version >= 0)
    std::printf("metadata:      version %d, embedded in the AAC frames\n", version);
  else
    std::printf("metadata:      none found in the frames\n");
  std::printf("decoder delay: %d samples\n", summary.delay);
  if (!(left > 0.0) || !(right > 0.0)) return Fail("the binaural output is silent");
  const double ild = 10.0 * std::log10(left / right);
  const char* side = ild > 1.0 ? "left" : ild < -1.0 ? "right" : "centre";
  std::printf("binaural ILD:  %+.1f dB (1-8 kHz, left minus right): the source is heard on the %s\n", ild, side);
  std::printf("output:        %s\n", binauralPath.c_str());
  files.keep = true;
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"demo", "Capture, encode and decode a simulated scene to binaural [--seconds S]", 5,
                                 &Run, 20};

}  // namespace
