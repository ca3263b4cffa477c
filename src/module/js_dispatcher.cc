// The dispatcher of a JavaScript thread: the Node-free core woken through a libuv async
// handle on the environment's event loop, its batches run inside a callback scope.
#include "module/js_dispatcher.h"

#include <napi.h>

#include <memory>
#include <utility>

#include "module/js_dispatcher_control.h"
#include "module/js_dispatcher_core.h"
#include "module/js_pending_work.h"

namespace voice {
namespace {

class LoopDispatcher;

// The libuv handle and what must outlive it until libuv's close callback: the dispatcher
// itself and the action to run once the handle is gone.
struct AsyncHandle {
  uv_async_t async{};
  std::shared_ptr<LoopDispatcher> owner;
  std::function<void()> after_close;
};

class LoopDispatcher final : public JsThreadDispatcher, public JsLoopHolds {
 public:
  explicit LoopDispatcher(napi_env env) : env_(env) {}

  // Binds the dispatcher to `loop` and opens it; false when libuv refuses the handle.
  bool Start(uv_loop_t* loop, const std::shared_ptr<LoopDispatcher>& self);
  void Drain();
  void Close(std::function<void()> after_close);
  void HandleClosed() {
    closing_ = nullptr;
    DestroyAsyncContext();
  }

  // The handle holds the loop open exactly while some work of ours is pending.
  void TakeLoopHold() override {
    if (handle_ != nullptr && holds_++ == 0)
      uv_ref(reinterpret_cast<uv_handle_t*>(&handle_->async));
  }
  void GiveLoopHold() override {
    if (handle_ != nullptr && holds_ > 0 && --holds_ == 0)
      uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->async));
  }

 private:
  void OpenAsyncContext();
  void DestroyAsyncContext();

  // Only called while the dispatcher is open, when handle_ is set.
  void Wake() override { uv_async_send(&handle_->async); }

  // Apart from the core's per-task state: posters read handle_ on every post.
  alignas(kJsCacheLine) napi_env env_;
  AsyncHandle* handle_ = nullptr;   // set before opening, taken once closed
  AsyncHandle* closing_ = nullptr;  // set from close until libuv lets go
  int64_t holds_ = 0;               // pending work of the environment, while open
  // The async context of every batch, made by the first one and destroyed once the handle
  // is closed.
  napi_async_context async_context_ = nullptr;
  napi_ref async_resource_ = nullptr;
};

void DrainJsThreadQueue(uv_async_t* async) { static_cast<LoopDispatcher*>(async->data)->Drain(); }

void OnHandleClosed(uv_handle_t* handle) {
  auto* box = reinterpret_cast<AsyncHandle*>(handle);
  box->owner->HandleClosed();
  std::function<void()> after_close = std::move(box->after_close);
  delete box;
  if (after_close) after_close();
}

// A task that throws does not stop its batch: its exception is raised to the process the way
// Node raises one from any async callback, so process.on('uncaughtException') sees it. Returns
// false when the environment is stopping and the batch must end.
bool RunTask(napi_env env, JsTask* task) {
  try {
    task->Run();
  } catch (const JsEnvironmentStopping&) {
    return false;
  } catch (const JsExceptionPending&) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok)
      napi_fatal_exception(env, exception);
  } catch (const Napi::Error& error) {
    napi_fatal_exception(env, error.Value());
  } catch (...) {
    // Nothing to report it with; the task is simply over.
  }
  return true;
}

bool LoopDispatcher::Start(uv_loop_t* loop, const std::shared_ptr<LoopDispatcher>& self) {
  auto* box = new AsyncHandle();
  box->async.data = this;
  if (uv_async_init(loop, &box->async, DrainJsThreadQueue) != 0) {
    delete box;
    return false;
  }
  // An idle dispatcher never keeps the event loop, and so the process, alive; pending work
  // references the handle (TakeLoopHold).
  uv_unref(reinterpret_cast<uv_handle_t*>(&box->async));
  box->owner = self;
  handle_ = box;
  Open();
  return true;
}

// Made by the first batch, from the event loop with no JavaScript on the stack, so that the
// context carries no caller's async state (an AsyncLocalStorage store active while the addon
// loaded, say). Its resource is held until the context goes, as async hooks expect. Needs
// the caller's handle scope.
void LoopDispatcher::OpenAsyncContext() {
  napi_value resource;
  napi_value name;
  if (napi_create_object(env_, &resource) != napi_ok ||
      napi_create_string_utf8(env_, "JsThreadDispatcher", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_reference(env_, resource, 1, &async_resource_) != napi_ok) {
    return;
  }
  if (napi_async_init(env_, resource, name, &async_context_) != napi_ok) async_context_ = nullptr;
}

// From libuv's close callback, in a handle scope of its own. Not from Close itself: that runs
// in a cleanup hook, where some hosts (Deno) cannot make handles and their napi_async_destroy
// makes some.
void LoopDispatcher::DestroyAsyncContext() {
  napi_async_context context = std::exchange(async_context_, nullptr);
  napi_ref resource = std::exchange(async_resource_, nullptr);
  if (context == nullptr && resource == nullptr) return;
  napi_handle_scope scope;
  bool scoped = napi_open_handle_scope(env_, &scope) == napi_ok;
  if (context != nullptr) napi_async_destroy(env_, context);
  if (resource != nullptr) napi_delete_reference(env_, resource);
  if (scoped) napi_close_handle_scope(env_, scope);
}

void LoopDispatcher::Drain() {
  JsTaskList batch;
  // A wake-up whose tasks an earlier drain already took finds nothing: no scopes for it.
  if (!TakeBatch(&batch) || batch.Empty()) return;

  // Work started from a raw libuv callback runs inside a callback scope, so that promise
  // reactions and nextTicks queued by the batch run when it ends. The async context is made
  // once rather than per batch: making one costs more than the rest of a wake-up's work on
  // this thread.
  napi_handle_scope handle_scope;
  if (napi_open_handle_scope(env_, &handle_scope) != napi_ok) return;
  if (async_resource_ == nullptr) OpenAsyncContext();
  napi_callback_scope callback_scope = nullptr;
  if (async_context_ != nullptr)
    napi_open_callback_scope(env_, nullptr, async_context_, &callback_scope);
  // A task may close the dispatcher, or find the environment stopping; nothing runs after that.
  RunBatch(&batch, [env = env_](JsTask* task) { return RunTask(env, task); });
  if (callback_scope != nullptr) napi_close_callback_scope(env_, callback_scope);
  napi_close_handle_scope(env_, handle_scope);
}

void LoopDispatcher::Close(std::function<void()> after_close) {
  if (!JsThreadDispatcher::Close()) {
    // Already closed: the handle may still be on its way out.
    if (closing_ != nullptr) {
      closing_->after_close = std::move(after_close);
    } else if (after_close) {
      after_close();
    }
    return;
  }
  // No post wakes the handle any more: the core's close waited for the last one inside it.
  AsyncHandle* box = std::exchange(handle_, nullptr);
  if (box == nullptr) {
    if (after_close) after_close();
    return;
  }
  box->after_close = std::move(after_close);
  closing_ = box;
  uv_close(reinterpret_cast<uv_handle_t*>(&box->async), OnHandleClosed);
}

}  // namespace

JsDispatcherRef InitJsThreadDispatcher(napi_env env, uv_loop_t* loop) {
  if (loop == nullptr) return nullptr;
  auto dispatcher = std::make_shared<LoopDispatcher>(env);
  if (!dispatcher->Start(loop, dispatcher)) return nullptr;
  return dispatcher;
}

void CloseJsThreadDispatcher(JsThreadDispatcher* dispatcher, std::function<void()> after_close) {
  if (dispatcher != nullptr) {
    static_cast<LoopDispatcher*>(dispatcher)->Close(std::move(after_close));
  } else if (after_close) {
    after_close();
  }
}

uint64_t JsDispatcherBatchCount(const JsThreadDispatcher* dispatcher) {
  return dispatcher != nullptr ? dispatcher->BatchCount() : 0;
}

}  // namespace voice
