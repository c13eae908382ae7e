// One frame's spatial metadata work on 32 bands with 1 and 2 directions, version 0 and version 1
// in groups of 2: quantizeDynamicMeta + writeSample (encoder side) and readSample +
// dequantizeDynamicMeta (decoder side). The global operator new is replaced by a counting one;
// the counter "allocs_per_frame" is the number of allocations inside the frame calls (expected 0).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "codec/spac_test_util.h"
#include "decoder/spac_decoder_util.h"
#include "spac_bitstream_reader.h"
#include "spac_bitstream_writer.h"

namespace {
// Measures the cost and the heap use of encoding and decoding one frame of spatial metadata. Every
// replaced operator new ends in one function, which counts a call only while a flag is up, and the
// benchmarks raise that flag just around the calls under test. The write benchmark needs a
// successful writeConfig first; the read benchmark uses the same writer to produce its input, then
// sets up a reader and its records from those bytes. Both share the counter, so each resets it
// before its loop.
bool gCounting = false;
long gAllocations = 0;
// Kept out of line so the compiler does not pair the replaced operators with malloc and free.
__attribute__((noinline)) void* take(std::size_t n) {
  if (gCounting) ++gAllocations;
  // malloc(0) may return null, which operator new would take for exhausted memory; asking for at
  // least one byte avoids that.
  return std::malloc(n ? n : 1);
}
__attribute__((noinline)) void give(void* p) { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Reports failure by returning null instead of throwing, but is counted like the other forms.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// The memory comes from malloc, so each delete form has to end in free; the sized ones ignore the
// size.
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }

namespace {

using namespace vraudio;

// Any version other than 0 gets the second shape.
spactest::StreamShape Shape(int directions, unsigned long version) {
  // Version 1 in groups of 2 (band-table row 16), 4 microphones; focus on.
  return version == 0 ? spactest::StreamShape{32, directions, 4, 1, 0, true, false, {0, 1, 2, 3}}
                      : spactest::StreamShape{32, directions, 4, 2, 16, true, false, {1, 2, 3, 4}};
}

// The writer is released through its own destroy(), so unique_ptr needs this in place of a plain
// delete.
struct WriterDeleter {
  void operator()(SpacMetaBitstreamWriter* w) const { w->destroy(); }
};
struct ReaderDeleter {
  void operator()(SpacMetaBitstreamReader* r) const { r->destroy(); }
};

// Gives a mean per iteration: 3000 allocations in 1000 iterations would read 3.
void Report(benchmark::State& state) {
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(gAllocations) / static_cast<double>(state.iterations()));
}

void BM_QuantizeAndWrite(benchmark::State& state) {
  const int directions = static_cast<int>(state.range(0));
  const unsigned long version = static_cast<unsigned long>(state.range(1));
  spactest::EncoderStream st(Shape(directions, version));
  std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter> w(
      SpacMetaBitstreamWriter::create(EncodingMode::Spac, version, version == 0 ? 1 : 2));
  vekaudiocodec::CodecData config;
  if (!st.box || !w->writeConfig(st.box, config)) {
    state.SkipWithError("configuration refused");
    return;
  }
  std::mt19937 rng(1);
  // Filled once with a fixed seed, so each iteration quantizes from the same sample object and
  // runs are comparable.
  st.Fill(rng, true);
  long bytes = 0;
  gAllocations = 0;
  for (auto _ : state) {
    gCounting = true;
    quantizeDynamicMeta(st.box, st.sample, &st.dm);
    // Starts at 0 each time, so a call that yields no bytes adds nothing, and bytes_per_frame
    // averages over all calls.
    int n = 0;
    benchmark::DoNotOptimize(w->writeSample(st.box, st.sample, n));
    gCounting = false;
    bytes += n;
  }
  Report(state);
  state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}

void BM_ReadAndDequantize(benchmark::State& state) {
  const int directions = static_cast<int>(state.range(0));
  const unsigned long version = static_cast<unsigned long>(state.range(1));
  spactest::EncoderStream st(Shape(directions, version));
  std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter> w(
      SpacMetaBitstreamWriter::create(EncodingMode::Spac, version, version == 0 ? 1 : 2));
  vekaudiocodec::CodecData config;
  if (!st.box || !w->writeConfig(st.box, config)) {
    state.SkipWithError("configuration refused");
    return;
  }
  std::vector<uint8_t> configBytes = config.data ? std::vector<uint8_t>(config.data, config.data + config.size)
                                                 : std::vector<uint8_t>();
  std::mt19937 rng(2);
  std::vector<uint8_t> unit;
  // Version 1 takes two frames to fill its group, so the writer is called twice; unit keeps the
  // last non-null result.
  for (int f = 0; f < (version == 0 ? 1 : 2); ++f) {
    st.Fill(rng, true);
    st.Quantize();
    int n = 0;
    const uint8_t* p = w->writeSample(st.box, st.sample, n);
    if (p) unit.assign(p, p + n);
  }
  std::unique_ptr<SpacMetaBitstreamReader, ReaderDeleter> r(SpacMetaBitstreamReader::create(version));
  // Version 0 is configured from the separate configuration bytes, while version 1 is peeked from
  // the sample unit itself and skips readConfig.
  std::vector<uint8_t>& first = version == 0 ? configBytes : unit;
  r->setBitstreamBuffer(first.data(), first.size());
  SPACConfigBox peek{};
  if (!r->peekConfig(peek)) {
    state.SkipWithError("peek failed");
    return;
  }
  // Set by hand before the records are built from peek.
  peek.frameLength = 512;
  spactest::OwnedRecords rec(peek);
  if (version == 0 && !r->readConfig(*rec.box)) {
    state.SkipWithError("configuration read failed");
    return;
  }
  // Switches the reader from the configuration to the sample unit; the loop does not set the
  // buffer again.
  r->setBitstreamBuffer(unit.data(), unit.size());
  gAllocations = 0;
  for (auto _ : state) {
    gCounting = true;
    benchmark::DoNotOptimize(r->readSample(rec.box, rec.sample));
    dequantizeDynamicMeta(rec.sample);
    gCounting = false;
  }
  Report(state);
}

// Registers four cases, in the order (1, 0), (2, 0), (1, 1), (2, 1); the argument order must match
// range(0) and range(1) above.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"directions", "version"});
  for (int version : {0, 1}) {
    for (int directions : {1, 2}) b->Args({directions, version});
  }
}

}  // namespace

BENCHMARK(BM_QuantizeAndWrite)->Apply(Cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndDequantize)->Apply(Cases)->Unit(benchmark::kMicrosecond);
