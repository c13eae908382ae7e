// The codec control dispatcher.
#include "control.h"

#include <memory>

#include "agc_control.h"
#include "ch_control.h"
#include "custom_control.h"
#include "focus_control.h"
#include "hpfilter_control.h"
#include "listener_control.h"
#include "orientation_control.h"
#include "wnr_control.h"

namespace vraudio {

using vekaudiocodec::kCodecErrorNoSuchController;
using vekaudioencoder::kControlValueDouble;
using vekaudioencoder::kControlValueInt;
using vekaudioencoder::kControlValueNone;

namespace {
// Routes set and get calls to one adapter per controller, held in a map that is filled in the
// constructor and not changed again until destruction. A call looks its adapter up through
// find_controller, hands the arguments on and returns the adapter's result unchanged; a missing
// adapter gives kCodecErrorNoSuchController. After a set that returned 0, record may queue an
// event in the writer's pendingLines, so the order is always engine first, text second. Insertion
// and lookup must both go through mapKey, because the map is keyed by the signed 32-bit form of
// the identifier. The dispatcher takes no lock of its own.
int32_t mapKey(vekaudiocodec::CodecControllerID controller) { return static_cast<int32_t>(controller); }
}  // namespace

// A null control simply gets no adapter, so later calls for that controller return
// kCodecErrorNoSuchController instead of reaching a null engine pointer. A null writer is accepted
// as well and switches recording off.
SpatialCodecControl::SpatialCodecControl(vrprocessor::IAgcControl* agc, vrprocessor::IChannelControl* channel,
                                         vrprocessor::IListenerControl* listener, vrprocessor::IFocusControl* focus,
                                         vrprocessor::ISourceFlipControl* sourceFlip,
                                         vrprocessor::ISourceOrientationControl* sourceOrientation,
                                         vrprocessor::IHpFilterControl* hpFilter,
                                         vrprocessor::IWindNoiseControl* windNoise, vrprocessor::ICustomControl* custom,
                                         vekaudioencoder::ParamWriter* writer)
    : writer_(writer) {
  // Each adapter is owned by a unique_ptr until the map holds it, so a failed allocation leaks
  // nothing; the destructor of the half-built map does not run, so clean up here.
  auto put = [this](vekaudiocodec::CodecControllerID id, std::unique_ptr<SpatialCodecBaseControl> adapter) {
    // The map takes the pointer before the unique_ptr lets go of it. If emplace throws, the
    // unique_ptr still frees the adapter; with the two steps swapped it would leak. emplace does
    // not replace an existing entry, so an identifier may be put only once: a second adapter under
    // the same key would end up without an owner.
    adapters_.emplace(mapKey(id), adapter.get());
    adapter.release();
  };
  try {
    if (agc != nullptr) put(vekaudiocodec::kControllerAgc, std::make_unique<SpatialCodecAgcControl>(agc));
    if (channel != nullptr) put(vekaudiocodec::kControllerChannel, std::make_unique<SpatialCodecChControl>(channel));
    if (listener != nullptr)
      put(vekaudiocodec::kControllerListener, std::make_unique<SpatialCodecListenerControl>(listener));
    if (focus != nullptr) put(vekaudiocodec::kControllerFocus, std::make_unique<SpatialCodecFocusControl>(focus));
    if (sourceFlip != nullptr)
      put(vekaudiocodec::kControllerSourceFlip, std::make_unique<SpatialCodecSourceFlipControl>(sourceFlip));
    if (sourceOrientation != nullptr)
      put(vekaudiocodec::kControllerSourceOrientation,
          std::make_unique<SpatialCodecSourceOrientationControl>(sourceOrientation));
    if (hpFilter != nullptr)
      put(vekaudiocodec::kControllerHpFilter, std::make_unique<SpatialCodecHpFilterControl>(hpFilter));
    if (windNoise != nullptr) put(vekaudiocodec::kControllerWnr, std::make_unique<SpatialCodecWnrControl>(windNoise));
    if (custom != nullptr) put(vekaudiocodec::kControllerCustom, std::make_unique<SpatialCodecCustomControl>(custom));
  } catch (...) {
    // ~SpatialCodecControl does not run for an object whose constructor throws. Destroying the map
    // member frees its nodes but not what their raw pointers refer to, so the adapters stored so
    // far are deleted here. The exception then goes on to the caller, who gets no object.
    for (auto& entry : adapters_) {
      delete entry.second;
    }
    adapters_.clear();
    throw;
  }
}

// The map holds owning raw pointers, so the adapters need an explicit delete. This is also why the
// class cannot be copied: two maps would delete the same adapters. The writer is borrowed and
// stays untouched.
SpatialCodecControl::~SpatialCodecControl() {
  for (auto& entry : adapters_) {
    delete entry.second;
  }
  adapters_.clear();
}

// The returned pointer stays owned by the dispatcher and is valid until the dispatcher is
// destroyed.
SpatialCodecBaseControl* SpatialCodecControl::find_controller(CodecControllerID controller) const {
  const auto it = adapters_.find(mapKey(controller));
  return it == adapters_.end() ? nullptr : it->second;
}

// The flag is inverted on its way to the adapter: running true becomes enableControl(false), and
// running false allows changes again. Without a high-pass adapter the call does nothing.
void SpatialCodecControl::setRunning(bool running) {
  if (SpatialCodecBaseControl* hpf = find_controller(vekaudiocodec::kControllerHpFilter)) {
    hpf->enableControl(!running);
  }
}

// The observer is tested on each call, so sets made while there is none are dropped, not kept for
// an observer attached later. Callers fill only the value that type names and pass 0 for the
// other; with kControlValueNone both are 0 and the selector alone carries the setting.
void SpatialCodecControl::record(CodecControllerID controller, uint32_t selector,
                                 vekaudioencoder::ControlValueType type, int32_t valueInt, double valueDouble) {
  if (writer_ == nullptr || writer_->observer == nullptr) {
    return;
  }
  // The frame counter is read at the moment of the set, so the event carries the count current
  // when the engine accepted the value.
  const paramfile::ParamEvent event(writer_->frameCounter, controller, selector, type, valueInt, valueDouble, false,
                                    nullptr, nullptr);
  event.add(writer_->pendingLines);
}

AudioCodecError SpatialCodecControl::setState(CodecControllerID controller, double value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  if (adapter == nullptr) return kCodecErrorNoSuchController;
  const AudioCodecError result = adapter->setState(value);
  // Recording waits for the adapter's answer, so a refused value never reaches the text.
  if (result == 0) record(controller, 0, kControlValueDouble, 0, value);
  return result;
}

// There is no separate key in this form: the code itself is recorded as the selector. Setting
// kControllerAgc to kValueAgcAuto, for example, records selector kValueAgcAuto with
// kControlValueNone, which is how the kAgcAutoMode row describes it.
AudioCodecError SpatialCodecControl::setState(CodecControllerID controller, unsigned int code) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  if (adapter == nullptr) return kCodecErrorNoSuchController;
  const AudioCodecError result = adapter->setState(code);
  if (result == 0) record(controller, code, kControlValueNone, 0, 0.0);
  return result;
}

AudioCodecError SpatialCodecControl::setState(CodecControllerID controller, unsigned int key, double value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  if (adapter == nullptr) return kCodecErrorNoSuchController;
  const AudioCodecError result = adapter->setState(key, value);
  // The caller's double is recorded, not the value the adapter made of it; the focus adapter, for
  // one, narrows it to float before the engine sees it.
  if (result == 0) record(controller, key, kControlValueDouble, 0, value);
  return result;
}

// An int argument selects this overload even for a real-valued state. A focus azimuth given as 30
// instead of 30.0 arrives here and is refused, because the focus adapter's int form accepts only
// kStateFocusMode.
AudioCodecError SpatialCodecControl::setState(CodecControllerID controller, unsigned int key, int value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  if (adapter == nullptr) return kCodecErrorNoSuchController;
  const AudioCodecError result = adapter->setState(key, value);
  if (result == 0) record(controller, key, kControlValueInt, value, 0.0);
  return result;
}

AudioCodecError SpatialCodecControl::setState(CodecControllerID controller, unsigned int selector1,
                                              unsigned int selector2, double value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  if (adapter == nullptr) return kCodecErrorNoSuchController;
  const AudioCodecError result = adapter->setState(selector1, selector2, value);
  // The text has no beam field: only beam 0 replays onto the beam it was set on.
  const bool otherBeam = controller == vekaudiocodec::kControllerFocus && selector1 != 0;
  // selector2 is the key and goes into the event. With kControllerFocus, selector1 = 2 and
  // kStateFocusGain, the gain of beam 2 is set and 0 is returned, yet nothing is queued.
  if (result == 0 && !otherBeam) record(controller, selector2, kControlValueDouble, 0, value);
  return result;
}

AudioCodecError SpatialCodecControl::setState(CodecControllerID controller, unsigned int selector1,
                                              unsigned int selector2, int value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  if (adapter == nullptr) return kCodecErrorNoSuchController;
  const AudioCodecError result = adapter->setState(selector1, selector2, value);
  const bool otherBeam = controller == vekaudiocodec::kControllerFocus && selector1 != 0;
  if (result == 0 && !otherBeam) record(controller, selector2, kControlValueInt, value, 0.0);
  return result;
}

// The getters record nothing. When the controller has no adapter the output argument keeps its old
// content, so check the result before using it.
AudioCodecError SpatialCodecControl::getState(CodecControllerID controller, double& value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  return adapter == nullptr ? kCodecErrorNoSuchController : adapter->getState(value);
}

AudioCodecError SpatialCodecControl::getState(CodecControllerID controller, unsigned int& code) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  return adapter == nullptr ? kCodecErrorNoSuchController : adapter->getState(code);
}

AudioCodecError SpatialCodecControl::getState(CodecControllerID controller, unsigned int key, double& value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  return adapter == nullptr ? kCodecErrorNoSuchController : adapter->getState(key, value);
}

AudioCodecError SpatialCodecControl::getState(CodecControllerID controller, unsigned int key, int& value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  return adapter == nullptr ? kCodecErrorNoSuchController : adapter->getState(key, value);
}

AudioCodecError SpatialCodecControl::getState(CodecControllerID controller, unsigned int selector1,
                                              unsigned int selector2, double& value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  return adapter == nullptr ? kCodecErrorNoSuchController : adapter->getState(selector1, selector2, value);
}

AudioCodecError SpatialCodecControl::getState(CodecControllerID controller, unsigned int selector1,
                                              unsigned int selector2, int& value) {
  SpatialCodecBaseControl* adapter = find_controller(controller);
  return adapter == nullptr ? kCodecErrorNoSuchController : adapter->getState(selector1, selector2, value);
}

}  // namespace vraudio
