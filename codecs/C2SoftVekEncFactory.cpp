// The plug-in's factory and its two entry points, which a component store resolves by name after
// loading the library.
#include <exception>
#include <memory>

#include "C2SoftVekEnc.h"
#include "c2platform/log.h"
#include "vek_c2_store.h"

namespace android {

class C2SoftVekEncFactory : public C2ComponentFactory {
 public:
  // Takes the vendor store's reflector, shared by every parameter set this factory makes. It stays
  // empty when the store or its reflector is missing or of another kind.
  C2SoftVekEncFactory() {
    std::shared_ptr<C2ComponentStore> store = GetVekAudioCodec2VendorComponentStore();
    if (store) mReflector = std::dynamic_pointer_cast<C2ReflectorHelper>(store->getParamReflector());
  }
  ~C2SoftVekEncFactory() override = default;

  bool hasReflector() const { return mReflector != nullptr; }

  // A component with its own parameter set; the framework's deleter destroys it.
  c2_status_t createComponent(c2_node_id_t id, std::shared_ptr<C2Component>* const component,
                              ComponentDeleter deleter) override {
    if (!component) return C2_BAD_VALUE;
    try {
      auto impl = std::make_shared<C2SoftVekEnc::IntfImpl>(mReflector);
      if (!deleter) deleter = std::default_delete<C2Component>();
      *component = std::shared_ptr<C2Component>(new C2SoftVekEnc(kC2SoftVekEncName, id, impl), std::move(deleter));
      return C2_OK;
    } catch (const std::exception& e) {
      __android_log_print(C2_LOG_ERROR, kC2SoftVekEncTag, "createComponent failed: %s", e.what());
      component->reset();
      return C2_CORRUPTED;
    }
  }

  c2_status_t createInterface(c2_node_id_t id, std::shared_ptr<C2ComponentInterface>* const intf,
                              InterfaceDeleter deleter) override {
    if (!intf) return C2_BAD_VALUE;
    try {
      auto impl = std::make_shared<C2SoftVekEnc::IntfImpl>(mReflector);
      if (!deleter) deleter = std::default_delete<C2ComponentInterface>();
      *intf = std::shared_ptr<C2ComponentInterface>(new SimpleC2Interface<C2SoftVekEnc::IntfImpl>(kC2SoftVekEncName, id, impl),
                                                    std::move(deleter));
      return C2_OK;
    } catch (const std::exception& e) {
      __android_log_print(C2_LOG_ERROR, kC2SoftVekEncTag, "createInterface failed: %s", e.what());
      intf->reset();
      return C2_CORRUPTED;
    }
  }

 private:
  std::shared_ptr<C2ReflectorHelper> mReflector;
};

}  // namespace android

extern "C" __attribute__((visibility("default"))) C2ComponentFactory* CreateCodec2Factory() {
  __android_log_print(C2_LOG_VERBOSE, android::kC2SoftVekEncTag, "in %s", "CreateCodec2Factory");
  try {
    auto factory = std::make_unique<android::C2SoftVekEncFactory>();
    if (!factory->hasReflector()) {
      __android_log_print(C2_LOG_ERROR, android::kC2SoftVekEncTag, "vendor store has no parameter reflector");
      return nullptr;
    }
    return factory.release();
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, android::kC2SoftVekEncTag, "CreateCodec2Factory failed: %s", e.what());
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) void DestroyCodec2Factory(C2ComponentFactory* factory) {
  __android_log_print(C2_LOG_VERBOSE, android::kC2SoftVekEncTag, "in %s", "DestroyCodec2Factory");
  delete factory;
}
