/*
 * Builds the parameter declarations shared by simple components, each through a DefineParam
 * builder whose result goes to addParameter. The constructor settles identity and stream counts
 * first, then describes the raw and coded ends as two records and maps them to input and output by
 * component kind. Values fixed for the component's lifetime are declared constant, while
 * allocator, pool and subscription lists get a default and a setter. The remaining methods are
 * separate from construction: a parameter set calls those that apply to it, and parameters it does
 * not declare leave their member pointers null.
 */
#include "base/SimpleC2Interface.h"

#include "c2platform/foundation.h"

namespace android {
namespace {

using Setter = C2InterfaceHelper::Setter;
using Values = C2FieldSupportedValues;

constexpr uint32_t kLinearBuffer = C2BufferData::LINEAR;
constexpr uint32_t kGraphicBuffer = C2BufferData::GRAPHIC;

// Buffer type, media type, allocator and pool of one side of the component.
struct Side {
  // Initialised by position in the constructor below, so the field order must match those brace
  // lists.
  uint32_t bufferType;
  C2String mediaType;
  uint32_t allocator;
  uint64_t pool;
};

}  // namespace

// The reflector goes to the helper base; everything else is derived from the arguments, with no
// check that kind or domain is a known value.
SimpleC2Interface<void>::BaseParams::BaseParams(const std::shared_ptr<C2ReflectorHelper>& reflector,
                                                const C2String& name, uint32_t kind, uint32_t domain,
                                                const C2String& mediaType, const std::vector<C2String>& aliases)
    : C2InterfaceHelper(reflector) {
  addParameter(DefineParam(mName, "component.name").withConstValue(name).build());

  // With no aliases the parameter is not declared at all and mAliases stays null, so readers must
  // test it before use.
  if (!aliases.empty()) {
    C2String joined;
    for (const C2String& alias : aliases) {
      // The separator depends on the text gathered so far, not on the position: "a" and "b" give
      // "a,b", while an empty first alias adds no leading comma.
      if (!joined.empty()) joined += ",";
      joined += alias;
    }
    addParameter(DefineParam(mAliases, "component.aliases").withConstValue(joined).build());
  }

  // Listing the constant as the sole supported value makes a supported-values query agree with
  // what the parameter holds.
  addParameter(DefineParam(mKind, "component.kind").withConstValue(kind).withFields(Values::Values({double(kind)})).build());
  addParameter(
      DefineParam(mDomain, "component.domain").withConstValue(domain).withFields(Values::Values({double(domain)})).build());
  addParameter(DefineParam(mInputStreamCount, "input.stream-count").withConstValue(1).withFields(Values::Values({1})).build());
  addParameter(
      DefineParam(mOutputStreamCount, "output.stream-count").withConstValue(1).withFields(Values::Values({1})).build());

  Side raw;
  // Video and image share the graphic raw form, with allocator 1 and pool 1; audio and every other
  // domain use linear buffers with 0 for both.
  if (domain == C2Component::DOMAIN_VIDEO || domain == C2Component::DOMAIN_IMAGE) {
    raw = {kGraphicBuffer, MEDIA_MIMETYPE_VIDEO_RAW, 1, 1};
  } else if (domain == C2Component::DOMAIN_AUDIO) {
    raw = {kLinearBuffer, MEDIA_MIMETYPE_AUDIO_RAW, 0, 0};
  } else {
    raw = {kLinearBuffer, "", 0, 0};
  }
  Side coded = {kLinearBuffer, mediaType, 0, 0};
  // A component whose own media type is the raw one has raw data at both ends. For raw video this
  // changes the coded side from linear with allocator 0 to graphic with allocator 1 and pool 1;
  // for raw audio the two records are already equal.
  if (mediaType == raw.mediaType) coded = raw;
  // Only the encoder kind puts raw data on input; any other kind is laid out like a decoder. An
  // audio encoder thus takes raw audio in and gives mediaType out.
  const Side& in = kind == C2Component::KIND_ENCODER ? raw : coded;
  const Side& out = kind == C2Component::KIND_ENCODER ? coded : raw;

  addParameter(DefineParam(mInputBufferType, "input.buffers.type")
                   .withConstValue(in.bufferType)
                   .withFields(Values::Values({double(in.bufferType)}))
                   .build());
  addParameter(DefineParam(mInputMediaType, "input.media-type").withConstValue(in.mediaType).build());
  addParameter(DefineParam(mOutputBufferType, "output.buffers.type")
                   .withConstValue(out.bufferType)
                   .withFields(Values::Values({double(out.bufferType)}))
                   .build());
  addParameter(DefineParam(mOutputMediaType, "output.media-type").withConstValue(out.mediaType).build());

  // The list setters store any list, whatever its length: the declared length only advertises.
  addParameter(DefineParam(mInputAllocators, "input.buffers.allocator-ids")
                   .withDefault({in.allocator})
                   .withFields(Values::Any())
                   .withLength(Values::Range(0, 1))
                   .withSetter(Setter::kList)
                   .build());
  addParameter(DefineParam(mOutputAllocators, "output.buffers.allocator-ids")
                   .withDefault({out.allocator})
                   .withFields(Values::Any())
                   .withLength(Values::Range(0, 1))
                   .withSetter(Setter::kList)
                   .build());
  // The default follows the output side: a video decoder starts with pool 1, a video encoder with
  // pool 0.
  addParameter(DefineParam(mOutputPoolIds, "output.buffers.pool-ids")
                   .withDefault({out.pool})
                   .withFields(Values::Any())
                   .withLength(Values::Range(0, 1))
                   .withSetter(Setter::kList)
                   .build());
  // Starts empty, so nothing is subscribed until a client configures the list.
  addParameter(DefineParam(mSubscribedParamIndices, "output.subscribed-indices")
                   .withDefault({})
                   .withFields(Values::Any())
                   .withLength(Values::Any())
                   .withSetter(Setter::kList)
                   .build());
}

SimpleC2Interface<void>::BaseParams::~BaseParams() = default;

// Absence is expressed as empty constant lists whose only supported length is 0. That holds for
// the max-count parameter too: it has no elements, rather than one element equal to 0.
void SimpleC2Interface<void>::BaseParams::noPrivateBuffers() {
  addParameter(DefineParam(mPrivateAllocators, "algo.buffers.allocator-ids")
                   .withConstValue({})
                   .withLength(Values::Values({0}))
                   .build());
  addParameter(DefineParam(mMaxPrivateBufferCount, "algo.buffers.max-count")
                   .withConstValue({})
                   .withLength(Values::Values({0}))
                   .build());
  addParameter(
      DefineParam(mPrivatePoolIds, "algo.buffers.pool-ids").withConstValue({}).withLength(Values::Values({0})).build());
}

// Unlike the private buffer lists, these are single values, fixed at 0 for both age and count.
void SimpleC2Interface<void>::BaseParams::noInputReferences() {
  addParameter(
      DefineParam(mInputMaxRefAge, "input.reference.max-age").withConstValue(0).withFields(Values::Values({0})).build());
  addParameter(DefineParam(mInputMaxRefCount, "input.reference.max-count")
                   .withConstValue(0)
                   .withFields(Values::Values({0}))
                   .build());
}

void SimpleC2Interface<void>::BaseParams::noOutputReferences() {
  addParameter(DefineParam(mOutputMaxRefAge, "output.reference.max-age")
                   .withConstValue(0)
                   .withFields(Values::Values({0}))
                   .build());
  addParameter(DefineParam(mOutputMaxRefCount, "output.reference.max-count")
                   .withConstValue(0)
                   .withFields(Values::Values({0}))
                   .build());
}

// The requested and the actual delay are distinct parameter types declared under the same name;
// both are pinned to 0, so a client cannot ask for a delay.
void SimpleC2Interface<void>::BaseParams::noInputLatency() {
  addParameter(DefineParam(mRequestedInputDelay, "input.delay").withConstValue(0).withFields(Values::Values({0})).build());
  addParameter(DefineParam(mActualInputDelay, "input.delay").withConstValue(0).withFields(Values::Values({0})).build());
}

void SimpleC2Interface<void>::BaseParams::noOutputLatency() {
  addParameter(
      DefineParam(mRequestedOutputDelay, "output.delay").withConstValue(0).withFields(Values::Values({0})).build());
  addParameter(DefineParam(mActualOutputDelay, "output.delay").withConstValue(0).withFields(Values::Values({0})).build());
}

void SimpleC2Interface<void>::BaseParams::noPipelineLatency() {
  addParameter(
      DefineParam(mRequestedPipelineDelay, "algo.delay").withConstValue(0).withFields(Values::Values({0})).build());
  addParameter(DefineParam(mActualPipelineDelay, "algo.delay").withConstValue(0).withFields(Values::Values({0})).build());
}

// A factor of 1.0 means unchanged speed, and it is the only value advertised.
void SimpleC2Interface<void>::BaseParams::noTimeStretch() {
  addParameter(
      DefineParam(mTimeStretch, "algo.time-stretch").withConstValue(1.0f).withFields(Values::Values({1.0})).build());
}

}  // namespace android
