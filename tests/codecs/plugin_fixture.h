// The plug-in loaded as a component store loads it: dlopen, then both entry points by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "c2platform/c2_component.h"

namespace vektest {

struct Plugin {
  void* handle = nullptr;
  C2ComponentFactory::CreateCodec2FactoryFunc create = nullptr;
  C2ComponentFactory::DestroyCodec2FactoryFunc destroy = nullptr;
};

// Loaded once per process and kept loaded, as a store keeps its plug-ins.
inline const Plugin& plugin() {
  static const Plugin p = [] {
    Plugin q;
    q.handle = dlopen(VEK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (q.handle) {
      q.create = reinterpret_cast<C2ComponentFactory::CreateCodec2FactoryFunc>(dlsym(q.handle, "CreateCodec2Factory"));
      q.destroy = reinterpret_cast<C2ComponentFactory::DestroyCodec2FactoryFunc>(dlsym(q.handle, "DestroyCodec2Factory"));
    }
    return q;
  }();
  return p;
}

using FactoryPtr = std::unique_ptr<C2ComponentFactory, C2ComponentFactory::DestroyCodec2FactoryFunc>;

inline FactoryPtr makeFactory() {
  const Plugin& p = plugin();
  if (!p.create || !p.destroy) return FactoryPtr(nullptr, nullptr);
  return FactoryPtr(p.create(), p.destroy);
}

inline std::shared_ptr<C2ComponentInterface> makeInterface(C2ComponentFactory& factory, c2_node_id_t id = 1) {
  std::shared_ptr<C2ComponentInterface> intf;
  if (factory.createInterface(id, &intf, std::default_delete<C2ComponentInterface>()) != C2_OK) return nullptr;
  return intf;
}

}  // namespace vektest
