// The two controls that carry spatial metadata records (vrprocessor/metadata.h).
//
// AnalysisMetadataControl owns the records its analysis processor fills in place each block.
// SynthesisMetadataControl keeps copies of what its feeder sets and tells its processor when the
// static record changes. A set copies into the record already owned where there is one, so a
// per-block set of a record of unchanged size allocates nothing. Null records are ignored; a copy
// that runs out of memory leaves each list with either its old or its new values.
#pragma once

#include <memory>

#include "vrprocessor/metadata.h"

class ISynthesisMetadataControlObserver {
 public:
  virtual ~ISynthesisMetadataControlObserver() = default;
  // The new static record is in place when this is called.
  virtual void StaticMetadataChanged(int bands, int mics) = 0;
};

class ISynthesisMetadataControlObservable {
 public:
  virtual ~ISynthesisMetadataControlObservable() = default;
  virtual void Attach(ISynthesisMetadataControlObserver* observer) = 0;
  virtual void Detach(ISynthesisMetadataControlObserver* observer) = 0;
};

class AnalysisMetadataControl : public vrprocessor::IAnalysisMetadataControl {
 public:
  vrprocessor::metadatacontrol::StaticMetadata const* GetStaticMetadata() const override {
    return staticRecord.get();
  }
  vrprocessor::metadatacontrol::DynamicMetadata const* GetDynamicMetadata() const override {
    return dynamicRecord.get();
  }
  void SetStaticMetadata(vrprocessor::metadatacontrol::StaticMetadata const* m) override;
  void SetDynamicMetadata(vrprocessor::metadatacontrol::DynamicMetadata const* m) override;

  // New zeroed records of these sizes; returns 0. Allocation failure throws std::bad_alloc and a
  // negative count std::length_error (inside a processor's DoInit both end Init with 1).
  int Init(int bands, int directions, int mics);
  // The owned records for the processor to fill in place; null before Init or a set.
  vrprocessor::metadatacontrol::StaticMetadata* MutableStaticMetadata() { return staticRecord.get(); }
  vrprocessor::metadatacontrol::DynamicMetadata* MutableDynamicMetadata() { return dynamicRecord.get(); }

 private:
  std::unique_ptr<vrprocessor::metadatacontrol::StaticMetadata> staticRecord;
  std::unique_ptr<vrprocessor::metadatacontrol::DynamicMetadata> dynamicRecord;
};

class SynthesisMetadataControl : public vrprocessor::ISynthesisMetadataControl,
                                 public ISynthesisMetadataControlObservable {
 public:
  // Copies, then calls the observer's StaticMetadataChanged(m->bands, m->mics).
  void SetStaticMetadata(vrprocessor::metadatacontrol::StaticMetadata const* m) override;
  // Copies; no notification.
  void SetDynamicMetadata(vrprocessor::metadatacontrol::DynamicMetadata const* m) override;
  vrprocessor::metadatacontrol::StaticMetadata const* GetStaticMetadata() override {
    return staticRecord.get();
  }
  vrprocessor::metadatacontrol::DynamicMetadata const* GetDynamicMetadata() override {
    return dynamicRecord.get();
  }
  void Attach(ISynthesisMetadataControlObserver* o) override { observer = o; }
  void Detach(ISynthesisMetadataControlObserver* o) override {
    if (o == observer) observer = nullptr;
  }

 private:
  std::unique_ptr<vrprocessor::metadatacontrol::StaticMetadata> staticRecord;
  std::unique_ptr<vrprocessor::metadatacontrol::DynamicMetadata> dynamicRecord;
  ISynthesisMetadataControlObserver* observer = nullptr;
};
