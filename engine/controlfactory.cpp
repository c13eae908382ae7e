// Control lookup for every holder type. Each (interface, holder) pair that hosts may ask for is
// instantiated here; the processor behind a holder is asked as a BaseProcessor: a processor
// itself, an engine's mixer, or a stream's processor.
#include "baseprocessor.h"
#include "enginestream.h"
#include "processorengine.h"
#include "vrprocessor/control_factory.h"

namespace vrprocessor {

namespace {

BaseProcessor const* ProcessorOf(IProcessor const* holder) {
  return dynamic_cast<BaseProcessor const*>(holder);
}

BaseProcessor const* ProcessorOf(IProcessorEngine const* holder) {
  auto const* engine = dynamic_cast<ProcessorEngine const*>(holder);
  return engine ? ProcessorOf(engine->GetMixer()) : nullptr;
}

BaseProcessor const* ProcessorOf(IEngineStream const* holder) {
  auto const* stream = dynamic_cast<EngineStream const*>(holder);
  return stream ? ProcessorOf(stream->GetProcessor()) : nullptr;
}

}  // namespace

template <class I, class H>
bool ControlFactory::SupportControl(H const* holder) {
  BaseProcessor const* p = ProcessorOf(holder);
  return p && p->SupportControl<I>();
}

template <class I, class H>
I* ControlFactory::GetControl(H const* holder) {
  BaseProcessor const* p = ProcessorOf(holder);
  return p ? p->GetControl<I>() : nullptr;
}

#define VEK_INSTANTIATE_LOOKUP_FOR(iface, holder)                             \
  template bool ControlFactory::SupportControl<iface, holder>(holder const*); \
  template iface* ControlFactory::GetControl<iface, holder>(holder const*);
#define VEK_INSTANTIATE_LOOKUP(name, kind, field, cls, iface) \
  VEK_INSTANTIATE_LOOKUP_FOR(iface, IProcessor)               \
  VEK_INSTANTIATE_LOOKUP_FOR(iface, IProcessorEngine)         \
  VEK_INSTANTIATE_LOOKUP_FOR(iface, IEngineStream)
VEK_PROCESSOR_CONTROL_KINDS(VEK_INSTANTIATE_LOOKUP)
#undef VEK_INSTANTIATE_LOOKUP
#undef VEK_INSTANTIATE_LOOKUP_FOR

}  // namespace vrprocessor
