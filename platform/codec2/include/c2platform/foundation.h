// Media foundation of the stand-in layer (in place of libstagefright_foundation): a message looper
// with handlers, messages with integer entries and awaited replies, a string type and the media
// type texts.
//
// Rules of the looper:
// - One thread per looper. Messages reach their handler on that thread in posting order, one
//   handler call at a time.
// - A message whose handler is unregistered or gone is dropped; a sender awaiting it is woken
//   with an error status.
// - post after stop fails at once; stop discards the queued messages and wakes their senders with
//   an error.
// - postAndAwaitResponse on the target looper's own thread fails at once (it could never be
//   answered).
// - stop called on the looper's own thread (an owner destroyed from inside a message) ends the
//   loop after the current message without joining itself; the thread holds a strong reference
//   to its looper until it exits.
// - The requested thread priority is set with setpriority; a refusal is logged at debug priority
//   and otherwise ignored.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c2platform/refbase.h"

namespace android {

extern const char* MEDIA_MIMETYPE_AUDIO_AAC;  // "audio/mp4a-latm"
extern const char* MEDIA_MIMETYPE_AUDIO_RAW;  // "audio/raw"
extern const char* MEDIA_MIMETYPE_VIDEO_RAW;  // "video/raw"

class AString {
 public:
  AString() = default;
  AString(const char* s) : mText(s ? s : "") {}  // NOLINT: implicit, like a text literal
  explicit AString(std::string s) : mText(std::move(s)) {}
  const char* c_str() const { return mText.c_str(); }
  size_t size() const { return mText.size(); }
  bool empty() const { return mText.empty(); }
  void append(const char* s) { mText += s; }
  void append(const AString& s) { mText += s.mText; }
  bool operator==(const AString& o) const { return mText == o.mText; }

 private:
  std::string mText;
};

class AMessage;
class ALooper;
class AHandler;

// The sender's side of an awaited reply: answered once, by a reply message or an error.
class AReplyToken : public RefBase {
 public:
  // Stores the reply and wakes the sender; -EALREADY when already answered.
  status_t setReply(const sp<AMessage>& reply);
  // Wakes the sender with an error and no reply; ignored when already answered.
  void fail(status_t error);
  // Blocks until answered; the reply (null on error) and the status.
  status_t await(sp<AMessage>* reply);

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mAnswered = false;
  status_t mStatus = OK;
  sp<AMessage> mReply;
};

class AHandler : public RefBase {
 public:
  using handler_id = int32_t;
  // The identifier given by registerHandler; 0 when not registered.
  handler_id id() const { return mId; }

 protected:
  AHandler() = default;
  virtual void onMessageReceived(const sp<AMessage>& msg) = 0;

 private:
  friend class ALooper;
  friend class AMessage;
  handler_id mId = 0;
  wp<ALooper> mLooper;
};

class AMessage : public RefBase {
 public:
  AMessage() = default;
  AMessage(uint32_t what, const sp<const AHandler>& handler);

  uint32_t what() const { return mWhat; }
  void setWhat(uint32_t what) { mWhat = what; }
  void setTarget(const sp<const AHandler>& handler);

  void setInt32(const char* name, int32_t value);
  bool findInt32(const char* name, int32_t* value) const;

  // Queues the message on its target's looper. -ENOENT without a live target, -EPIPE when the
  // looper is stopped.
  status_t post();
  // Posts and blocks until the handler replies. -EDEADLK on the target looper's own thread; the
  // error of a dropped message otherwise.
  status_t postAndAwaitResponse(sp<AMessage>* response);
  // True when the sender awaits a reply; the token to answer it through.
  bool senderAwaitsResponse(sp<AReplyToken>* replyId);
  // Answers the sender that holds replyId with this message.
  status_t postReply(const sp<AReplyToken>& replyId);

  AString debugString(int32_t indent = 0) const;

 private:
  friend class ALooper;
  uint32_t mWhat = 0;
  AHandler::handler_id mTarget = 0;
  wp<ALooper> mLooper;
  sp<AReplyToken> mReplyToken;
  std::vector<std::pair<std::string, int32_t>> mInt32s;
};

class ALooper : public RefBase {
 public:
  using handler_id = AHandler::handler_id;

  ALooper() = default;
  void setName(const char* name);
  // Registers a handler and answers its identifier (> 0); its messages then run on this looper.
  handler_id registerHandler(const sp<AHandler>& handler);
  // Removes a handler; its messages still queued are dropped when they come up.
  void unregisterHandler(handler_id handlerId);
  // Starts the loop on a new thread, or runs it on the calling thread until stop. The stand-in has
  // no managed runtime, so canCallJava changes nothing. -EALREADY when started before.
  status_t start(bool runOnCallingThread = false, bool canCallJava = false, int32_t priority = 0);
  // Ends the loop: see the rules above. Safe to call more than once and from any thread.
  status_t stop();

 protected:
  ~ALooper() override;

 private:
  friend class AMessage;
  status_t post(const sp<AMessage>& msg);
  bool onLooperThread() const;
  void loop();

  std::string mName;
  mutable std::mutex mMutex;
  std::condition_variable mCond;
  std::deque<sp<AMessage>> mQueue;
  std::map<handler_id, wp<AHandler>> mHandlers;
  handler_id mNextId = 1;
  bool mStarted = false;
  bool mStopping = false;
  std::thread mThread;
  std::thread::id mLoopThreadId;
};

}  // namespace android
