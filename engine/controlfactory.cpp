// Control lookup for every holder type. Each (interface, holder) pair that hosts may ask for is
// instantiated here; the processor behind a holder is asked as a BaseProcessor.
#include "baseprocessor.h"
#include "vrprocessor/control_factory.h"

namespace vrprocessor {

namespace {

BaseProcessor const* ProcessorOf(IProcessor const* holder) {
  return dynamic_cast<BaseProcessor const*>(holder);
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

#define VEK_INSTANTIATE_LOOKUP(name, kind, field, cls, iface)                         \
  template bool ControlFactory::SupportControl<iface, IProcessor>(IProcessor const*); \
  template iface* ControlFactory::GetControl<iface, IProcessor>(IProcessor const*);
VEK_PROCESSOR_CONTROL_KINDS(VEK_INSTANTIATE_LOOKUP)
#undef VEK_INSTANTIATE_LOOKUP

}  // namespace vrprocessor
