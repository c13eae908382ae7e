// SeekSync + Decode per 1024-sample frame of a 48 kHz ADTS stream that ffmpeg's AAC encoder makes
// from 10 s of the music-like signal: stereo at 128 kbit/s, and 5.1 at 384 kbit/s. The "rtf"
// counter is the frame duration over the time per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aacdec/aac_decoder.h"
#include "support/aac/aac_signals.h"

namespace {

// Has ffmpeg encode synthetic PCM through temporary files, loads the resulting ADTS bytes and then
// times a decoder walking over them in memory. The files carry the process id in their names and
// are removed before the stream is returned, so the timed loop does no file access. An empty
// vector is the failure signal, which makes the benchmark skip. In the loop, SeekSync locates a
// frame and Decode receives the payload that follows it.
std::vector<unsigned char> MakeStream(int channels, int kbps) {
  const std::vector<int16_t> pcm = aactest::musicLike(48000, channels, 10.0);
  const std::string base = "/tmp/bench_aacdec_" + std::to_string(getpid());
  const std::string raw = base + ".raw", aac = base + ".aac";
  std::vector<unsigned char> stream;
  FILE* f = std::fopen(raw.c_str(), "wb");
  if (!f) return stream;
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f s16le -ar 48000 -ac " +
                          std::to_string(channels) + " -i '" + raw + "' -c:a aac -b:a " +
                          std::to_string(kbps) + "k -f adts '" + aac + "'";
  if (std::system(cmd.c_str()) == 0 && (f = std::fopen(aac.c_str(), "rb"))) {
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) stream.insert(stream.end(), buf, buf + n);
    std::fclose(f);
  }
  std::remove(raw.c_str());
  std::remove(aac.c_str());
  return stream;
}

void BM_AacDecodeFrame(benchmark::State& state) {
  std::vector<unsigned char> stream =
      MakeStream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  // Length without the 15 zero bytes appended next; the loop wraps at this value, so the padding
  // is never taken as the start of a frame.
  const size_t size = stream.size();
  stream.insert(stream.end(), 15, 0);
  IDecoder* d = nullptr;
  AACCD_CreateDecoder(&d);
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
  unsigned long rate = 0, channels = 0;
  if (d->Init(stream.data(), stream.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
              &frame_length, &sync) != 0) {
    state.SkipWithError("Init failed");
    AACCD_ReleaseDecoder(&d);
    return;
  }
  size_t pos = 0;
  _DECODERFRAMEINFO info;
  int errors = 0;
  for (auto _ : state) {
    if (pos >= size) pos = 0;
    if (d->SeekSync(stream.data() + pos, stream.size() - pos, &consumed, &needed, &frame_bytes) != 0) {
      pos = 0;
      continue;
    }
    // pos must pass the bytes SeekSync consumed before Decode reads there; the payload is added
    // afterwards, so the next search starts behind this frame.
    pos += size_t(consumed);
    const int payload = d->GetADTSAACPayloadLength();
    benchmark::DoNotOptimize(d->Decode(&info, stream.data() + pos, payload));
    errors += info.error != 0;
    pos += size_t(payload);
  }
  // Each iteration stands for 1024 / 48000 s = 21.3 ms of audio, and kIsRate divides the sum by
  // elapsed time: 100 us per frame would read about 213.
  state.counters["rtf"] = benchmark::Counter(1024.0 / 48000.0 * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.counters["errors"] = errors;
  AACCD_ReleaseDecoder(&d);
}

BENCHMARK(BM_AacDecodeFrame)->Args({2, 128})->Args({6, 384})->Unit(benchmark::kMicrosecond);

}  // namespace
