// FFT and STFT timings: a real forward plus inverse transform per backend and size, and one STFT
// frame (analysis and synthesis) of several channels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "buffers.h"
#include "fft.h"
#include "stft.h"

namespace {

// Times transforms on repeatable noise: the generator is reseeded on each call, so equal lengths
// give equal samples. Both benchmarks create their transform objects before the timed loop, reuse
// them in every iteration and free them afterwards, so setup cost is not measured. In each loop
// the forward step fills the spectrum that the inverse step then reads.
std::vector<float> noise(std::size_t n) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// Arguments: kind, N.
void BM_RealForwardInverse(benchmark::State& state) {
  int const kind = static_cast<int>(state.range(0));
  std::size_t const n = static_cast<std::size_t>(state.range(1));
  FftHandle* h = nullptr;
  if (fftCreate(&h, n, 1, kind) != 0) {
    state.SkipWithError("fftCreate failed");
    return;
  }
  // A real transform of n samples has n / 2 + 1 distinct bins, 513 for n = 1024. The inverse
  // writes to y, so x stays the same for every iteration.
  std::vector<float> x = noise(n), y(n), re(n / 2 + 1), im(n / 2 + 1);
  for (auto _ : state) {
    fftExecuteReal(h, x.data(), re.data(), im.data());
    ifftExecuteReal(h, re.data(), im.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  fftFree(h);
}
// The product gives 2 * 4 = 8 runs, and the extra size makes nine.
BENCHMARK(BM_RealForwardInverse)
    ->ArgNames({"kind", "N"})
    ->ArgsProduct({{3, 4}, {256, 1024, 1920, 2048}})
    // 9600 = 2^7 * 75: a size libavutil has no fast code for, which the stand-in gives KissFFT.
    ->Args({4, 9600});

// Arguments: fftSize, hop, channels.
void BM_StftFrame(benchmark::State& state) {
  int const fftSize = static_cast<int>(state.range(0));
  int const hop = static_cast<int>(state.range(1));
  int const channels = static_cast<int>(state.range(2));
  StftData* ana = nullptr;
  StftData* syn = nullptr;
  // The last argument sets the direction: 0 for the analysis object, 1 for the synthesis object.
  // Success is judged by the pointers below.
  initSTFT(&ana, fftSize, hop, channels, 0);
  initSTFT(&syn, fftSize, hop, channels, 1);
  if (!ana || !syn) {
    state.SkipWithError("initSTFT failed");
    // Both are released because one may exist although the other failed.
    freeSTFT(ana);
    freeSTFT(syn);
    return;
  }
  BufferArray<float> in(static_cast<std::size_t>(channels), static_cast<std::size_t>(hop));
  BufferArray<float> out(static_cast<std::size_t>(channels), static_cast<std::size_t>(hop));
  std::vector<float> src = noise(static_cast<std::size_t>(hop));
  for (int ch = 0; ch < channels; ++ch) {
    std::copy(src.begin(), src.end(), in.pointers[static_cast<std::size_t>(ch)]);
    // The analysis object keeps these pointers and reads through them in each iteration, so the
    // input buffer must outlive the loop.
    ana->input[ch] = in.pointers[static_cast<std::size_t>(ch)];
  }
  // One spectrum per channel, each with 513 bins for a 1024-point transform.
  SplitComplexArray spectrum(channels, fftSize / 2 + 1);
  for (auto _ : state) {
    stft(ana, spectrum.data.data(), channels, false, nullptr);
    istft(syn, spectrum.data.data(), out.pointers.data(), channels);
    benchmark::DoNotOptimize(out.pointers[0]);
  }
  freeSTFT(ana);
  freeSTFT(syn);
}
BENCHMARK(BM_StftFrame)
    ->ArgNames({"fft", "hop", "ch"})
    ->Args({1024, 512, 8})
    ->Args({2048, 960, 4});

}  // namespace
