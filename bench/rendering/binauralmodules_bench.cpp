// The convolutions of the virtual-loudspeaker path, per hop of 512 samples: the binaural
// conversion of 36 loudspeaker signals (FFT 1024), the decorrelation of 12 channels (FFT 4096), and
// the 12 decorrelator channels straight to the two ears (partitioned, FFT 1024).
// Times are per iteration, one iteration being one hop. The built-in tables are used when their
// readers serve them; the timing does not depend on the filter values.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "binauralmodules.h"
#include "buffers.h"
#include "partitionedconvolution.h"
#include "processortables.h"

namespace {

// Times three convolution stages on noise from fixed seeds, so repeated runs see the same signals.
// Each benchmark creates its state with an init call, gives it to a unique_ptr whose deleter is
// the matching free function, loads the filter spectra and then processes one unchanged input hop
// per iteration. The third benchmark combines the state objects of the other two, so their filters
// must be in place before it builds its own.
constexpr int kHop = 512;

// Writes into storage owned by the caller: each of the count spectra must have room for bins
// values in both its real and its imaginary array.
void FillRandom(DSPSplitComplex const* spectra, int count, int bins, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < bins; ++k) {
      spectra[i].real[k] = dist(gen);
      spectra[i].imag[k] = dist(gen);
    }
  }
}

BufferArray<float> NoiseChannels(int channels, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  BufferArray<float> b(static_cast<std::size_t>(channels), kHop);
  // One generator runs on through all channels, so their samples differ from each other.
  for (auto& ch : b.data) {
    for (float& x : ch) x = dist(gen);
  }
  return b;
}

void BM_ConvertToBinaural36(benchmark::State& state) {
  // The transform is twice the hop, 1024 points, which gives 1024 / 2 + 1 = 513 bins, the same as
  // kHop + 1.
  constexpr int kCount = kVirtualLoudspeakers, kFft = 2 * kHop, kBins = kHop + 1;
  ConvToBinData* conv = nullptr;
  initConvToBinData(&conv, kCount, kFft, kHop);
  // The free function returns a pointer, which the deleter type has to spell out; unique_ptr
  // ignores the value.
  std::unique_ptr<ConvToBinData, ConvToBinData* (*)(ConvToBinData*)> owner(conv, freeConvToBinData);
  std::vector<float> az(kCount), el(kCount);
  // If the reader fails, both ears are overwritten, so table data and noise never mix. The angles
  // are required by the reader but not used afterwards.
  if (!ReadHrtfFilters(conv->hrtfLeft, conv->hrtfRight, kBins, kCount, az.data(), el.data())) {
    FillRandom(conv->hrtfLeft, kCount, kBins, 1);
    FillRandom(conv->hrtfRight, kCount, kBins, 2);
  }
  BufferArray<float> in = NoiseChannels(kCount, 3);
  std::vector<float> left(kHop), right(kHop);
  for (auto _ : state) {
    convertToBinaural(conv, in.pointers.data(), left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}
BENCHMARK(BM_ConvertToBinaural36)->Unit(benchmark::kMicrosecond);

void BM_DecorrelateAndAdd12(benchmark::State& state) {
  constexpr int kCount = 12, kFft = 4096, kBins = kFft / 2 + 1;
  DecorrData* decorr = nullptr;
  initDecorrData(&decorr, kHop, kFft, kCount, 1);
  std::unique_ptr<DecorrData, DecorrData* (*)(DecorrData*)> owner(decorr, freeDecorrData);
  // Noise replaces all 12 filters when the reader fails; each has 4096 / 2 + 1 = 2049 bins.
  if (!ReadDecorrFilters(decorr->filters, kBins, kCount)) FillRandom(decorr->filters, kCount, kBins, 4);
  // Must follow the filter load, since it works on the spectra just written.
  updateDecorrFilters(decorr);
  BufferArray<float> in = NoiseChannels(kCount, 5);
  // The output has one channel per virtual loudspeaker, not one per decorrelator input.
  BufferArray<float> out(kVirtualLoudspeakers, kHop);
  for (auto _ : state) {
    decorrelateAndAdd(decorr, out.pointers.data(), in.pointers.data());
    benchmark::DoNotOptimize(out.pointers.data());
  }
}
BENCHMARK(BM_DecorrelateAndAdd12)->Unit(benchmark::kMicrosecond);

// The ear spectra of 12 live decorrelator channels, as the loudspeaker renderer sums them.
void BM_DecorrBinauralAccumulate12(benchmark::State& state) {
  // Two bin counts are in play: 2049 for the long decorrelator filters and 513 for the ear filters
  // and the output spectra. Mixing them up would overrun the shorter arrays.
  constexpr int kCount = 12, kFft = 4096, kBins = kFft / 2 + 1, kConvBins = kHop + 1;
  DecorrData* decorr = nullptr;
  initDecorrData(&decorr, kHop, kFft, kCount, 1);
  std::unique_ptr<DecorrData, DecorrData* (*)(DecorrData*)> decorrOwner(decorr, freeDecorrData);
  if (!ReadDecorrFilters(decorr->filters, kBins, kCount)) FillRandom(decorr->filters, kCount, kBins, 4);
  ConvToBinData* conv = nullptr;
  initConvToBinData(&conv, kVirtualLoudspeakers, 2 * kHop, kHop);
  std::unique_ptr<ConvToBinData, ConvToBinData* (*)(ConvToBinData*)> convOwner(conv, freeConvToBinData);
  std::vector<float> az(kVirtualLoudspeakers), el(kVirtualLoudspeakers);
  if (!ReadHrtfFilters(conv->hrtfLeft, conv->hrtfRight, kConvBins, kVirtualLoudspeakers, az.data(), el.data())) {
    FillRandom(conv->hrtfLeft, kVirtualLoudspeakers, kConvBins, 1);
    FillRandom(conv->hrtfRight, kVirtualLoudspeakers, kConvBins, 2);
  }
  DecorrBinauralData* ears = nullptr;
  // Takes both filter sets, so it comes after the two loads above.
  initDecorrBinaural(&ears, decorr, conv);
  // Declared last and therefore freed first, while the decorrelator and the converter it was built
  // from still exist.
  std::unique_ptr<DecorrBinauralData, DecorrBinauralData* (*)(DecorrBinauralData*)> owner(ears, freeDecorrBinaural);
  BufferArray<float> in = NoiseChannels(kCount, 5);
  // Real and imaginary parts for each ear, all starting at zero.
  std::vector<float> lRe(kConvBins), lIm(kConvBins), rRe(kConvBins), rIm(kConvBins);
  for (auto _ : state) {
    decorrBinauralAccumulate(ears, in.pointers.data(), lRe.data(), lIm.data(), rRe.data(), rIm.data());
    benchmark::DoNotOptimize(lRe.data());
    benchmark::DoNotOptimize(rRe.data());
  }
}
BENCHMARK(BM_DecorrBinauralAccumulate12)->Unit(benchmark::kMicrosecond);

}  // namespace
