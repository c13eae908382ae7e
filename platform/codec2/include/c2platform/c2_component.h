// Component, component interface, factory and store of the stand-in Codec2 layer.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "c2platform/c2_core.h"
#include "c2platform/c2_param.h"
#include "c2platform/c2_work.h"

// Declares the abstract contract between a codec plug-in and its client; apart from defaulted
// destructors, the classes hold no behaviour or state. A factory hands out a component or a bare
// parameter interface through shared pointers, and a component exposes its own interface through
// intf(). Work travels as lists of unique pointers: queued in by the client, then returned through
// the listener or the flush list. Results are reported as c2_status_t, with objects passed back
// through out-parameters.
class C2ComponentInterface {
 public:
  virtual ~C2ComponentInterface() = default;
  virtual C2String getName() const = 0;
  virtual c2_node_id_t getId() const = 0;
  virtual c2_status_t query_vb(const std::vector<C2Param*>& stackParams,
                               const std::vector<C2Param::Index>& heapParamIndices, c2_blocking_t mayBlock,
                               std::vector<std::unique_ptr<C2Param>>* heapParams) const = 0;
  // The pointers are to non-const parameters, so an implementation can write the resulting value
  // back into the caller's objects; failure records are owned by the caller's vector.
  virtual c2_status_t config_vb(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                                std::vector<std::unique_ptr<C2SettingResult>>* failures) = 0;
  virtual c2_status_t createTunnel_sm(c2_node_id_t targetComponent) = 0;
  virtual c2_status_t releaseTunnel_sm(c2_node_id_t targetComponent) = 0;
  virtual c2_status_t querySupportedParams_nb(std::vector<std::shared_ptr<C2ParamDescriptor>>* params) const = 0;
  // Each entry carries its own status next to its values, so check that as well as the returned
  // status.
  virtual c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>& fields,
                                              c2_blocking_t mayBlock) const = 0;
};

class C2Component {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // The list is passed by value, so ownership of every work item ends up with the listener. The
    // weak pointer must be locked, and the result may be null if the component is already gone.
    virtual void onWorkDone_nb(std::weak_ptr<C2Component> component, std::list<std::unique_ptr<C2Work>> workItems) = 0;
    virtual void onError_nb(std::weak_ptr<C2Component> component, uint32_t errorCode) = 0;
  };

  enum drain_mode_t : uint32_t {
    DRAIN_COMPONENT_WITH_EOS = 0,
    DRAIN_COMPONENT_NO_EOS = 1,
    DRAIN_CHAIN = 0x10000,
    // All 32 bits are set, so a mask test against DRAIN_CHAIN would also match; compare modes for
    // equality.
    NO_DRAIN = ~0u,
  };
  enum flush_mode_t : uint32_t {
    FLUSH_COMPONENT = 0,
  };
  // Values of the component kind and domain parameters.
  enum kind_t : uint32_t { KIND_OTHER = 0, KIND_DECODER = 1, KIND_ENCODER = 2 };
  enum domain_t : uint32_t { DOMAIN_OTHER = 0, DOMAIN_VIDEO = 1, DOMAIN_AUDIO = 2, DOMAIN_IMAGE = 3 };

  virtual ~C2Component() = default;
  virtual c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener, c2_blocking_t mayBlock) = 0;
  virtual c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* items) = 0;
  virtual c2_status_t announce_nb(const std::vector<C2WorkOutline>& items) = 0;
  virtual c2_status_t flush_sm(flush_mode_t mode, std::list<std::unique_ptr<C2Work>>* flushedWork) = 0;
  virtual c2_status_t drain_nb(drain_mode_t mode) = 0;
  virtual c2_status_t start() = 0;
  virtual c2_status_t stop() = 0;
  virtual c2_status_t reset() = 0;
  virtual c2_status_t release() = 0;
  virtual std::shared_ptr<C2ComponentInterface> intf() = 0;
};

class C2ComponentFactory {
 public:
  using ComponentDeleter = std::function<void(C2Component*)>;
  using InterfaceDeleter = std::function<void(C2ComponentInterface*)>;
  // The plug-in's entry points, as the store resolves them.
  using CreateCodec2FactoryFunc = C2ComponentFactory* (*)();
  using DestroyCodec2FactoryFunc = void (*)(C2ComponentFactory*);

  virtual ~C2ComponentFactory() = default;
  // The default deleter destroys through the virtual destructor; pass another one when the object
  // must be freed differently.
  virtual c2_status_t createComponent(c2_node_id_t id, std::shared_ptr<C2Component>* const component,
                                      ComponentDeleter deleter = std::default_delete<C2Component>()) = 0;
  virtual c2_status_t createInterface(c2_node_id_t id, std::shared_ptr<C2ComponentInterface>* const intf,
                                      InterfaceDeleter deleter = std::default_delete<C2ComponentInterface>()) = 0;
};

// The component store, as far as the plug-in uses it.
class C2ComponentStore {
 public:
  virtual ~C2ComponentStore() = default;
  virtual std::shared_ptr<C2ParamReflector> getParamReflector() const = 0;
};
