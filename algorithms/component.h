// Streaming component base of the capture enhancement blocks (focus, beams, noise microphone,
// motor noise).
//
// A component keeps pointers to its input and output buffers (borrowed: the owner keeps them alive
// while the component is used) and an enable flag, and runs one frame per Process call. The base
// never consults the flag itself: each component decides in its Process what being switched off
// means, and an owner that finds a component switched off may skip it. Nothing here allocates.
#pragma once

#include "../engine/buffers.h"

namespace algorithm {

template <typename T>
class Component {
 public:
  Component() = default;
  Component(Component const&) = delete;
  Component& operator=(Component const&) = delete;
  virtual ~Component() = default;

  // Store the buffer pointers (not owned). Derived classes may extend them to pass the buffers on
  // to inner blocks.
  virtual void SetInputBuffer(T& in) { input = &in; }
  virtual void SetOutputBuffer(T& out) { output = &out; }
  // One frame.
  virtual void Process() = 0;

  void SetEnable(bool enable) { enabled = enable; }
  bool IsEnabled() const { return enabled; }
  // Null until set.
  T* GetInputBuffer() const { return input; }
  T* GetOutputBuffer() const { return output; }

 protected:
  T* input = nullptr;   // not owned
  T* output = nullptr;  // not owned
  bool enabled = true;
};

// The instances built once in component.cpp.
extern template class Component<SplitComplexArray>;
extern template class Component<BufferArray<float>>;
extern template class Component<PointerArray<float>>;
extern template class Component<float*>;

}  // namespace algorithm
