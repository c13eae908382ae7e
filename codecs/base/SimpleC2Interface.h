// The parameters every simple component has, and the adapter that exposes a parameter set as a
// component interface.
//
// SimpleC2Interface<void>::BaseParams declares the standard parameters from the component's name,
// kind, domain, media type and aliases: identity, stream counts, buffer types, media types,
// allocator and pool lists and subscribed indices. The raw side (PCM or pixels) and the coded side
// get their buffer type, allocator and pool from the domain; an encoder has the raw side on input.
// The no...() operations declare the constant parameters of a component without private buffers,
// references, latencies or time stretch.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "c2platform/c2_component.h"
#include "c2platform/c2_interface_helper.h"
#include "c2platform/c2_param_types.h"

namespace android {

template <typename T>
class SimpleC2Interface;

template <>
class SimpleC2Interface<void> {
 public:
  struct BaseParams : C2InterfaceHelper {
    // kind: C2Component::kind_t; domain: C2Component::domain_t. Declares the base set in order;
    // "component.aliases" only for a non-empty alias list (joined with ",").
    BaseParams(const std::shared_ptr<C2ReflectorHelper>& reflector, const C2String& name, uint32_t kind,
               uint32_t domain, const C2String& mediaType, const std::vector<C2String>& aliases = {});
    ~BaseParams() override;

    void noPrivateBuffers();
    void noInputReferences();
    void noOutputReferences();
    void noInputLatency();
    void noOutputLatency();
    void noPipelineLatency();
    void noTimeStretch();

    std::shared_ptr<C2ComponentNameSetting> mName;
    std::shared_ptr<C2ComponentAliasesSetting> mAliases;
    std::shared_ptr<C2ComponentKindSetting> mKind;
    std::shared_ptr<C2ComponentDomainSetting> mDomain;
    std::shared_ptr<C2ComponentAttributesSetting> mAttrib;
    std::shared_ptr<C2TimeStretchTuning> mTimeStretch;
    std::shared_ptr<C2InputStreamCountTuning> mInputStreamCount;
    std::shared_ptr<C2OutputStreamCountTuning> mOutputStreamCount;
    std::shared_ptr<C2InputBufferTypeSetting> mInputBufferType;
    std::shared_ptr<C2OutputBufferTypeSetting> mOutputBufferType;
    std::shared_ptr<C2InputMediaTypeSetting> mInputMediaType;
    std::shared_ptr<C2OutputMediaTypeSetting> mOutputMediaType;
    std::shared_ptr<C2InputAllocatorsTuning> mInputAllocators;
    std::shared_ptr<C2OutputAllocatorsTuning> mOutputAllocators;
    std::shared_ptr<C2OutputBlockPoolsTuning> mOutputPoolIds;
    std::shared_ptr<C2SubscribedParamIndicesTuning> mSubscribedParamIndices;
    std::shared_ptr<C2InputDelayRequestTuning> mRequestedInputDelay;
    std::shared_ptr<C2InputDelayTuning> mActualInputDelay;
    std::shared_ptr<C2OutputDelayRequestTuning> mRequestedOutputDelay;
    std::shared_ptr<C2OutputDelayTuning> mActualOutputDelay;
    std::shared_ptr<C2PipelineDelayRequestTuning> mRequestedPipelineDelay;
    std::shared_ptr<C2PipelineDelayTuning> mActualPipelineDelay;
    std::shared_ptr<C2PrivateAllocatorsTuning> mPrivateAllocators;
    std::shared_ptr<C2MaxPrivateBufferCountTuning> mMaxPrivateBufferCount;
    std::shared_ptr<C2PrivateBlockPoolsTuning> mPrivatePoolIds;
    std::shared_ptr<C2InputMaxReferenceAgeTuning> mInputMaxRefAge;
    std::shared_ptr<C2InputMaxReferenceCountTuning> mInputMaxRefCount;
    std::shared_ptr<C2OutputMaxReferenceAgeTuning> mOutputMaxRefAge;
    std::shared_ptr<C2OutputMaxReferenceCountTuning> mOutputMaxRefCount;
  };
};

// A component interface over a parameter set T (a C2InterfaceHelper).
template <typename T>
class SimpleC2Interface : public C2ComponentInterface {
 public:
  SimpleC2Interface(const char* name, c2_node_id_t id, const std::shared_ptr<T>& impl)
      : mName(name), mId(id), mImpl(impl) {}
  ~SimpleC2Interface() override = default;

  C2String getName() const override { return mName; }
  c2_node_id_t getId() const override { return mId; }
  c2_status_t query_vb(const std::vector<C2Param*>& stackParams, const std::vector<C2Param::Index>& heapParamIndices,
                       c2_blocking_t mayBlock, std::vector<std::unique_ptr<C2Param>>* heapParams) const override {
    return mImpl->query(stackParams, heapParamIndices, mayBlock, heapParams);
  }
  c2_status_t config_vb(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                        std::vector<std::unique_ptr<C2SettingResult>>* failures) override {
    return mImpl->config(params, mayBlock, failures, true, nullptr);
  }
  c2_status_t createTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
  c2_status_t releaseTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
  c2_status_t querySupportedParams_nb(std::vector<std::shared_ptr<C2ParamDescriptor>>* params) const override {
    return mImpl->querySupportedParams(params);
  }
  c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>& fields,
                                      c2_blocking_t mayBlock) const override {
    return mImpl->querySupportedValues(fields, mayBlock);
  }

 private:
  C2String mName;
  c2_node_id_t mId;
  std::shared_ptr<T> mImpl;
};

}  // namespace android
