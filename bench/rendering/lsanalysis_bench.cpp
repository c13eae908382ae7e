// The loudspeaker-input analysis through the simulated capture device, made through the processor
// registry, one 512-sample frame per iteration: type 3 (camera analysis inside) and type 4 (the
// binaural capture chain inside), each on six channels of independent noise in the 5.1 layout
// (30, -30, 0, LFE, 110, -110). The counter rtf is the time per frame over the frame's duration.
#include <benchmark/benchmark.h>

#include <memory>

#include "../support/bench_util.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;
constexpr int kInputs = 6;

void RunLsAnalysis(benchmark::State& state, vrprocessor::ProcessorType type) {
  vekbench::RunProcessor(state, type, vekbench::Config(kInputs, 2, kFrame, kRate, vekbench::Layout51()),
                         vekbench::NoisePcm(kInputs, 16, kFrame, 7), vekbench::NoSetup);
}

void BM_LsAnalysis_51(benchmark::State& state) { RunLsAnalysis(state, vrprocessor::ProcessorType::LsAnalysisProcessor); }
BENCHMARK(BM_LsAnalysis_51)->Unit(benchmark::kMicrosecond);

void BM_LsAnalysisBin_51(benchmark::State& state) {
  RunLsAnalysis(state, vrprocessor::ProcessorType::LsAnalysisProcessorBin);
}
BENCHMARK(BM_LsAnalysisBin_51)->Unit(benchmark::kMicrosecond);

}  // namespace
