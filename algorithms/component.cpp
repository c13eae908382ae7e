// The four instances of the streaming component base.
#include "component.h"

namespace algorithm {

template class Component<SplitComplexArray>;
template class Component<BufferArray<float>>;
template class Component<PointerArray<float>>;
template class Component<float*>;

}  // namespace algorithm
