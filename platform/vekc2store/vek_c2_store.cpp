/*
 * Hands out one process-wide component store and looks up block pools by identifier. The two
 * built-in pools are made afresh for each request, while other identifiers are looked up in a
 * mutex-guarded registry that the register and unregister hooks change. Exceptions derived from
 * std::exception that arise while a pool or graphic block is made become status codes.
 */
#include "vek_c2_store.h"

#include <map>
#include <mutex>

#include "c2platform/c2_param.h"

namespace android {
namespace {

class VendorStore : public C2ComponentStore {
 public:
  std::shared_ptr<C2ParamReflector> getParamReflector() const override { return mReflector; }

 private:
  std::shared_ptr<C2ReflectorHelper> mReflector = std::make_shared<C2ReflectorHelper>();
};

class BasicLinearPool : public C2BlockPool {
 public:
  local_id_t getLocalId() const override { return 0; }
  allocator_id_t getAllocatorId() const override { return 0; }
  c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage, std::shared_ptr<C2LinearBlock>* block) override {
    if (!block) return C2_BAD_VALUE;
    *block = C2LinearBlock::Create(capacity);
    // A null result from Create is reported as C2_CORRUPTED, so C2_OK always comes with a block.
    return *block ? C2_OK : C2_CORRUPTED;
  }
};

class BasicGraphicPool : public C2BlockPool {
 public:
  local_id_t getLocalId() const override { return 1; }
  allocator_id_t getAllocatorId() const override { return 1; }
  c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format, C2MemoryUsage,
                                std::shared_ptr<C2GraphicBlock>* block) override {
    if (!block) return C2_BAD_VALUE;
    try {
      *block = std::make_shared<C2GraphicBlock>(width, height, format);
    } catch (const std::exception&) {
      // Drops whatever block the caller passed in, so a failed fetch cannot be mistaken for a
      // fresh one.
      block->reset();
      return C2_CORRUPTED;
    }
    return C2_OK;
  }
};

struct PoolRegistry {
  std::mutex mutex;
  std::map<C2BlockPool::local_id_t, std::shared_ptr<C2BlockPool>> pools;
};

PoolRegistry& registry() {
  static PoolRegistry* r = new PoolRegistry;  // never destroyed: used until process exit
  return *r;
}

}  // namespace

std::shared_ptr<C2ComponentStore> GetVekAudioCodec2VendorComponentStore() {
  // Initialization of a local static is thread-safe, so concurrent first callers get the same
  // store.
  static const std::shared_ptr<C2ComponentStore> store = std::make_shared<VendorStore>();
  return store;
}

c2_status_t GetVekCodec2BlockPool(C2BlockPool::local_id_t id, std::shared_ptr<const C2Component> component,
                                  std::shared_ptr<C2BlockPool>* pool) {
  (void)component;
  if (!pool) return C2_BAD_VALUE;
  // Cleared before the lookup, so that C2_NOT_FOUND leaves a null pool and not the caller's
  // earlier one.
  pool->reset();
  try {
    if (id == 0) {
      *pool = std::make_shared<BasicLinearPool>();
      return C2_OK;
    }
    if (id == 1) {
      *pool = std::make_shared<BasicGraphicPool>();
      return C2_OK;
    }
    PoolRegistry& r = registry();
    // Held while the shared_ptr is copied, so a concurrent unregisterBlockPool cannot release the
    // pool in between.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.pools.find(id);
    if (it == r.pools.end()) return C2_NOT_FOUND;
    *pool = it->second;
    return C2_OK;
  } catch (const std::exception&) {
    pool->reset();
    return C2_CORRUPTED;
  }
}

namespace standin {

bool registerBlockPool(C2BlockPool::local_id_t id, std::shared_ptr<C2BlockPool> pool) {
  // The lookup answers 0 and 1 before it reaches the registry, so an entry under either would
  // never be found.
  if (id == 0 || id == 1 || !pool) return false;
  PoolRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Registering an identifier again replaces its earlier pool.
  r.pools[id] = std::move(pool);
  return true;
}

void unregisterBlockPool(C2BlockPool::local_id_t id) {
  PoolRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Drops only the registry's reference: callers that already fetched the pool keep it alive. An
  // unknown identifier is ignored.
  r.pools.erase(id);
}

}  // namespace standin
}  // namespace android
