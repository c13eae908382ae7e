/*
 * Runs one or two streams per block and, where their output cannot be used directly, feeds it
 * through a mixer. Init checks the streams and chooses between direct running and InitMixer, which
 * wires the mixer to the streams' buffers. From then on a null or non-null mixer decides where
 * SetOutputBuffer sends the output, so Init has to come before it.
 */
#include "processorengine.h"
#include "allocation_note.h"

#include <algorithm>

namespace vrprocessor {

ProcessorEngine::ProcessorEngine() = default;
ProcessorEngine::~ProcessorEngine() = default;

unsigned int ProcessorEngine::Init(ProcessorEngineConfig const& c, std::vector<IEngineStream*>& list) {
  unsigned int status = 1;
  try {
    config = c;
    std::vector<EngineStream*> accepted;
    // A null entry, or a stream of another class, casts to null and is refused below before the
    // member list is replaced.
    for (IEngineStream* s : list) accepted.push_back(dynamic_cast<EngineStream*>(s));
    bool const countOk = !accepted.empty() && static_cast<int>(accepted.size()) <= maxStreams;
    if (!countOk || std::find(accepted.begin(), accepted.end(), nullptr) != accepted.end()) return 1;
    streams = std::move(accepted);
    ProcessorConfig const& first = streams.front()->GetConfig();
    if (streams.size() == 1 && first.outputType == c.outputType && first.outputChannels == c.channels) {
      mixer.reset();
      return 0;
    }
    status = InitMixer();
  } catch (...) {
    vrprocessor::NoteCurrentException();
    status = 1;
  }
  // A mixer that failed its set-up would read buffers of streams it was not set up for.
  if (status != 0) mixer.reset();
  return status;
}

unsigned int ProcessorEngine::InitMixer() {
  mixer.reset();
  // The mixer reads the streams' internal buffers channel by channel.
  ProcessorConfig m;
  for (EngineStream const* s : streams) {
    ProcessorConfig const& sc = s->GetConfig();
    if (sc.outputType != DataType::Planar) return 16;
    // Keeps the pointer list built below exactly as long as the mixer's input channel count.
    if (static_cast<int>(s->GetOutputBuffer().pointers.size()) != sc.outputChannels) return 1;
    m.inputChannels += sc.outputChannels;
  }
  m.outputChannels = config.channels;
  m.inputType = streams.front()->GetConfig().inputType;
  m.outputType = config.outputType;
  m.frameSize = config.frameSize;
  m.sampleRate = config.sampleRate;
  m.lsConfig = config.lsConfig;

  ProcessorFactory factory;
  mixer.reset(factory.CreateProcessor(ProcessorType::MixerProcessor));
  if (!mixer) return 1;
  if (unsigned int refused = mixer->Init(m)) return refused;

  // Channels are joined in stream order: streams of 2 and 6 channels fill entries 0 to 1 and 2 to
  // 7.
  std::vector<float const*> inputs;
  for (EngineStream const* s : streams) {
    auto const& p = s->GetOutputBuffer().pointers;
    inputs.insert(inputs.end(), p.begin(), p.end());
  }
  mixer->SetInputBuffer(inputs.data());

  // Align on the processors' own latencies, so that a repeated Init gives the same delays.
  auto own = [](EngineStream const* s) { return s->GetLatency() - s->GetAdditionalDelay(); };
  int largest = own(streams.front());
  for (EngineStream const* s : streams) largest = std::max(largest, own(s));
  // The slowest stream gets no extra delay and the other the difference: own latencies of 512 and
  // 128 give delays of 0 and 384.
  for (EngineStream* s : streams) s->SetAdditionalDelay(largest - own(s));
  return 0;
}

void ProcessorEngine::SetOutputBuffer(float* const* output) {
  if (mixer) {
    mixer->SetOutputBuffer(output);
  } else if (!streams.empty()) {
    streams.front()->SetDirectOutputBuffer(output);
  }
}

unsigned int ProcessorEngine::Process() {
  unsigned int status = 0;
  // Streams run before the mixer because it reads the buffers they fill. A failure does not stop
  // the rest, and the first non-zero status is returned: 0 and 5 from the streams, then 3 from the
  // mixer, give 5.
  for (EngineStream* s : streams) {
    unsigned int const r = s->Process();
    if (status == 0) status = r;
  }
  if (mixer) {
    unsigned int const r = mixer->Process();
    if (status == 0) status = r;
  }
  return status;
}

std::unique_ptr<IProcessorEngine> MakeProcessorEngine() {
  try {
    return std::make_unique<ProcessorEngine>();
  } catch (...) {
    vrprocessor::NoteCurrentException();
    return nullptr;
  }
}

}  // namespace vrprocessor
