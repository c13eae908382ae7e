// Message looper of the stand-in media foundation. See foundation.h for its rules.
#include "c2platform/foundation.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "c2platform/log.h"

namespace android {

const char* MEDIA_MIMETYPE_AUDIO_AAC = "audio/mp4a-latm";
const char* MEDIA_MIMETYPE_AUDIO_RAW = "audio/raw";
const char* MEDIA_MIMETYPE_VIDEO_RAW = "video/raw";

namespace {
constexpr const char* kTag = "ALooper";
}  // namespace

// ---- AReplyToken

status_t AReplyToken::setReply(const sp<AMessage>& reply) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The first answer wins, be it a reply or a failure; a later reply is turned away and the
    // stored one stays.
    if (mAnswered) return -EALREADY;
    mAnswered = true;
    mStatus = OK;
    mReply = reply;
  }
  mCond.notify_all();
  return OK;
}

// Answers with an error and no message: mReply stays unset, so the waiter gets a null reply. Does
// nothing once the token is answered.
void AReplyToken::fail(status_t error) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mAnswered) return;
    mAnswered = true;
    mStatus = error;
  }
  mCond.notify_all();
}

// Blocks with no time limit until setReply or fail has run; an answer given before the wait is
// seen through mAnswered. The reply is handed out once: a second call returns the same status with
// a null reply.
status_t AReplyToken::await(sp<AMessage>* reply) {
  std::unique_lock<std::mutex> lock(mMutex);
  mCond.wait(lock, [this] { return mAnswered; });
  if (reply) *reply = mReply;
  mReply.clear();
  return mStatus;
}

// ---- AMessage

AMessage::AMessage(uint32_t what, const sp<const AHandler>& handler) : mWhat(what) { setTarget(handler); }

// Copies the handler's id and looper as they are now, so register the handler before aiming a
// message at it. A registration made later does not reach this message, and post would answer
// -ENOENT.
void AMessage::setTarget(const sp<const AHandler>& handler) {
  if (!handler) {
    mTarget = 0;
    mLooper.clear();
    return;
  }
  mTarget = handler->mId;
  mLooper = handler->mLooper;
}

// Overwrites an entry of the same name, so the first match in findInt32 is the only one.
void AMessage::setInt32(const char* name, int32_t value) {
  for (auto& item : mInt32s) {
    if (item.first == name) {
      item.second = value;
      return;
    }
  }
  mInt32s.emplace_back(name, value);
}

bool AMessage::findInt32(const char* name, int32_t* value) const {
  for (const auto& item : mInt32s) {
    if (item.first == name) {
      if (value) *value = item.second;
      return true;
    }
  }
  return false;
}

status_t AMessage::post() {
  sp<ALooper> looper = mLooper.promote();
  if (!looper) return -ENOENT;
  return looper->post(this);
}

// Sends this message and waits for its answer. The receiving handler takes the token with
// senderAwaitsResponse and calls postReply on the reply message, which wakes await here. The
// looper fails the token instead when it drops the message.
status_t AMessage::postAndAwaitResponse(sp<AMessage>* response) {
  sp<ALooper> looper = mLooper.promote();
  if (!looper) return -ENOENT;
  // The reply could only come from this very thread, which would be waiting for it.
  if (looper->onLooperThread()) return -EDEADLK;
  sp<AReplyToken> token = new AReplyToken;
  mReplyToken = token;
  status_t status = looper->post(this);
  if (status != OK) {
    // The message was not queued, so no handler will answer; a token left here would still
    // announce a waiting sender.
    mReplyToken.clear();
    return status;
  }
  return token->await(response);
}

// Hands the token over and clears it, so a second call returns false and the looper can no longer
// fail it. The handler that took it must answer through postReply, as the sender waits without a
// limit.
bool AMessage::senderAwaitsResponse(sp<AReplyToken>* replyId) {
  if (!mReplyToken) return false;
  if (replyId) *replyId = mReplyToken;
  mReplyToken.clear();
  return true;
}

status_t AMessage::postReply(const sp<AReplyToken>& replyId) {
  if (!replyId) return -EINVAL;
  return replyId->setReply(this);
}

AString AMessage::debugString(int32_t indent) const {
  // A negative indent counts as 0; cast to size_t it would ask for an enormous string.
  std::string pad(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
  std::string text = "AMessage(what = " + std::to_string(mWhat) + ", target = " + std::to_string(mTarget) + ") = {";
  for (const auto& item : mInt32s) text += "\n" + pad + "  int32_t " + item.first + " = " + std::to_string(item.second);
  text += mInt32s.empty() ? "}" : "\n" + pad + "}";
  return AString(std::move(text));
}

// ---- ALooper

ALooper::~ALooper() { stop(); }

// start reads the name once, so a change made after that does not rename the running thread.
void ALooper::setName(const char* name) {
  std::lock_guard<std::mutex> lock(mMutex);
  mName = name ? name : "";
}

ALooper::handler_id ALooper::registerHandler(const sp<AHandler>& handler) {
  if (!handler) return -EINVAL;
  std::lock_guard<std::mutex> lock(mMutex);
  // unregisterHandler leaves mId set, so a handler that was registered once is refused here
  // afterwards.
  if (handler->mId != 0) return -EINVAL;
  handler_id id = mNextId++;
  mHandlers[id] = handler;
  handler->mId = id;
  handler->mLooper = this;
  return id;
}

void ALooper::unregisterHandler(handler_id handlerId) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHandlers.erase(handlerId);
}

bool ALooper::onLooperThread() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStarted && std::this_thread::get_id() == mLoopThreadId;
}

status_t ALooper::post(const sp<AMessage>& msg) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Nothing drains the queue once the looper is stopping, so a message accepted now could leave
    // its sender waiting forever.
    if (mStopping) return -EPIPE;
    mQueue.push_back(msg);
  }
  mCond.notify_one();
  return OK;
}

status_t ALooper::start(bool runOnCallingThread, bool canCallJava, int32_t priority) {
  (void)canCallJava;  // no managed runtime in the stand-in
  auto applyPriorityAndName = [](int32_t prio, const std::string& name) {
    // Linux allows 15 characters plus the terminating zero and refuses a longer thread name, hence
    // the cut.
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // On Linux a thread id given here changes the niceness of that thread alone. A refusal is
    // logged and the loop runs anyway.
    if (prio != 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), prio) != 0) {
      __android_log_print(C2_LOG_DEBUG, kTag, "setpriority(%d) refused: %s", prio, std::strerror(errno));
    }
  };
  std::unique_lock<std::mutex> lock(mMutex);
  // mStarted is reset only when the thread could not be created; stop leaves it set, so a looper
  // runs once.
  if (mStarted) return -EALREADY;
  mStarted = true;
  std::string name = mName;
  if (runOnCallingThread) {
    mLoopThreadId = std::this_thread::get_id();
    // loop takes mMutex itself, so it must be free here. The call then returns only after the
    // looper is stopped.
    lock.unlock();
    applyPriorityAndName(priority, name);
    loop();
    return OK;
  }
  sp<ALooper> self(this);
  try {
    // The thread keeps its looper alive until it exits, so a looper released from inside one of
    // its own messages is destroyed only after the loop has ended.
    mThread = std::thread([self, priority, name, applyPriorityAndName]() mutable {
      applyPriorityAndName(priority, name);
      self->loop();
      self.clear();
    });
  } catch (const std::system_error&) {
    mStarted = false;
    // `self` is destroyed before `lock` on return; were it the last reference, the destructor's
    // stop would lock mMutex a second time.
    lock.unlock();
    return -EAGAIN;
  }
  // Still under mMutex: the new thread's loop blocks on that lock first, so no handler runs before
  // onLooperThread can recognise its thread.
  mLoopThreadId = mThread.get_id();
  return OK;
}

// Ends the loop after the message in progress, drops the queued ones and wakes their waiting
// senders with -EPIPE. From another thread it joins the looper's own thread; from that thread
// itself it detaches, since a thread cannot join itself. A loop run on a calling thread is told to
// end but not waited for. A repeated call finds nothing left to join.
status_t ALooper::stop() {
  std::thread toJoin;
  std::deque<sp<AMessage>> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    dropped.swap(mQueue);
    if (mThread.joinable()) {
      if (std::this_thread::get_id() == mThread.get_id()) {
        mThread.detach();  // the loop ends after the current message
      } else {
        toJoin = std::move(mThread);
      }
    }
  }
  mCond.notify_all();
  for (const sp<AMessage>& msg : dropped) {
    if (msg->mReplyToken) msg->mReplyToken->fail(-EPIPE);
  }
  dropped.clear();
  // Joined with mMutex released, because the loop needs the lock to see mStopping and leave.
  if (toJoin.joinable()) toJoin.join();
  return OK;
}

void ALooper::loop() {
  for (;;) {
    sp<AMessage> msg;
    sp<AHandler> handler;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mCond.wait(lock, [this] { return mStopping || !mQueue.empty(); });
      if (mStopping) break;
      msg = mQueue.front();
      mQueue.pop_front();
      auto it = mHandlers.find(msg->mTarget);
      // The promoted reference keeps the handler alive through onMessageReceived, even if it is
      // unregistered or released elsewhere meanwhile.
      if (it != mHandlers.end()) handler = it->second.promote();
    }
    if (!handler) {
      // Unregistered or gone: drop it and wake a waiting sender.
      if (msg->mReplyToken) msg->mReplyToken->fail(-ENOENT);
      continue;
    }
    // Runs without mMutex, so the handler may post to this looper or stop it from inside a
    // message.
    handler->onMessageReceived(msg);
  }
}

}  // namespace android
