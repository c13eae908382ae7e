// The tuning-document parser: a tree of small event handlers over RapidJSON's event reader.
//
// The reader calls the root (TuningDocumentHandler) for every JSON event. A handler passes the
// events it is not meant to take to its one active child and drops the child once the child
// reports that it is complete. Object handlers count the keys of their table and check the count
// when their object closes: a stand-alone object with a wrong count stops the parse, an array
// element with a wrong count is dropped.
//
// A key of a table whose value has a form the key does not take (a string for a number, null for
// a beam, an integer beyond the int32 range) refuses the whole document: the handler answers false
// and names the form it expected, and the root reports the key and its path in the document
// (refusal()). Keys outside the tables are still skipped with their values.
//
// Memory safety over untrusted documents: value handlers hold raw pointers into the record being
// filled. Every handler that replaces a record (a new device, beam, AGC record or sector, a new
// noise-microphone, wind, sound-source or actions record) keeps the replaced one alive until the
// handler itself goes, so a stale child that a malformed document left active never writes into
// freed memory. The root stops the parse past kMaxNesting levels of objects and arrays, since the
// reader recurses once per level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kubcapturedevice.h"
#include "tuningparser_values.h"

namespace tuningparser {

// Handler of an object: name, object depth and one active child. Routing rules of the design:
// events go to the active child when there is one, the child is dropped once done; a key without
// child fails (a BaseDataHandler has no key table of its own).
class BaseDataHandler : public BaseHandler {
 public:
  explicit BaseDataHandler(const char* name) : mName(name) {}
  bool done() const override;
  bool String(const char* text, rapidjson::SizeType length, bool copy) override;
  bool Null() override;
  bool Bool(bool value) override;
  bool Int(int value) override;
  bool Double(double value) override;
  bool StartObject() override;
  bool EndObject(rapidjson::SizeType memberCount) override;
  bool StartArray() override;
  bool EndArray(rapidjson::SizeType elementCount) override;
  bool Key(const char* text, rapidjson::SizeType length, bool copy) override;

  const char* name() const { return mName; }

 protected:
  // Passes an event to the active child, takes up the child's length note, drops the child when
  // done and answers the child's answer.
  template <typename F>
  bool forward(F&& event) {
    bool r = answer(event(*mChild));
    LengthNote note;
    if (mChild && mChild->takeLengthNote(&note)) noteLength(note);
    if (mChild && mChild->done()) mChild.reset();
    return r;
  }
  // The active child's answer r; a refusal of the child's becomes this handler's.
  bool answer(bool r) {
    if (!r && !mRefusal && mChild) mRefusal = mChild->refusal();
    return r;
  }
  // Key dispatch: with an active child the key goes to it; otherwise makeChild(key) may answer
  // the handler of a known key, which becomes the child (and counts, in validating handlers).
  bool dispatchKey(const char* text, rapidjson::SizeType length, bool copy);
  virtual std::shared_ptr<BaseHandler> makeChild(const char* key);
  virtual void countKey() {}

  const char* mName;
  int mDepth = 0;  // object starts minus object ends seen by this handler
  std::shared_ptr<BaseHandler> mChild;
};

// Adds the expected key count and the key counter.
class ValidatingDataHandler : public BaseDataHandler {
 public:
  ValidatingDataHandler(const char* name, uint64_t expected) : BaseDataHandler(name), mExpected(expected) {}
  bool Key(const char* text, rapidjson::SizeType length, bool copy) override {
    return dispatchKey(text, length, copy);
  }
  // The stand-alone end: a wrong key count at depth 0 stops the parse.
  bool EndObject(rapidjson::SizeType memberCount) override;
  virtual bool validFieldCount() const { return mCounter == mExpected; }
  // In place of the object (depth 0) anything but an object refuses the document.
  bool String(const char* text, rapidjson::SizeType length, bool copy) override {
    return mDepth == 0 ? refuse(form()) : BaseDataHandler::String(text, length, copy);
  }
  bool Null() override { return mDepth == 0 ? refuse(form()) : BaseDataHandler::Null(); }
  bool Bool(bool value) override { return mDepth == 0 ? refuse(form()) : BaseDataHandler::Bool(value); }
  bool Int(int value) override { return mDepth == 0 ? refuse(form()) : BaseDataHandler::Int(value); }
  bool Double(double value) override { return mDepth == 0 ? refuse(form()) : BaseDataHandler::Double(value); }
  bool StartArray() override { return mDepth == 0 ? refuse(form()) : BaseDataHandler::StartArray(); }

 protected:
  // The value form the key of this handler takes.
  virtual const char* form() const { return kFormObject; }
  void countKey() override { ++mCounter; }
  uint64_t mExpected;
  uint64_t mCounter = 0;
};

// Accepts null in place of its whole object.
class NullObjectHandler : public ValidatingDataHandler {
 public:
  using ValidatingDataHandler::ValidatingDataHandler;
  bool Null() override;

 protected:
  const char* form() const override { return kFormObjectOrNull; }
};

// "ap_tunings": resets the record at construction (spac_max_num_inputs -1).
class SpacHandler : public NullObjectHandler {
 public:
  explicit SpacHandler(AP_Tunings* t);

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  AP_Tunings* mT;
};

// "bf_tunings": resets the record at construction; derives beamBinCount when it closes.
class FocusHandler : public NullObjectHandler {
 public:
  explicit FocusHandler(BF_tunings* t);
  bool EndObject(rapidjson::SizeType memberCount) override;

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  BF_tunings* mT;
};

// "sf_tunings": resets the record at construction.
class SpatialFilterHandler : public NullObjectHandler {
 public:
  explicit SpatialFilterHandler(SF_tunings* t);

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  SF_tunings* mT;
};

// Stand-alone objects whose record is replaced by a new one when their object opens. Keys met
// while the device has no such record (the value was not an object) are ignored.
template <typename Record, typename Base>
class ReplacingHandler : public Base {
 public:
  ReplacingHandler(const char* name, uint64_t expected, std::shared_ptr<Record>* target)
      : Base(name, expected), mTarget(target) {}
  bool StartObject() override {
    if (this->mDepth == 0) {
      if (*mTarget) mRetired.push_back(*mTarget);
      *mTarget = std::make_shared<Record>();
    }
    return Base::StartObject();
  }

 protected:
  std::shared_ptr<Record>* mTarget;
  std::vector<std::shared_ptr<Record>> mRetired;
};

class NoisemicHandler : public ReplacingHandler<NoiseMicParameters, NullObjectHandler> {
 public:
  explicit NoisemicHandler(std::shared_ptr<NoiseMicParameters>* target);

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;
};

class NoisewindHandler : public ReplacingHandler<NoiseWindParameters, ValidatingDataHandler> {
 public:
  explicit NoisewindHandler(std::shared_ptr<NoiseWindParameters>* target);

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;
};

class SoundsourceHandler : public ReplacingHandler<SoundSourceParameters, ValidatingDataHandler> {
 public:
  explicit SoundsourceHandler(std::shared_ptr<SoundSourceParameters>* target);

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;
};

class ActionsHandler : public ReplacingHandler<ActionsControl, ValidatingDataHandler> {
 public:
  explicit ActionsHandler(std::shared_ptr<ActionsControl>* target);

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;
};

// "pre-init" / "post-init": an array of strings appended to an action list. Any other value,
// inside the array or in its place, refuses the document.
template <typename Actions>
class StringArrayHandler : public BaseDataHandler {
 public:
  StringArrayHandler(const char* name, Actions* target) : BaseDataHandler(name), mTarget(target) {}
  bool StartArray() override {
    if (mArrayOpened) return refuse(kFormStringArray);
    mArrayOpened = true;
    return true;
  }
  bool String(const char* text, rapidjson::SizeType, bool) override {
    if (!mArrayOpened) return refuse(kFormStringArray);
    mTarget->addString(text);
    return true;
  }
  bool EndArray(rapidjson::SizeType) override {
    if (!mArrayOpened) return refuse(kFormStringArray);
    mDone = true;
    return true;
  }
  bool Null() override { return refuse(kFormStringArray); }
  bool Bool(bool) override { return refuse(kFormStringArray); }
  bool Int(int) override { return refuse(kFormStringArray); }
  bool Double(double) override { return refuse(kFormStringArray); }
  bool StartObject() override { return refuse(kFormStringArray); }

 private:
  Actions* mTarget;
  bool mArrayOpened = false;
};

// Arrays of objects: each element starts as a new zeroed record, restarts the key counter when
// its object opens, and is appended when it closes with the expected count. An element that is
// no object, or a value that is no array, refuses the document.
template <typename Element>
class ElementArrayHandler : public ValidatingDataHandler {
 public:
  ElementArrayHandler(const char* name, uint64_t expected) : ValidatingDataHandler(name, expected) {}
  bool StartArray() override {
    if (mDepth != 0) return BaseDataHandler::StartArray();
    if (mArrayOpened) return refuse(form());
    mArrayOpened = true;
    return true;
  }
  bool StartObject() override {
    if (mDepth == 0) {
      if (!mArrayOpened) return refuse(form());
      newElement();
      mCounter = 0;
    }
    return BaseDataHandler::StartObject();
  }
  bool EndObject(rapidjson::SizeType memberCount) override {
    bool r = BaseDataHandler::EndObject(memberCount);
    if (mDepth != 0) return r;
    if (!validFieldCount() || !mCurrent) return r;  // dropped
    if (r) append();
    mCurrent.reset();
    mCounter = 0;
    mChild.reset();
    return r;
  }
  bool EndArray(rapidjson::SizeType elementCount) override {
    if (mDepth == 0) mDone = true;
    return BaseDataHandler::EndArray(elementCount);
  }

 protected:
  const char* form() const override { return kFormObjectArray; }
  virtual void newElement() {
    if (mCurrent) mRetired.push_back(mCurrent);
    mCurrent = std::make_shared<Element>();
  }
  virtual void append() = 0;
  std::shared_ptr<Element> mCurrent;
  std::vector<std::shared_ptr<Element>> mRetired;
  bool mArrayOpened = false;
};

// "products": the devices, appended to the loader's list.
class ProductsHandler : public ElementArrayHandler<KubCaptureDevice> {
 public:
  explicit ProductsHandler(std::vector<KubCaptureDevicePtr>* devices);

 protected:
  void newElement() override;
  void append() override;
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  std::vector<KubCaptureDevicePtr>* mDevices;
  int mCustomProcessing[2] = {0, 0};  // belongs to the array as a whole, not reset per device
};

class BeamVecHandler : public ElementArrayHandler<Beam> {
 public:
  explicit BeamVecHandler(std::vector<Beam>* beams);

 protected:
  void append() override { mTarget->push_back(*mCurrent); }
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  std::vector<Beam>* mTarget;
};

class AgcVecHandler : public ElementArrayHandler<AgcParameters> {
 public:
  explicit AgcVecHandler(std::vector<AgcParameters>* agc);

 protected:
  void append() override { mTarget->push_back(*mCurrent); }
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  std::vector<AgcParameters>* mTarget;
};

class SectorVecHandler : public ElementArrayHandler<SectorParameters> {
 public:
  explicit SectorVecHandler(std::vector<SectorParameters>* sectors);

 protected:
  void append() override { mTarget->push_back(*mCurrent); }
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  std::vector<SectorParameters>* mTarget;
};

// The root's "description" string.
class DescriptionHandler : public ValueHandler {
 public:
  DescriptionHandler(std::string* description, bool* given)
      : ValueHandler(kFormString), mDescription(description), mGiven(given) {}
  bool String(const char* text, rapidjson::SizeType length, bool copy) override;

 private:
  std::string* mDescription;
  bool* mGiven;
};

// The root object: "description" and "products"; other keys are ignored (an ignored key's object
// is searched with the same table, so a nested "products" loads). No key count. The root follows
// the path of every event in the document, so that a refused value is reported with its key and
// path.
class TuningDocumentHandler : public BaseDataHandler {
 public:
  static constexpr int kMaxNesting = 64;

  TuningDocumentHandler(std::string* description, bool* descriptionGiven,
                        std::vector<KubCaptureDevicePtr>* devices);
  bool String(const char* text, rapidjson::SizeType length, bool copy) override;
  bool Null() override;
  bool Bool(bool value) override;
  bool Int(int value) override;
  bool Double(double value) override;
  bool StartObject() override;
  bool EndObject(rapidjson::SizeType memberCount) override;
  bool StartArray() override;
  bool EndArray(rapidjson::SizeType elementCount) override;
  bool Key(const char* text, rapidjson::SizeType length, bool copy) override;

  // After a refused value: "KEY" at PATH: expected FORM, found WHAT (PATH as in
  // products[0].ap_tunings.micAzis[3]). Empty when no value was refused.
  const std::string& problem() const { return mProblem; }
  // One line per fixed array of the wrong length, in document order: "KEY" at PATH holds N values
  // where M are taken: the last K ignored (or: set to 0).
  const std::vector<std::string>& notes() const { return mNotes; }

 protected:
  std::shared_ptr<BaseHandler> makeChild(const char* key) override;

 private:
  // One open object or array: the key whose value is being read, or the element index.
  struct Level {
    bool array = false;
    std::string key;
    size_t index = 0;
  };
  // After a value event with answer r at the path of the `levels` outer levels: records the
  // problem of a refusal, or steps past the value in an enclosing array.
  bool valueEnd(bool r, size_t levels, const std::string& found);
  std::string path(size_t levels) const;

  std::string* mDescription;
  bool* mDescriptionGiven;
  std::vector<KubCaptureDevicePtr>* mDevices;
  int mNesting = 0;  // objects and arrays open in the document
  std::vector<Level> mLevels;
  std::string mProblem;
  std::vector<std::string> mNotes;
};

// Parses `length` bytes at `text` (never more; a NUL byte inside is a syntax error) into the
// device list and description. Answers the reader's error code (0 on success, 1 for a null text);
// a refused value answers the termination code, with the key, its path and the expected form in
// `problem` when given. `notes`, when given, gets a line for each fixed array that was filled
// with zeros or cut to its length (TuningDocumentHandler::notes).
int ParseTuningDocument(const char* text, size_t length, std::string* description, bool* descriptionGiven,
                        std::vector<KubCaptureDevicePtr>* devices, std::string* problem = nullptr,
                        std::vector<std::string>* notes = nullptr);

}  // namespace tuningparser
