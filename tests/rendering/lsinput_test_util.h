// The host side the tests of the two-channel loudspeaker-input renderers share: a planar
// configuration and a processor with its host buffers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fio_trace.h"
#include "support/trace_dir.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/processor_config.h"
#include "support/processor_config.h"

namespace lsinputtest {

// Planar input and output at 48000 Hz.
inline vrprocessor::ProcessorConfig Config(int inputs, int frame = 512, std::string device = "",
                                           int outputs = 2) {
  return testsupport::PlanarConfig(std::move(device), inputs, outputs, frame);
}

// A processor of type P with its host buffers of one frame each: the inputs start at zero, the
// two outputs at `sentinel`, so a frame that writes nothing shows. Run renders whole signals
// frame by frame.
template <class P>
struct Host {
  Host(vrprocessor::ProcessorConfig const& c, float sentinel)
      : config(c),
        processor(new P()),
        in(static_cast<size_t>(c.inputChannels), std::vector<float>(static_cast<size_t>(c.frameSize), 0.0f)),
        out(2, std::vector<float>(static_cast<size_t>(c.frameSize), sentinel)) {
    for (auto& ch : in) inPtr.push_back(ch.data());
    for (auto& ch : out) outPtr.push_back(ch.data());
  }
  unsigned int Init() {
    unsigned int const s = processor->Init(config);
    processor->SetInputBuffer(inPtr.data());
    processor->SetOutputBuffer(outPtr.data());
    return s;
  }
  unsigned int Process() { return processor->Process(); }
  vrprocessor::IInputSpatialControl* spatial() const { return processor->GetInputSpatialControl(); }
  vrprocessor::IInputChannelControl* inputs() const { return processor->GetInputChannelControl(); }
  vrprocessor::IOutputChannelControl* output() const { return processor->GetOutputChannelControl(); }
  vrprocessor::IListenerControl* listener() const { return processor->GetListenerControl(); }
  void Constant(int channel, float value) { std::fill(in[channel].begin(), in[channel].end(), value); }

  // Renders frames of signals[ch] (one vector per input, equal lengths, a multiple of the frame)
  // and returns the two output signals.
  std::vector<std::vector<float>> Run(std::vector<std::vector<float>> const& signals) {
    size_t const frame = static_cast<size_t>(config.frameSize);
    size_t const frames = signals[0].size() / frame;
    std::vector<std::vector<float>> ears(2, std::vector<float>(frames * frame));
    for (size_t f = 0; f < frames; ++f) {
      for (size_t ch = 0; ch < in.size(); ++ch) {
        std::copy_n(signals[ch].begin() + static_cast<long>(f * frame), frame, in[ch].begin());
      }
      EXPECT_EQ(processor->Process(), 0u);
      for (int e = 0; e < 2; ++e) {
        std::copy_n(out[e].begin(), frame, ears[e].begin() + static_cast<long>(f * frame));
      }
    }
    return ears;
  }

  vrprocessor::ProcessorConfig config;
  std::unique_ptr<P> processor;
  std::vector<std::vector<float>> in, out;
  std::vector<float const*> inPtr;
  std::vector<float*> outPtr;
};

// Before a successful Init a renderer refuses a frame and writes nothing, refuses a position,
// reads a gain of 0 and ignores a kind.
template <class P>
void ExpectInertBeforeInit(Host<P>& h, float sentinel) {
  h.processor->SetInputBuffer(h.inPtr.data());
  h.processor->SetOutputBuffer(h.outPtr.data());
  EXPECT_EQ(h.processor->Process(), 1u);
  EXPECT_EQ(h.processor->SetChannelPosition(0, 1.0, 1.0, 1.0), 1);
  double g = 5;
  h.processor->GetChannelGain(0, g);
  EXPECT_EQ(g, 0.0);
  h.processor->SetChannelMetadata(0, vrprocessor::ChannelMetadata::Object);
  EXPECT_EQ(h.out[0][0], sentinel);
}

// Renders `frames` frames of an initialised renderer with its ".meta" trace group ('M', "b")
// written into `dir`.
template <class P>
void WriteMetaTraces(Host<P>& h, tracetest::TraceDir const& dir, long frames) {
  FIO_TRACE trace;
  h.processor->AddTraces(&trace);
  ASSERT_EQ(trace.set_opt_arg('M', "b"), 0);
  std::string err;
  ASSERT_EQ(trace.open("", dir.prefix().c_str(), &err), 0) << err;
  for (long f = 0; f < frames; ++f) {
    ASSERT_EQ(h.processor->Process(), 0u);
    ASSERT_EQ(trace.write(f, &err, nullptr), 0) << err;
  }
}

// Sample `index` of a 32-bit float WAV file with a 44-byte header.
inline float WavFloat(std::vector<unsigned char> const& wav, size_t index) {
  float v = 0;
  uint32_t const word = tracetest::le32(wav, 44 + 4 * index);
  std::memcpy(&v, &word, sizeof v);
  return v;
}

}  // namespace lsinputtest
